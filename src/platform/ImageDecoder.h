#pragma once
// Image bytes into a bounded decoded image. Every decode reads the pixel size first and either
// down-samples while decoding or refuses, so a small file can never demand a huge allocation.
// Implementations may be used from any thread at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace ostrel {

struct ImagePixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const ImagePixelSize&) const = default;
};

// A decoded image; the platform layer hands its own pixels to the views (see PixbufImageDecoder).
class DecodedImage {
public:
    virtual ~DecodedImage() = default;
    virtual int width() const = 0;  // pixels
    virtual int height() const = 0;
};

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;

    // The pixel size of the first image, read from its header without decoding its pixels;
    // nullopt when the bytes are not a format the decoder knows or give no size.
    virtual std::optional<ImagePixelSize> pixelSize(std::string_view bytes) const = 0;

    // Decodes the first image with its orientation applied, its longer side at most
    // maximumPixelSize pixels (aspect kept, never enlarged). Null when the bytes are no image,
    // when maximumPixelSize is below 1, or when the image would need more memory to decode than
    // the decoder allows.
    virtual std::shared_ptr<const DecodedImage> decode(std::string_view bytes, int maximumPixelSize) const = 0;

    // The platform's decoder, installed once by the app before first use; null until then.
    static const ImageDecoder* shared() { return slot(); }
    static void setShared(const ImageDecoder* decoder) { slot() = decoder; }

private:
    static const ImageDecoder*& slot() {
        static const ImageDecoder* decoder = nullptr;
        return decoder;
    }
};

}  // namespace ostrel
