#pragma once
// ImageDecoder on gdk-pixbuf. The loader's "size-prepared" signal gives the image's size before any
// pixel buffer exists: there the target size is set, or the load refused when the format would
// have to be decoded at full size and that is over the pixel budget.
#include "platform/ImageDecoder.h"

#include <cstdint>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GdkTexture GdkTexture;

namespace ostrel::gtk {

class PixbufImageDecoder : public ImageDecoder {
public:
    // 4096 × 4096 pixels: 64 MiB of RGBA at most for a format that cannot down-sample while decoding.
    static constexpr int64_t defaultMaximumSourcePixels = 4096LL * 4096LL;

    explicit PixbufImageDecoder(int64_t maximumSourcePixels = defaultMaximumSourcePixels)
        : maximumSourcePixels_(maximumSourcePixels) {}

    std::optional<ImagePixelSize> pixelSize(std::string_view bytes) const override;
    std::shared_ptr<const DecodedImage> decode(std::string_view bytes, int maximumPixelSize) const override;

    // The pixels of an image this decoder made, for the views; null for any other DecodedImage.
    // Borrowed: valid while the image lives.
    static GdkPixbuf* pixbuf(const DecodedImage& image);
    // A new texture of those pixels (the caller owns the reference); null as above.
    static GdkTexture* newTexture(const DecodedImage& image);

private:
    int64_t maximumSourcePixels_;
};

}  // namespace ostrel::gtk
