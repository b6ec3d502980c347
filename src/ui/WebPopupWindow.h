#pragma once
// A sign-in popup's window: the popup's web view filling it and a thin loading bar along its top. It
// stands above the window it was opened from (transient for it) unless the page placed it itself.
// GTK 4 leaves positions to the window manager: a popup is never moved to given coordinates.
#include "core/pagedialogs/WebPopupWindowHost.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace ostrel::ui {

class WebPopupWindow : public WebPopupWindowHost {
public:
    // parentWindow may be null.
    WebPopupWindow(GtkWidget* webViewWidget, GtkWindow* parentWindow, std::function<void()> userClosed);
    ~WebPopupWindow() override;
    WebPopupWindow(const WebPopupWindow&) = delete;
    WebPopupWindow& operator=(const WebPopupWindow&) = delete;

    void setTitle(const std::string& title) override;
    void setProgress(double fraction) override;
    void setProgressVisible(bool visible) override;
    void show(int width, int height, bool attachToParent) override;
    void close() override;
    void detachFromParent() override;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    GtkWidget* progressBar() const { return progress_; }

private:
    static gboolean onCloseRequest(GtkWindow*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    // The user (or the window system) ended the window; reported once.
    void reportClosed();

    GtkWidget* window_;  // our own reference
    GtkWidget* progress_;
    GtkWindow* parent_;  // cleared when it goes
    std::function<void()> userClosed_;
    bool destroyed_ = false;
    bool reported_ = false;
};

// Makes the popup windows for the popup manager; views must be WebKit views of ours.
class WebPopupWindowFactory : public WebPopupWindowHostFactory {
public:
    std::unique_ptr<WebPopupWindowHost> makeWindow(WebView& view, WebView* parent,
                                                   std::function<void()> userClosed) override;
};

}  // namespace ostrel::ui
