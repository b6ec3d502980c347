/*
 * Carries out desktop requests through GDK, GIO and D-Bus. Opening a file and revealing one both
 * turn the path into a URI first and give up quietly where that fails, as it does for a relative
 * path. Revealing asks the file manager over the session bus and falls back on opening the folder
 * the way openFile() opens a file.
 */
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
    // Unlike openFile(), this waits for the launch call, since its result is the return value.
    gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

namespace {
void launchURIAsync(const char* uri) {
    // The launch may take a moment (a new process); the window never waits for it.
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // Finishing only collects the error to free it; a failed launch is not reported to the
            // caller.
            GError* error = nullptr;
            g_app_info_launch_default_for_uri_finish(result, &error);
            if (error) g_error_free(error);
        },
        nullptr);
}

void openPathAsync(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    launchURIAsync(uri);
    g_free(uri);
}
}  // namespace

void GtkWorkspace::openFile(const std::string& path) { openPathAsync(path); }

void GtkWorkspace::revealFile(const std::string& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    char* folder = g_path_get_dirname(path.c_str());
    if (!bus) {
        openPathAsync(folder);
        g_free(folder);
        g_free(uri);
        return;
    }
    const char* uris[] = {uri, nullptr};
    // The callback owns folder from here and frees it; an error, including no reply within 5000
    // ms, opens it first. For /home/me/a.txt that is /home/me.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            char* dir = static_cast<char*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
                g_error_free(error);
                openPathAsync(dir);
            }
            g_free(dir);
        },
        folder);
    g_object_unref(bus);
    // g_variant_new() copied the array's strings, so uri can go while the call is still pending.
    g_free(uri);
}

}  // namespace ostrel::gtk
