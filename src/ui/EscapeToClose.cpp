/*
 * Closes windows on Escape and gives registered windows the application's shortcuts. Window and
 * installer may come in either order: windows are remembered, and a newly set installer runs over
 * those already open.
 */
#include "ui/EscapeToClose.h"

#include <algorithm>
#include <vector>

namespace ostrel::ui {

namespace {

struct Shared {
    std::vector<GtkWidget*> windows;
    std::function<void(GtkWidget*)> install;
};

Shared& shared() {
    static Shared* s = new Shared();
    return *s;
}

// The window is already being disposed, so its pointer serves only as an address to compare.
void windowGone(gpointer, GObject* window) {
    auto& w = shared().windows;
    w.erase(std::remove(w.begin(), w.end(), reinterpret_cast<GtkWidget*>(window)), w.end());
}

}  // namespace

void closeOnEscape(GtkWidget* window, std::function<void()> close) {
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect_data(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer f) -> gboolean {
            // Other keys return FALSE and travel on to the rest of the window.
            if (key != GDK_KEY_Escape) return FALSE;
            (*static_cast<std::function<void()>*>(f))();
            return TRUE;
        }),
        new std::function<void()>(std::move(close)),
        +[](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); }, G_CONNECT_DEFAULT);
    gtk_widget_add_controller(window, keys);
    useApplicationShortcuts(window);
}

void useApplicationShortcuts(GtkWidget* window) {
    auto& s = shared();
    // Registering twice would install the shortcuts twice.
    if (std::find(s.windows.begin(), s.windows.end(), window) != s.windows.end()) return;
    s.windows.push_back(window);
    g_object_weak_ref(G_OBJECT(window), windowGone, nullptr);
    if (s.install) s.install(window);
}

void setApplicationShortcutInstaller(std::function<void(GtkWidget* window)> install) {
    auto& s = shared();
    s.install = std::move(install);
    if (!s.install) return;
    // Iterates over a copy, so an installer that registers another window cannot invalidate the
    // loop.
    auto windows = s.windows;
    for (GtkWidget* w : windows) s.install(w);
}

}  // namespace ostrel::ui
