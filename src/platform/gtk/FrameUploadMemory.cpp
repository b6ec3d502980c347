#include "platform/gtk/FrameUploadMemory.h"

#include "platform/gtk/RenderingDevice.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// X11 headers last: their macros (Status, None, ...) clash with names elsewhere.
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

namespace ostrel::gtk {

namespace {

// Bytes of the largest frame a window could ask for: the largest monitor, at its scale.
size_t largestFrameBytes(GdkDisplay* display) {
    size_t largest = 0;
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const size_t scale = static_cast<size_t>(gdk_monitor_get_scale_factor(monitor));
        largest = std::max(largest, static_cast<size_t>(area.width) * area.height * scale * scale * 4);
        g_object_unref(monitor);
    }
    return largest ? largest : size_t{1920} * 1080 * 4;
}

bool drawsInSoftwareOnX11(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display) && drawsInSoftware(); }

// A surface on the display's connection, through which images come out of cairo's shared memory.
cairo_surface_t* sharedMemoryTarget(GdkDisplay* display) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(xdisplay);
    return cairo_xlib_surface_create(xdisplay, RootWindow(xdisplay, screen), DefaultVisual(xdisplay, screen), 1, 1);
}

// How long no window may have drawn before freed memory goes back.
constexpr gint64 kIdleBeforeRelease = G_USEC_PER_SEC;

gboolean releaseFreedMemory(GSource* source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return G_SOURCE_CONTINUE;
}

// One pause for all windows: each frame of any of them moves the release later.
GSource* idleRelease() {
    static GSource* source = [] {
        static GSourceFuncs funcs{nullptr, nullptr, releaseFreedMemory, nullptr, nullptr, nullptr};
        GSource* created = g_source_new(&funcs, sizeof(GSource));
        g_source_set_priority(created, G_PRIORITY_LOW);
        g_source_set_name(created, "release freed memory");
        g_source_attach(created, nullptr);
        return created;
    }();
    return source;
}

void onAfterPaint(GdkFrameClock*, gpointer) {
    g_source_set_ready_time(idleRelease(), g_get_monotonic_time() + kIdleBeforeRelease);
}

void watchFrames(GtkWidget* window) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window)) {
        g_signal_connect_object(clock, "after-paint", G_CALLBACK(onAfterPaint), window, G_CONNECT_DEFAULT);
        onAfterPaint(clock, nullptr);
    }
}

}  // namespace

void releaseFreedMemoryWhenIdle(GtkWidget* window) {
    // A window's frame clock comes with its surface, at realize; a window realized again gets a new one.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { watchFrames(w); }), nullptr);
    if (gtk_widget_get_realized(window)) watchFrames(window);
}

void keepFrameUploadMemory(GdkDisplay* display) {
    static cairo_surface_t* kept = nullptr;
    if (kept || !drawsInSoftwareOnX11(display)) return;
    cairo_surface_t* target = sharedMemoryTarget(display);
    // cairo sizes a new segment from the request that opens it: blocks of up to twice the request
    // (rounded to a power of two), eight of them. Half a full-screen frame therefore makes room for
    // several full-screen frames at once; the small image then keeps the segment from being dropped.
    constexpr int width = 1024;
    const size_t request = std::bit_ceil(largestFrameBytes(display)) / 2;
    cairo_surface_t* sizing =
        cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, width, static_cast<int>(request / (width * 4)));
    kept = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_surface_destroy(sizing);
    cairo_surface_destroy(target);
}

void keepFreedFrameMemory() {
#if defined(__GLIBC__)
    if (!drawsInSoftware()) return;
    // Blocks below 8 MB come from the heap instead of their own mapping, and up to 8 MB freed at its
    // top stays there. More would only keep an animation's frame images: each frame takes a few
    // zeroed ones of the page's size, which are cleared again when reused, so keeping them saves
    // nothing while a window goes on drawing.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

void warmFrameMemory(GdkDisplay* display, int width, int height) {
    if (!drawsInSoftwareOnX11(display) || width <= 0 || height <= 0) return;
    // Room for three images of the frame's size at once, written once so its pages are mapped.
    const size_t heapBytes = static_cast<size_t>(width) * height * 4 * 3;
    if (void* heap = std::malloc(heapBytes)) {
        // Volatile, so the writes of memory freed unread are not left out.
        auto* bytes = static_cast<volatile char*>(heap);
        for (size_t at = 0; at < heapBytes; at += 4096) bytes[at] = 0;
        std::free(heap);
    }
    cairo_surface_t* target = sharedMemoryTarget(display);
    // A frame takes two blocks of its size: the picture it draws and the copy handed to the server.
    // Blocks given back go first in line for the next request of their size.
    cairo_surface_t* drawn = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* copy = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_destroy(copy);
    cairo_surface_destroy(drawn);
    cairo_surface_destroy(target);
}

}  // namespace ostrel::gtk
