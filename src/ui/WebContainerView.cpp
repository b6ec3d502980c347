/*
 * Switches between web pages held in one GTK stack, and keeps keyboard focus and pointer reports
 * in order while doing so. attach() moves a page in if needed, blocks the pointer handlers of the
 * old and new page, and only then makes the new one visible. The blocks last until pointerMoved()
 * sees a real movement, pointerLeft() sees the pointer go, or the next attach() or detachAll()
 * clears them. The page shown is not owned: a weak reference empties current_ if it is destroyed
 * elsewhere.
 */
#include "ui/WebContainerView.h"

#include "platform/gtk/NativeWidgets.h"

#include <cmath>

namespace ostrel::ui {

namespace {
// The comparison leaves the slot alone if it has come to hold another widget. The object is
// already being disposed of, so its pointer is compared and not used.
void clearWhenGone(gpointer data, GObject* gone) {
    auto** slot = static_cast<GtkWidget**>(data);
    if (*slot == reinterpret_cast<GtkWidget*>(gone)) *slot = nullptr;
}
}  // namespace

WebContainerView::WebContainerView() {
    stack_ = gtk_stack_new();
    g_object_ref_sink(stack_);
    gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_widget_set_hexpand(stack_, TRUE);
    gtk_widget_set_vexpand(stack_, TRUE);
    empty_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_stack_add_child(GTK_STACK(stack_), empty_);
    // Ahead of the pages' own controllers, so that a real movement releases them before they see it.
    pointer_ = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(pointer_, GTK_PHASE_CAPTURE);
    // Both signals pass a position and share one handler, so a pointer that appears over the stack
    // and one that moves within it go through the same test.
    g_signal_connect(pointer_, "enter", G_CALLBACK(pointerMoved), this);
    g_signal_connect(pointer_, "motion", G_CALLBACK(pointerMoved), this);
    g_signal_connect(pointer_, "leave", G_CALLBACK(pointerLeft), this);
    gtk_widget_add_controller(stack_, pointer_);
}

WebContainerView::~WebContainerView() {
    releasePointer();
    // The stack may live on if its parent still holds it, so its controller must stop calling this
    // object. This comes before the stack is released, as pointer_ belongs to it.
    g_signal_handlers_disconnect_by_data(pointer_, this);
    detachAll();
    g_object_unref(stack_);
}

void WebContainerView::attach(WebView* webView) {
    GtkWidget* widget = gtk::nativeWidget(webView);
    // Attaching the page already shown must not disturb its focus or its pointer handlers, so it
    // ends here.
    if (widget && widget == current_ && gtk_widget_get_parent(widget) == stack_) {
        if (gtk_stack_get_visible_child(GTK_STACK(stack_)) != widget)
            gtk_stack_set_visible_child(GTK_STACK(stack_), widget);
        return;
    }
    // A page that had the keyboard hands it to the page shown next; left to the stack, it would
    // fall through to the first field of the window.
    bool pageHadFocus = false;
    if (current_) {
        GtkRoot* root = gtk_widget_get_root(stack_);
        GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
        pageHadFocus = focus && (focus == current_ || gtk_widget_is_ancestor(focus, current_));
        // Focus is cleared while the old page is still visible, so hiding it gives the stack
        // nothing to pass on. With no new page the focus is left to GTK.
        if (pageHadFocus && widget) gtk_root_set_focus(root, nullptr);
    }
    releasePointer();
    // The switch can report a leave to the old page as well as an enter to the new one, so both
    // are held. Earlier holds are released first, so they don't pile up.
    if (current_ && widget) holdPointerFrom(current_);
    // The weak reference must be taken off with the same data before current_ changes, or the old
    // page's end would still call back into this slot.
    if (current_) g_object_weak_unref(G_OBJECT(current_), clearWhenGone, &current_);
    current_ = widget;
    if (!widget) {
        gtk_stack_set_visible_child(GTK_STACK(stack_), empty_);
        return;
    }
    g_object_weak_ref(G_OBJECT(widget), clearWhenGone, &current_);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent && parent != stack_) {
        // Leaving the old parent drops that parent's reference, which may be the last one. This
        // keeps the widget alive until the stack has taken it.
        g_object_ref(widget);
        if (GTK_IS_STACK(parent)) {
            gtk_stack_remove(GTK_STACK(parent), widget);
        } else {
            gtk_widget_unparent(widget);
        }
        gtk_stack_add_child(GTK_STACK(stack_), widget);
        g_object_unref(widget);
    } else if (!parent) {
        gtk_stack_add_child(GTK_STACK(stack_), widget);
    }
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    // Has to come before the page becomes visible, since that is when GTK reports the pointer to
    // it.
    holdPointerFrom(widget);
    gtk_stack_set_visible_child(GTK_STACK(stack_), widget);
    // Only now can the page take the keyboard, as a hidden widget can't be focused.
    if (pageHadFocus) gtk_widget_grab_focus(widget);
}

