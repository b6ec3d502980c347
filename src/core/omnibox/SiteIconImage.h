#pragma once
// Site-icon bytes into a small decoded image for the views; the session calls it off the main
// thread with a bound of 128 pixels.
#include "platform/ImageDecoder.h"

#include <memory>
#include <string_view>

namespace ostrel {

struct SiteIconImage {
    SiteIconImage() = delete;

    // The first image of the bytes, oriented, its longer side at most maximumPixelSize pixels (the
    // fraction dropped); null when the bytes are no image or the bound is not a number of at least 1.
    static std::shared_ptr<const DecodedImage> decode(std::string_view bytes, double maximumPixelSize,
                                                      const ImageDecoder& decoder);
    // The same with the platform's decoder (ImageDecoder::shared()); null when none is installed.
    static std::shared_ptr<const DecodedImage> decode(std::string_view bytes, double maximumPixelSize);
};

}  // namespace ostrel
