#pragma once
// The one seam between platform-neutral views of web content and their GTK widgets: views never
// look behind the WebView interface themselves.
#include <gtk/gtk.h>

namespace ostrel {
class WebView;
}

namespace ostrel::gtk {

// The widget that shows this web view, or nullptr for none or a view that is not a WebKit view.
GtkWidget* nativeWidget(WebView* view);
inline GtkWidget* nativeWidget(WebView& view) { return nativeWidget(&view); }

// The colour the web view paints where its page leaves the background open (a page with a transparent
// background shows it). Nothing for a view that is not a WebKit view.
void setPageBackgroundColor(WebView* view, const GdkRGBA& color);

// The toplevel window the web view is shown in, or nullptr while it is in none.
GtkWindow* nativeWindow(WebView* view);

}  // namespace ostrel::gtk
