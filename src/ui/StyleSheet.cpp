/*
 * Applies CSS to every window on the default display, at application priority and so above the
 * theme.
 */
#include "ui/StyleSheet.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

bool addStyleSheet(const std::string& css) {
    GdkDisplay* display = gdk_display_get_default();
    // With no display the CSS is dropped and the caller told.
    if (!display) return false;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);  // the display keeps it
    return true;
}

}  // namespace ostrel::ui
