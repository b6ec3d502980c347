#pragma once
// Where and at what size a widget's popover was last presented: presenting costs a round trip to
// the display, so a popover is presented again only for a new size or place.
#include <gtk/gtk.h>

namespace ostrel::ui {

struct PopoverPlacement {
    int width = -1, height = -1;
    graphene_point_t at = GRAPHENE_POINT_INIT(0, 0);
    GtkRequisition size{-1, -1};

    // Notes the anchor's allocation and the popover's size now; true when either differs from last time.
    bool changed(GtkWidget* anchor, GtkWidget* popover, int anchorWidth, int anchorHeight);
    // The next check counts as changed, as for a popover just attached.
    void forget() { size = GtkRequisition{-1, -1}; }
};

}  // namespace ostrel::ui
