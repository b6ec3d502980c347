#include "platform/gtk/GtkWorkspace.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace ostrel::gtk {

void GtkWorkspace::activateMainWindow() {
    if (presentWindow) presentWindow();
}

void GtkWorkspace::copyTextToClipboard(const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
}

bool GtkWorkspace::openWithDefaultApplication(const std::string& uri) {
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

}  // namespace ostrel::gtk
