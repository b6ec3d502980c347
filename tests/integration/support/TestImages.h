#pragma once
// Small images that test servers hand out.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace ostrel::itest {

// A w×h JPEG of one colour (0xRRGGBBAA).
inline std::string jpeg(int w, int h, guint32 rgba) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(p, rgba);
    gchar* buf = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &buf, &size, "jpeg", nullptr, "quality", "80", nullptr);
    std::string out(buf, size);
    g_free(buf);
    g_object_unref(p);
    return out;
}

}  // namespace ostrel::itest
