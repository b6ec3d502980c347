#pragma once
// One web view shown in an 800x600 window of its own. The delegate counts finished navigations in
// `finishes`, so load() can wait for the page it asked for.
#include "integration/support/MainLoop.h"
#include "platform/WebView.h"
#include "platform/gtk/WebKitWebViewAdapter.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace ostrel::itest {

template <typename Delegate>
struct WindowedPage {
    // takesFocus: the page gets the keyboard focus at once, as when the person has clicked into it.
    explicit WindowedPage(WebViewFactory& factory, bool takesFocus = false) : view(factory.makeWebView({})) {
        view->setDelegate(&delegate);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        GtkWidget* widget = static_cast<gtk::WebKitWebViewAdapter&>(*view).widget();
        gtk_window_set_child(GTK_WINDOW(window), widget);
        gtk_window_present(GTK_WINDOW(window));
        if (takesFocus) gtk_widget_grab_focus(widget);
    }
    ~WindowedPage() {
        view->setDelegate(nullptr);
        view.reset();
        gtk_window_destroy(GTK_WINDOW(window));
    }
    WindowedPage(const WindowedPage&) = delete;
    WindowedPage& operator=(const WindowedPage&) = delete;

    // Loads the address afresh and waits until a navigation finishes.
    bool load(const std::string& url) {
        int before = delegate.finishes;
        view->loadRequest(url, RequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData, 60);
        return runUntil([&] { return delegate.finishes > before; });
    }

    Delegate delegate;
    std::unique_ptr<WebView> view;
    GtkWidget* window = nullptr;
};

}  // namespace ostrel::itest
