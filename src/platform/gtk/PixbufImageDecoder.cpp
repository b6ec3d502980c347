/*
 * Decodes image bytes with a GdkPixbufLoader whose size callback steers the load through a
 * LoadPlan on the caller's stack. Both pixelSize and decode fill in a plan and hand it to
 * runLoader; a plan with maximumPixelSize 0 only learns the size, any other yields a scaled pixbuf
 * or a refusal. decode then turns the picture upright and wraps it in a PixbufImage, which owns
 * the reference. pixbuf and newTexture reach those pixels again by a checked cast.
 */
#include "platform/gtk/PixbufImageDecoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gtk {

namespace {

class PixbufImage : public DecodedImage {
public:
    explicit PixbufImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}  // takes the reference
    ~PixbufImage() override { g_object_unref(pixbuf_); }
    int width() const override { return gdk_pixbuf_get_width(pixbuf_); }
    int height() const override { return gdk_pixbuf_get_height(pixbuf_); }
    GdkPixbuf* pixbuf() const { return pixbuf_; }

private:
    GdkPixbuf* pixbuf_;
};

struct LoadPlan {
    int maximumPixelSize = 0;  // 0: only read the size
    int64_t maximumSourcePixels = 0;
    bool sized = false;
    bool refused = false;
    ImagePixelSize original;
};

// Runs before the loader allocates pixels: a 0 × 0 target tells the format module to stop there.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* plan = static_cast<LoadPlan*>(data);
    plan->sized = true;
    plan->original = {width, height};
    if (plan->maximumPixelSize <= 0 || width <= 0 || height <= 0) {
        // Stopping counts as a refusal only when pixels were wanted; for a size query it is the
        // normal end.
        plan->refused = plan->maximumPixelSize > 0;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    bool rendersAtAnySize = format && gdk_pixbuf_format_is_scalable(format);
    // Widened before multiplying, so large sides cannot overflow int. With the default budget 4096
    // × 4096 passes and 4097 × 4096 is refused; scalable formats skip the test because they render
    // straight at the target size.
    if (!rendersAtAnySize && static_cast<int64_t>(width) * height > plan->maximumSourcePixels) {
        plan->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    int longer = std::max(width, height);
    if (longer <= plan->maximumPixelSize) return;
    double scale = static_cast<double>(plan->maximumPixelSize) / longer;
    // The lower bound keeps thin pictures alive: 10000 × 3 with a maximum of 100 gives scale 0.01,
    // so the height rounds to 0 and is raised to 1.
    int w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, plan->maximumPixelSize);
    int h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, plan->maximumPixelSize);
    gdk_pixbuf_loader_set_size(loader, w, h);
}

// Feeds the bytes through a loader following the plan; the loaded pixbuf (a new reference) or null.
GdkPixbuf* runLoader(std::string_view bytes, LoadPlan& plan) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Connected before the first write, since the signal fires while the bytes are being fed.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &plan);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // The close stands first in the expression so that it runs even after a failed write.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = nullptr;
    if (ok && !plan.refused && plan.maximumPixelSize > 0) {
        // The loader owns its pixbuf, so a reference of our own must be taken before the loader is
        // released.
        if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = GDK_PIXBUF(g_object_ref(loaded));
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

std::optional<ImagePixelSize> PixbufImageDecoder::pixelSize(std::string_view bytes) const {
    if (bytes.empty()) return std::nullopt;
    LoadPlan plan;
    // The result can be ignored without a leak: with maximumPixelSize 0 it is null. A failed load
    // does not matter either, as the size may have been announced before the failure.
    runLoader(bytes, plan);
    if (!plan.sized || plan.original.width <= 0 || plan.original.height <= 0) return std::nullopt;
    return plan.original;
}

std::shared_ptr<const DecodedImage> PixbufImageDecoder::decode(std::string_view bytes, int maximumPixelSize) const {
    if (bytes.empty() || maximumPixelSize < 1) return nullptr;
    LoadPlan plan;
    plan.maximumPixelSize = maximumPixelSize;
    plan.maximumSourcePixels = maximumSourcePixels_;
    GdkPixbuf* loaded = runLoader(bytes, plan);
    // A loader that never announced a size cannot have been bounded: do not trust what it made.
    if (!loaded || !plan.sized) {
        if (loaded) g_object_unref(loaded);
        return nullptr;
    }
    // Returns a new reference even when nothing has to be turned, so the loaded one is released in
    // either case. A quarter turn swaps the sides: pixelSize may say 40 × 30 where the decoded
    // image is 30 × 40.
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(loaded);
    g_object_unref(loaded);
    if (!oriented) return nullptr;
    return std::make_shared<PixbufImage>(oriented);
}

GdkPixbuf* PixbufImageDecoder::pixbuf(const DecodedImage& image) {
    auto* own = dynamic_cast<const PixbufImage*>(&image);
    return own ? own->pixbuf() : nullptr;
}

GdkTexture* PixbufImageDecoder::newTexture(const DecodedImage& image) {
    GdkPixbuf* pixels = pixbuf(image);
    return pixels ? gdk_texture_new_for_pixbuf(pixels) : nullptr;
}

}  // namespace ostrel::gtk
