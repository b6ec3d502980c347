/*
 * Turns an encoded picture into a square JPEG held in memory. The loader's size callback refuses
 * an oversized source or shrinks it so that its shorter side matches the square, reporting back
 * through a Plan on the stack. squareJPEG then turns the picture upright, cuts the centre, scales
 * it to the exact side, removes transparency and saves. Each step makes a new pixbuf, and the
 * earlier ones are released along the way.
 */
#include "platform/gtk/PixbufImageEncoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gtk {

namespace {

struct Plan {
    int side = 0;
    int maximumSourceSide = 0;
    bool refused = false;
};

// Before any pixels exist: refuse an oversized picture, else ask for one whose shorter side is `side`.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* plan = static_cast<Plan*>(data);
    if (width <= 0 || height <= 0 || width > plan->maximumSourceSide || height > plan->maximumSourceSide) {
        plan->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    int shorter = std::min(width, height);
    // A picture already this small is loaded as it is; the later scaling enlarges it if needed.
    if (shorter <= plan->side) return;
    double scale = static_cast<double>(plan->side) / shorter;
    // For side 256, a 1000 × 400 picture has scale 0.64 and loads as 640 × 256. The lower bounds
    // keep rounding from making either side shorter than the square.
    gdk_pixbuf_loader_set_size(loader, std::max(plan->side, static_cast<int>(std::lround(width * scale))),
                               std::max(plan->side, static_cast<int>(std::lround(height * scale))));
}

}  // namespace

std::optional<std::string> PixbufImageEncoder::squareJPEG(std::string_view bytes, int side, int quality,
                                                          int maximumSourceSide) const {
    if (bytes.empty() || side < 1) return std::nullopt;
    Plan plan{side, maximumSourceSide, false};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &plan);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* loaded = ok && !plan.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loaded pixbuf is borrowed from the loader, so this new reference must be taken before
    // the loader is released.
    GdkPixbuf* oriented = loaded ? gdk_pixbuf_apply_embedded_orientation(loaded) : nullptr;
    g_object_unref(loader);
    if (!oriented) return std::nullopt;

    int w = gdk_pixbuf_get_width(oriented);
    int h = gdk_pixbuf_get_height(oriented);
    int square = std::min(w, h);
    // Shares the pixels of the upright picture instead of copying them. At 640 × 256 the square
    // starts at x = 192, y = 0.
    GdkPixbuf* cropped = gdk_pixbuf_new_subpixbuf(oriented, (w - square) / 2, (h - square) / 2, square, square);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(cropped, side, side, GDK_INTERP_HYPER);
    g_object_unref(cropped);
    g_object_unref(oriented);
    if (!scaled) return std::nullopt;
    // JPEG has no transparency: a picture with alpha is laid on white first.
    if (gdk_pixbuf_get_has_alpha(scaled)) {
        // Both check colours are white, so the checkerboard this call paints is a plain white
        // ground.
        GdkPixbuf* flat =
            gdk_pixbuf_composite_color_simple(scaled, side, side, GDK_INTERP_NEAREST, 255, side, 0xFFFFFF, 0xFFFFFF);
        g_object_unref(scaled);
        scaled = flat;
        if (!scaled) return std::nullopt;
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    // The JPEG saver rejects a quality outside 0 to 100, hence the clamp.
    std::string q = std::to_string(std::clamp(quality, 0, 100));
    gboolean saved = gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr);
    g_object_unref(scaled);
    if (!saved) return std::nullopt;
    std::string jpeg(buffer, size);
    g_free(buffer);
    return jpeg;
}

}  // namespace ostrel::gtk
