/*
 * Keeps a toolbar button, its progress ring and its popover in step with the download manager. A
 * change in the manager's items or popover flag runs refresh(), which reads the manager and
 * updates the widgets; the popover's own signals carry the person's choice back. syncingPopover_
 * marks the opening and closing that refresh() does itself, so these are not reported back as the
 * person's. A popover opened for a new download has no autohide, so a click gesture on the window
 * closes it instead.
 */
#include "ui/downloads/DownloadsToolbarButton.h"

#include "core/downloads/DownloadManager.h"
#include "ui/model/ToolbarModel.h"
#include "ui/omnibox/PlainTooltip.h"

#include <cmath>

namespace ostrel::ui {

DownloadsToolbarButton::DownloadsToolbarButton(DownloadManager& downloadManager, BrowserSession* session)
    : manager_(downloadManager) {
    // A menu button, so a click on it while the popover is open closes it instead of reopening it.
    button_ = gtk_menu_button_new();
    // Holds a reference of its own, so the button stays valid outside a toolbar until the
    // destructor releases it.
    g_object_ref_sink(button_);
    setPlainTooltip(button_, kDownloadsHelp);
    gtk_widget_set_focus_on_click(button_, FALSE);
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(button_), FALSE);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* icon = gtk_image_new_from_icon_name("folder-download-symbolic");
    gtk_overlay_set_child(GTK_OVERLAY(overlay), icon);
    ring_ = gtk_drawing_area_new();
    // The ring covers the icon, so it is left out of picking and pointer events reach what lies
    // beneath.
    gtk_widget_set_can_target(ring_, FALSE);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(ring_), drawRing, this, nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), ring_);
    gtk_widget_set_size_request(overlay, 22, 22);
    gtk_menu_button_set_child(GTK_MENU_BUTTON(button_), overlay);

    view_ = std::make_unique<DownloadsPopoverView>(downloadManager, session);
    popover_ = gtk_popover_new();
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    gtk_popover_set_child(GTK_POPOVER(popover_), view_->widget());
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), popover_);
    // The person opening or dismissing the popover (a click, Escape, a click outside) tells the manager.
    g_signal_connect_swapped(popover_, "show", G_CALLBACK(+[](DownloadsToolbarButton* self) {
                                 if (!self->syncingPopover_) self->manager_.setShowingPopover(true);
                             }),
                             this);
    g_signal_connect_swapped(popover_, "closed", G_CALLBACK(+[](DownloadsToolbarButton* self) {
                                 // Opened from the button next time, it is the usual popover again.
                                 self->watchClicksOutside(false);
                                 gtk_popover_set_autohide(GTK_POPOVER(self->popover_), TRUE);
                                 if (!self->syncingPopover_) self->manager_.setShowingPopover(false);
                             }),
                             this);

    // A flag raised before the window is on screen opens the popover once it is.
    g_signal_connect_swapped(button_, "map", G_CALLBACK(+[](DownloadsToolbarButton* self) { self->refresh(); }), this);
    connections_.emplace_back(manager_.items.observe([this](const auto&) { refresh(); }));
    connections_.emplace_back(manager_.isShowingPopover.observe([this](const auto&) { refresh(); }));
    // Sets the first visibility and progress; a popover asked for before the button is mapped
    // waits for the map handler above.
    refresh();
}

DownloadsToolbarButton::~DownloadsToolbarButton() {
    // The observers capture this, so they go first: no manager change can then call refresh()
    // during the teardown.
    connections_.clear();
    watchClicksOutside(false);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), nullptr);
    g_object_unref(button_);
}

