#pragma once
// Theme icons at sizes the theme ships no bitmap for.
//
// GTK draws a theme icon from the theme's bitmap when one matches the size exactly (Adwaita's
// symbolic PNGs come at 16, 24, 32, 48, 64 and 96 pixels) and renders its SVG for any other size,
// which maps librsvg into the process and renders on the main thread. These images draw one of the
// theme's bitmaps of the icon scaled to the size instead; the icon and its on-screen size stay the
// same. A theme without bitmaps for an icon gets its SVG as before.
#include <gtk/gtk.h>

namespace ostrel::ui {

// An image of the theme's icon `name` at `pixels` logical pixels.
GtkWidget* themeIconImage(const char* name, int pixels);
// Shows `name` at `pixels` in `image`; follows later changes of the theme and the scale factor.
void setThemeIcon(GtkImage* image, const char* name, int pixels);
// The icon name an image was last given, by setThemeIcon or by GTK's own setters.
const char* themeIconName(GtkImage* image);
// The file an image draws its theme icon from at its size, or null for an image without one.
GFile* themeIconFile(GtkImage* image);
// A button showing only the icon, styled as GTK styles a button made from an icon name.
GtkWidget* themeIconButton(const char* name, int pixels);
void setButtonThemeIcon(GtkButton* button, const char* name, int pixels);

// The bitmap size to draw an icon of `devicePixels` from; 0 when GTK's own choice is already a
// bitmap or no size is better. Software drawing filters a downscale over the whole area, so a
// large bitmap works best there; GL samples with a bilinear filter, so a bitmap at most twice as
// large does.
int bitmapSizeFor(int devicePixels, bool softwareDrawing);

// Makes `dataFolder`/icons one of the icon theme's folders. Called before GTK starts: the theme reads
// its folders once, in a thread, as the application starts up, and a folder added to it later has
// it read everything again on the main thread. Child processes keep the environment they had.
void addIconFolderBeforeStart(const char* dataFolder);

// Spinners draw from the bitmaps in `folder` (16/ and 32/ hold process-working-symbolic.symbolic.png)
// when the theme would render Adwaita's own spinner SVG; another theme's spinner stays its own.
void drawSpinnersFromBitmaps(const char* folder);

}  // namespace ostrel::ui
