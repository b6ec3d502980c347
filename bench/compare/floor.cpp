// The floor the browser is measured against: one GTK 4 window holding one WebKitGTK 6.0 view that
// loads the address it is given. It makes the browser's own drawing choices through the browser's
// own function (GTK's renderer, and the web view's acceleration policy) and writes the same
// first-frame marker, so the comparison script times both the same way.
#include "platform/gtk/RenderingDevice.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The browser's start-up trace lines, for the same milestones.
static void mark(const char* label) {
    static FILE* trace = NULL;
    static int opened = 0;
    if (!opened) {
        const char* path = getenv("OSTREL_STARTUP_TRACE_FILE");
        trace = path && *path ? fopen(path, "a") : NULL;
        opened = 1;
    }
    if (!trace) return;
    fprintf(trace, "%lld %s\n", nowNs(), label);
    fflush(trace);
}

static void onAfterPaint(GdkFrameClock* clock, gpointer path) {
    mark("first-frame");
    g_signal_handlers_disconnect_by_func(clock, (gpointer)onAfterPaint, path);
    char text[32];
    snprintf(text, sizeof text, "%lld", nowNs());
    if (path) g_file_set_contents(static_cast<const char*>(path), text, -1, NULL);
}

static void onMap(GtkWidget* window, gpointer path) {
    mark("window-mapped");
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (clock) g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), path);
}

static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) mark("first-load-finished");
}

static gboolean onCloseRequest(GtkWindow*, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return FALSE;
}

int main(int argc, char** argv) {
    mark("main");
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    ostrel::gtk::preferSoftwareDrawingWithoutGpu();
    gtk_init();
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    const char* marker = getenv("OSTREL_FIRST_FRAME_FILE");
    g_signal_connect(window, "map", G_CALLBACK(onMap), marker && *marker ? (gpointer)marker : NULL);
    g_signal_connect(window, "close-request", G_CALLBACK(onCloseRequest), loop);
    WebKitSettings* settings = webkit_settings_new();
    ostrel::gtk::preferSoftwareDrawingWithoutGpu(settings);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
    g_object_unref(settings);
    gtk_window_set_child(GTK_WINDOW(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), NULL);
    mark("first-load-request");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    return 0;
}
