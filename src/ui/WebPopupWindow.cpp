/*
 * Wraps a GTK window around a popup's web view and tells the owner once when the user closes it.
 * Closing only hides the window; it is destroyed with this object, so the web view inside lasts
 * until the owner lets go. Two flags carry the state: reported_ keeps the callback from running
 * twice, and destroyed_ records that GTK has already torn the window down. The factory makes the
 * window without showing it, so show() has to follow.
 */
#include "ui/WebPopupWindow.h"

#include "platform/gtk/NativeWidgets.h"

#include <algorithm>
#include <utility>

namespace ostrel::ui {

WebPopupWindow::WebPopupWindow(GtkWidget* webViewWidget, GtkWindow* parentWindow, std::function<void()> userClosed)
    : parent_(parentWindow), userClosed_(std::move(userClosed)) {
    window_ = gtk_window_new();
    // GTK owns top-level windows and can destroy this one by itself. Our reference keeps the
    // pointer valid until the destructor.
    g_object_ref(window_);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_deletable(GTK_WINDOW(window_), TRUE);
    // parent_ turns null by itself if the parent goes first, which show() then treats as having no
    // parent.
    if (parent_) g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));

    GtkWidget* overlay = gtk_overlay_new();
    gtk_window_set_child(GTK_WINDOW(window_), overlay);
    if (webViewWidget) {
        gtk_widget_set_hexpand(webViewWidget, TRUE);
        gtk_widget_set_vexpand(webViewWidget, TRUE);
        gtk_overlay_set_child(GTK_OVERLAY(overlay), webViewWidget);
    }
    progress_ = gtk_progress_bar_new();
    gtk_widget_set_valign(progress_, GTK_ALIGN_START);
    gtk_widget_set_halign(progress_, GTK_ALIGN_FILL);
    gtk_widget_set_size_request(progress_, -1, 2);
    // The bar lies over the top edge of the page, and clicks there must reach the page.
    gtk_widget_set_can_target(progress_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), progress_);

    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
}

WebPopupWindow::~WebPopupWindow() {
    // Disconnected before the window is destroyed, or onDestroy would run the callback from inside
    // this destructor.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (parent_) g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
    if (!destroyed_) gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(window_);
}

void WebPopupWindow::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

void WebPopupWindow::setProgress(double fraction) {
    // Values outside the range are cut off: 1.2 shows as a full bar and -0.1 as an empty one.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), std::clamp(fraction, 0.0, 1.0));
}

void WebPopupWindow::setProgressVisible(bool visible) { gtk_widget_set_visible(progress_, visible); }

void WebPopupWindow::show(int width, int height, bool attachToParent) {
    if (destroyed_) return;
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    // A null parent also clears a link set by an earlier call.
    gtk_window_set_transient_for(GTK_WINDOW(window_), attachToParent ? parent_ : nullptr);
    gtk_window_present(GTK_WINDOW(window_));
}

void WebPopupWindow::close() {
    reported_ = true;  // closed from our side: nothing to report back
    if (!destroyed_) gtk_widget_set_visible(window_, FALSE);
}

void WebPopupWindow::detachFromParent() {
    if (!destroyed_) gtk_window_set_transient_for(GTK_WINDOW(window_), nullptr);
}

void WebPopupWindow::reportClosed() {
    // The flag is set before the callback runs, so a second close reached from within it, or a
    // destroy after a close request, reports nothing more.
    if (std::exchange(reported_, true)) return;
    if (userClosed_) userClosed_();  // may end this object on a later turn, never now
}

gboolean WebPopupWindow::onCloseRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<WebPopupWindow*>(data);
    gtk_widget_set_visible(self->window_, FALSE);
    self->reportClosed();
    return TRUE;  // the window goes when the popup is released
}

void WebPopupWindow::onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebPopupWindow*>(data);
    // Set before reporting, so that a callback calling close() or show() leaves the destroyed
    // window alone.
    self->destroyed_ = true;
    self->reportClosed();
}

std::unique_ptr<WebPopupWindowHost> WebPopupWindowFactory::makeWindow(WebView& view, WebView* parent,
                                                                      std::function<void()> userClosed) {
    GtkWidget* widget = gtk::nativeWidget(view);
    // Without a native widget there is nothing to show. The callback has not been moved from at
    // this point and will not be called.
    if (!widget) return nullptr;
    return std::make_unique<WebPopupWindow>(widget, gtk::nativeWindow(parent), std::move(userClosed));
}

}  // namespace ostrel::ui
