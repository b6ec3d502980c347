/*
 * Turns a fractional pixel bound into the int an image decoder takes and refuses unusable bounds
 * before any decoding; the short form looks up the decoder and hands over to the long one.
 */
#include "core/omnibox/SiteIconImage.h"

#include <cmath>
#include <limits>

namespace ostrel {

std::shared_ptr<const DecodedImage> SiteIconImage::decode(std::string_view bytes, double maximumPixelSize,
                                                          const ImageDecoder& decoder) {
    if (bytes.empty() || !std::isfinite(maximumPixelSize)) return nullptr;
    double whole = std::floor(maximumPixelSize);
    if (whole < 1) return nullptr;
    // The limit is tested before the cast because converting a double outside int's range is
    // undefined: 128.9 becomes 128, while 1e12 becomes the largest int.
    int bound = whole >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(whole);
    return decoder.decode(bytes, bound);
}

std::shared_ptr<const DecodedImage> SiteIconImage::decode(std::string_view bytes, double maximumPixelSize) {
    const ImageDecoder* decoder = ImageDecoder::shared();
    if (!decoder) return nullptr;
    return decode(bytes, maximumPixelSize, *decoder);
}

}  // namespace ostrel
