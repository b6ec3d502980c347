#include "ui/WebContainerView.h"

#include "platform/gtk/NativeWidgets.h"

namespace ostrel::ui {

namespace {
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
}

WebContainerView::~WebContainerView() {
    detachAll();
    g_object_unref(stack_);
}

void WebContainerView::attach(WebView* webView) {
    GtkWidget* widget = gtk::nativeWidget(webView);
    if (widget && widget == current_ && gtk_widget_get_parent(widget) == stack_) {
        if (gtk_stack_get_visible_child(GTK_STACK(stack_)) != widget) gtk_stack_set_visible_child(GTK_STACK(stack_), widget);
        return;
    }
    // A page that had the keyboard hands it to the page shown next; left to the stack, it would
    // fall through to the first field of the window.
    bool pageHadFocus = false;
    if (current_) {
        GtkRoot* root = gtk_widget_get_root(stack_);
        GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
        pageHadFocus = focus && (focus == current_ || gtk_widget_is_ancestor(focus, current_));
        if (pageHadFocus && widget) gtk_root_set_focus(root, nullptr);
    }
    if (current_) g_object_weak_unref(G_OBJECT(current_), clearWhenGone, &current_);
    current_ = widget;
    if (!widget) {
        gtk_stack_set_visible_child(GTK_STACK(stack_), empty_);
        return;
    }
    g_object_weak_ref(G_OBJECT(widget), clearWhenGone, &current_);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent && parent != stack_) {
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
    gtk_stack_set_visible_child(GTK_STACK(stack_), widget);
    if (pageHadFocus) gtk_widget_grab_focus(widget);
}

void WebContainerView::detachAll() {
    if (current_) g_object_weak_unref(G_OBJECT(current_), clearWhenGone, &current_);
    current_ = nullptr;
    GtkWidget* child = gtk_widget_get_first_child(stack_);
    while (child) {
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (child != empty_) gtk_stack_remove(GTK_STACK(stack_), child);
        child = next;
    }
}

}  // namespace ostrel::ui