// Does nothing while the pointer is elsewhere, as there is no report to hold back. Blocks are
// counted by GObject, so each entry added here must be undone exactly once, which releasePointer()
// does.
void WebContainerView::holdPointerFrom(GtkWidget* widget) {
    if (!pointerInside_) return;
    // Looked up on the first call and kept. The signals exist by then, because the constructor has
    // created a motion controller.
    static const guint enter = g_signal_lookup("enter", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    static const guint motion = g_signal_lookup("motion", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    static const guint leave = g_signal_lookup("leave", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_MOTION(controller)) {
            // The engine's own handlers, connected with the view as their data.
            constexpr auto match = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
            g_signal_handlers_block_matched(controller, match, enter, 0, nullptr, nullptr, widget);
            g_signal_handlers_block_matched(controller, match, motion, 0, nullptr, nullptr, widget);
            g_signal_handlers_block_matched(controller, match, leave, 0, nullptr, nullptr, widget);
            heldControllers_.push_back({controller, widget});  // keeps the controller's reference
        } else {
            g_object_unref(controller);
        }
    }
    g_object_unref(controllers);
}

void WebContainerView::releasePointer() {
    static const guint enter = g_signal_lookup("enter", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    static const guint motion = g_signal_lookup("motion", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    static const guint leave = g_signal_lookup("leave", GTK_TYPE_EVENT_CONTROLLER_MOTION);
    constexpr auto match = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    // The widget serves only as the value to match handlers by, so an entry can be undone even
    // after the page is gone; the controller is kept alive by the entry's own reference.
    for (auto [controller, widget] : heldControllers_) {
        g_signal_handlers_unblock_matched(controller, match, enter, 0, nullptr, nullptr, widget);
        g_signal_handlers_unblock_matched(controller, match, motion, 0, nullptr, nullptr, widget);
        g_signal_handlers_unblock_matched(controller, match, leave, 0, nullptr, nullptr, widget);
        g_object_unref(controller);
    }
    heldControllers_.clear();
}

void WebContainerView::pointerMoved(GtkEventControllerMotion*, double x, double y, WebContainerView* self) {
    // The same spot again is the toolkit re-reporting a still pointer over the new page.
    bool moved = !self->pointerInside_ || std::abs(x - self->pointerX_) >= 0.5 || std::abs(y - self->pointerY_) >= 0.5;
    self->pointerInside_ = true;
    self->pointerX_ = x;
    self->pointerY_ = y;
    if (moved) {
        self->releasePointer();
    } else if (self->heldControllers_.empty() && self->current_) {
        // Nor is the engine told of it: each report restarts its scroll indicator, and a page left
        // just after one shows the rest of that fade when it is shown again.
        self->holdPointerFrom(self->current_);
    }
}

void WebContainerView::pointerLeft(GtkEventControllerMotion*, WebContainerView* self) {
    // With the flag down, the next entry counts as movement even at the same spot.
    self->pointerInside_ = false;
    self->releasePointer();
}

void WebContainerView::detachAll() {
    releasePointer();
    if (current_) g_object_weak_unref(G_OBJECT(current_), clearWhenGone, &current_);
    current_ = nullptr;
    GtkWidget* child = gtk_widget_get_first_child(stack_);
    while (child) {
        // Taken before the removal, which unlinks the child from its siblings. The empty page
        // stays, as attach() shows it when there is no web view.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (child != empty_) gtk_stack_remove(GTK_STACK(stack_), child);
        child = next;
    }
}

}  // namespace ostrel::ui
