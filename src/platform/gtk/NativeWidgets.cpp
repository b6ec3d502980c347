/*
 * Finds the GTK widget behind a WebView with a downcast that yields nullptr for a null view or
 * another implementation; the background and window functions both start from that result, so such
 * views have no effect there.
 */
#include "platform/gtk/NativeWidgets.h"

#include "platform/gtk/WebKitWebViewAdapter.h"

namespace ostrel::gtk {

GtkWidget* nativeWidget(WebView* view) {
    auto* adapter = dynamic_cast<WebKitWebViewAdapter*>(view);
    return adapter ? adapter->widget() : nullptr;
}

void setPageBackgroundColor(WebView* view, const GdkRGBA& color) {
    if (GtkWidget* widget = nativeWidget(view)) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &color);
}

GtkWindow* nativeWindow(WebView* view) {
    GtkWidget* widget = nativeWidget(view);
    if (!widget) return nullptr;
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

}  // namespace ostrel::gtk
