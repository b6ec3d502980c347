#pragma once
// A decoder for a made-up text format, so tests can name any image size in a few bytes:
//   "IMG <w>x<h>"    the header gives the size and the image decodes;
//   "NOSIZE <w>x<h>" the header gives no size, yet the image decodes (the fallback road);
// anything else is no image. Decoding bounds the longer side like a real decoder and records the
// bound it was given. Thread-safe.
#include "platform/ImageDecoder.h"

#include <atomic>
#include <string>

namespace ostrel::fakes {

class FakeImage : public DecodedImage {
public:
    FakeImage(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    int width_;
    int height_;
};

class FakeImageDecoder : public ImageDecoder {
public:
    std::optional<ImagePixelSize> pixelSize(std::string_view bytes) const override;
    std::shared_ptr<const DecodedImage> decode(std::string_view bytes, int maximumPixelSize) const override;

    static std::string image(int width, int height);
    static std::string unsizedImage(int width, int height);

    int decodeCount() const { return decodes_.load(); }
    int lastMaximumPixelSize() const { return lastBound_.load(); }

private:
    mutable std::atomic<int> decodes_{0};
    mutable std::atomic<int> lastBound_{0};
};

}  // namespace ostrel::fakes
