#include "ui/window/WindowSurfaceGuard.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

namespace {

// Runs ahead of the window's own unrealize, which takes the surface away.
gboolean beforeUnrealize(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    auto* widget = count > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
    if (!GTK_IS_WINDOW(widget)) return TRUE;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface)) {
        g_signal_handlers_disconnect_matched(surface,
                                             static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                             g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL), 0, nullptr, nullptr,
                                             widget);
        // Hiding drops GDK's queued size idle, which a plain destroy leaves behind; a shown
        // window was hidden already on unmap, and hiding it again is harmless.
        gdk_surface_hide(surface);
    }
    return TRUE;  // stays for every later window
}

}  // namespace

void guardWindowSurfaces() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The signal exists once the class does, which may be before any widget was made.
    g_type_class_ref(GTK_TYPE_WINDOW);
    g_signal_add_emission_hook(g_signal_lookup("unrealize", GTK_TYPE_WIDGET), 0, beforeUnrealize, nullptr, nullptr);
}

}  // namespace ostrel::ui
