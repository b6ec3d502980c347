/*
 * Measures an anchor and its popover, compares them with the last measurement and stores the new
 * one, so a caller can skip needless presenting.
 */
#include "ui/PopoverPlacement.h"

namespace ostrel::ui {

bool PopoverPlacement::changed(GtkWidget* anchor, GtkWidget* popover, int anchorWidth, int anchorHeight) {
    graphene_point_t now = GRAPHENE_POINT_INIT(0, 0);
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    GtkNative* native = gtk_widget_get_native(anchor);
    // Measured from the anchor's native, so moving within the window counts; if that fails, 0,0 is
    // used.
    if (native && !gtk_widget_compute_point(anchor, GTK_WIDGET(native), &origin, &now)) now = origin;
    GtkRequisition wanted{0, 0};
    gtk_widget_get_preferred_size(popover, nullptr, &wanted);
    const bool same = anchorWidth == width && anchorHeight == height && graphene_point_equal(&now, &at) &&
                      wanted.width == size.width && wanted.height == size.height;
    width = anchorWidth;
    height = anchorHeight;
    at = now;
    size = wanted;
    return !same;
}

}  // namespace ostrel::ui