void DownloadsToolbarButton::refresh() {
    // Visibility is set before the popover is considered, because the test below reads it: hiding
    // the button also closes its popover.
    gtk_widget_set_visible(button_, manager_.shouldShowToolbarButton());
    auto progress = manager_.overallProgress();
    // Compares optionals, so the ring is also redrawn when progress starts or ends, not only when
    // the number moves.
    if (progress != shownProgress_) {
        shownProgress_ = progress;
        gtk_widget_queue_draw(ring_);
    }
    bool want = manager_.isShowingPopover.get() && gtk_widget_get_visible(button_) && gtk_widget_get_mapped(button_);
    bool shown = gtk_widget_get_visible(popover_);
    // Also ends the round trip: when the manager's flag catches up with a popover the person has
    // already opened or closed, nothing is left to do.
    if (want == shown) return;
    syncingPopover_ = true;
    if (want) {
        bool byItself = manager_.popoverOpenedForNewDownload();
        // Set before the popup, because autohide decides whether the popover takes a grab when it
        // is shown.
        gtk_popover_set_autohide(GTK_POPOVER(popover_), !byItself);
        // Through the button, so that its next click closes the popover rather than opening it again.
        gtk_menu_button_popup(GTK_MENU_BUTTON(button_));
        watchClicksOutside(byItself);
    } else {
        gtk_menu_button_popdown(GTK_MENU_BUTTON(button_));
    }
    syncingPopover_ = false;
}

// Drops the previous gesture before adding another, so there is at most one. With watch false, or
// while the button is in no window, none is added.
void DownloadsToolbarButton::watchClicksOutside(bool watch) {
    if (outsideClicks_) {
        gtk_widget_remove_controller(outsideClicksWindow_, outsideClicks_);  // drops the last reference
        g_object_remove_weak_pointer(G_OBJECT(outsideClicksWindow_),
                                     reinterpret_cast<gpointer*>(&outsideClicksWindow_));
        outsideClicks_ = nullptr;
        outsideClicksWindow_ = nullptr;
    }
    GtkRoot* root = gtk_widget_get_root(button_);
    if (!watch || !root) return;
    outsideClicksWindow_ = GTK_WIDGET(root);
    g_object_add_weak_pointer(G_OBJECT(outsideClicksWindow_), reinterpret_cast<gpointer*>(&outsideClicksWindow_));
    GtkGesture* clicks = gtk_gesture_click_new();
    // Button 0 stands for every mouse button, so a right or middle press closes the popover too.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), 0);
    // Seen before anything in the window, and never claimed, so the press goes on to its target.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(clicks), GTK_PHASE_CAPTURE);
    g_signal_connect(clicks, "pressed",
                     G_CALLBACK(+[](GtkGestureClick* gesture, int, double x, double y, gpointer data) {
                         auto* self = static_cast<DownloadsToolbarButton*>(data);
                         GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         // The button closes the popover itself; a press in the popover is its own.
                         GtkWidget* target = gtk_widget_pick(window, x, y, GTK_PICK_DEFAULT);
                         // The popover is attached to the button, so the ancestor test covers
                         // presses inside it as well. A press that hits no widget leaves it open.
                         if (!target || target == self->button_ || gtk_widget_is_ancestor(target, self->button_))
                             return;
                         // This emits "closed", whose handler removes this gesture, restores
                         // autohide and tells the manager.
                         gtk_popover_popdown(GTK_POPOVER(self->popover_));
                     }),
                     this);
    outsideClicks_ = GTK_EVENT_CONTROLLER(clicks);
    // The window takes over the gesture's reference; outsideClicks_ is kept only to remove it
    // later.
    gtk_widget_add_controller(outsideClicksWindow_, outsideClicks_);
}

void DownloadsToolbarButton::drawRing(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
    auto* self = static_cast<DownloadsToolbarButton*>(data);
    if (!self->shownProgress_) return;
    double size = std::min(width, height);
    // Half of the 2 wide line falls outside the radius. At 22 by 22, r is 9.5 and the outer edge
    // 10.5, which stays within the half size of 11.
    double cx = width / 2.0, cy = height / 2.0, r = size / 2.0 - 1.5;
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &color);
    cairo_set_line_width(cr, 2.0);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, 0.2);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0.21, 0.52, 0.89, 1.0);  // the accent blue
    // Cairo measures angles from three o'clock and they grow clockwise on screen, so -M_PI / 2
    // starts the arc at the top. Progress 0.25 ends at angle 0, a quarter turn on; 1.0 closes the
    // circle.
    cairo_arc(cr, cx, cy, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * *self->shownProgress_);
    cairo_stroke(cr);
}

}  // namespace ostrel::ui
