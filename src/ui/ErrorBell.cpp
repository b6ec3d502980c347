#include "ui/ErrorBell.h"

#include "platform/gtk/WebKitWebViewAdapter.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

void ErrorBell::beep(WebView* webView) {
    auto* adapter = dynamic_cast<gtk::WebKitWebViewAdapter*>(webView);
    if (adapter && gtk_widget_get_realized(adapter->widget())) {
        gtk_widget_error_bell(adapter->widget());
    } else if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_beep(display);
    }
}

}  // namespace ostrel::ui
