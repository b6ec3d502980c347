#include "platform/gtk/NativeWidgets.h"

#include "platform/gtk/WebKitWebViewAdapter.h"

namespace ostrel::gtk {

GtkWidget* nativeWidget(WebView* view) {
    auto* adapter = dynamic_cast<WebKitWebViewAdapter*>(view);
    return adapter ? adapter->widget() : nullptr;
}

GtkWindow* nativeWindow(WebView* view) {
    GtkWidget* widget = nativeWidget(view);
    if (!widget) return nullptr;
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

}  // namespace ostrel::gtk
