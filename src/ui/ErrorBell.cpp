/*
 * Rings the bell through the page's widget once that is realized, otherwise through the default
 * display; with neither it stays silent.
 */
#include "ui/ErrorBell.h"

#include "platform/gtk/NativeWidgets.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

void ErrorBell::beep(WebView* webView) {
    GtkWidget* widget = gtk::nativeWidget(webView);
    if (widget && gtk_widget_get_realized(widget)) {
        gtk_widget_error_bell(widget);
    } else if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_beep(display);
    }
}

}  // namespace ostrel::ui
