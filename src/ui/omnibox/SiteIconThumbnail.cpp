/*
 * Builds a fixed-size square frame around one picture and clips it to rounded corners. The builder
 * stores the side on the frame as object data; the frame's custom layout reads it back whenever
 * GTK measures, then gives the picture the full area. The rounding comes from a CSS class, one of
 * a set of rules added once per process by the first build that finds a display.
 */
#include "ui/omnibox/SiteIconThumbnail.h"

#include "ui/StyleSheet.h"

#include "platform/gtk/PixbufImageDecoder.h"

#include <algorithm>
#include <string>

namespace ostrel::ui {

namespace {
// Corner radii used as classes: a provider per widget would cost more than the icon.
void installStyles() {
    static bool installed = false;
    // Without a display the flag stays false, so a later call tries again.
    if (installed || !gdk_display_get_default()) return;
    installed = true;
    std::string css;
    for (int r = 0; r <= 12; ++r) {
        css += ".site-icon-thumbnail.r" + std::to_string(r) + " { border-radius: " + std::to_string(r) + "px; }\n";
    }
    addStyleSheet(css.c_str());
}
}  // namespace

namespace {
constexpr const char* kSideKey = "ostrel-thumbnail-side";

// The square is exactly its side, whatever the picture's own size: a picture asks for its
// image's size, so a 64-pixel favourite would otherwise widen its square to 64.
void measureSquare(GtkWidget* frame, GtkOrientation, int, int* minimum, int* natural, int*, int*) {
    *minimum = *natural = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(frame), kSideKey));
}

void allocateSquare(GtkWidget* frame, int width, int height, int baseline) {
    GtkWidget* picture = gtk_widget_get_first_child(frame);
    if (!picture) return;
    int unused = 0;
    // GTK wants a widget measured before it is allocated, and measureSquare does not ask the
    // picture. The result is dropped, since the picture gets the whole square either way.
    gtk_widget_measure(picture, GTK_ORIENTATION_HORIZONTAL, height, &unused, nullptr, nullptr, nullptr);
    const GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(picture, &all, baseline);
}
}  // namespace

GtkWidget* makeSiteIconThumbnail(GdkPaintable* image, int size, int cornerRadius) {
    installStyles();
    GtkWidget* frame =
        GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_widget_add_css_class(frame, "site-icon-thumbnail");
    // Rules exist for radii 0 to 12 only, so 20 becomes r12 and -3 becomes r0.
    gtk_widget_add_css_class(frame, ("r" + std::to_string(std::clamp(cornerRadius, 0, 12))).c_str());
    gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
    // The number itself is kept in the pointer, so there is nothing to free. A negative size
    // becomes 0.
    g_object_set_data(G_OBJECT(frame), kSideKey, GINT_TO_POINTER(std::max(size, 0)));
    gtk_widget_set_layout_manager(frame, gtk_custom_layout_new(nullptr, measureSquare, allocateSquare));
    gtk_widget_set_halign(frame, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(frame, GTK_ALIGN_CENTER);
    GtkWidget* picture =
        GTK_WIDGET(g_object_new(GTK_TYPE_PICTURE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_picture_set_paintable(GTK_PICTURE(picture), image);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    gtk_box_append(GTK_BOX(frame), picture);
    return frame;
}

GdkTexture* siteIconTexture(const DecodedImage& image) { return gtk::PixbufImageDecoder::newTexture(image); }

}  // namespace ostrel::ui
