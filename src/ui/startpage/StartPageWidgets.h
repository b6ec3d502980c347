#pragma once
// Small GTK helpers shared by the start page's views.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/SignalConnect.h"

namespace ostrel {
class DecodedImage;
class HomeBackgroundManager;
}

namespace ostrel::ui::startpage {

// Connects fn to the signal; fn takes the signal's parameters after the instance (see connectSignal).
template <typename F>
void onSignal(gpointer instance, const char* signal, F&& fn) {
    connectSignal(instance, signal, std::forward<F>(fn));
}
void onNotify(gpointer instance, const char* property, std::function<void()> fn);

GtkWidget* label(const std::string& text, const char* cssClass = nullptr);
GtkWidget* button(const std::string& text, const char* cssClass = nullptr);
GtkWidget* iconButton(const char* icon, const char* tooltip);
GtkWidget* entry(const char* placeholder);
std::string entryText(GtkWidget* entry);
void setEntryText(GtkWidget* entry, const std::string& text);
void clearChildren(GtkWidget* box);

// A new texture for a decoded image; null for none.
GdkTexture* texture(const std::shared_ptr<const DecodedImage>& image);

// w's bounds in host's coordinates, also for a widget inside a popover shown on host's window.
bool boundsIn(GtkWidget* w, GtkWidget* host, graphene_rect_t* out);

// A popover that points at anchor's bounds within host (popovers live on the host, so redraws of the
// anchor leave them alone).
void popupAt(GtkWidget* popover, GtkWidget* host, GtkWidget* anchor);
// The same, for an anchor that may move or be made anew while the popover is open (a tile of a grid
// that reflows or is rebuilt): after every layout of the window the popover points again at what
// `anchor` gives then (nothing: it stays where it was).
void popupFollowing(GtkWidget* popover, GtkWidget* host, std::function<GtkWidget*()> anchor);

// Parents a popover on a widget; when the widget goes away the popover is taken off it first, and
// onGone runs.
void attachPopover(GtkWidget* popover, GtkWidget* parent, std::function<void()> onGone = {});

void installStyles();

// The file chooser "选择壁纸" (images); a chosen file is imported as the custom wallpaper. Cancelling
// does nothing. The start page and the settings sheet both open it.
void chooseCustomWallpaper(GtkWindow* parent, HomeBackgroundManager& manager);

}  // namespace ostrel::ui::startpage
