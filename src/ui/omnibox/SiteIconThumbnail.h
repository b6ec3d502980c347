#pragma once
// A site icon drawn as a small rounded square: scaled to fit with its aspect kept, centred, clipped
// to the rounded outline, hidden from assistive technologies.
#include <gtk/gtk.h>

namespace ostrel {
class DecodedImage;
}

namespace ostrel::ui {

// A new floating widget; image may be null (the square stays empty).
GtkWidget* makeSiteIconThumbnail(GdkPaintable* image, int size, int cornerRadius);
// The texture of a decoded site icon (the caller owns it), or null.
GdkTexture* siteIconTexture(const DecodedImage& image);

}  // namespace ostrel::ui
