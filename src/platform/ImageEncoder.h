#pragma once
// Picture work the account's profile picture needs: the centred square of an image, scaled and
// encoded as JPEG. Implementations may be used from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;

    // The centred square of the first image (orientation applied), scaled to side × side and encoded
    // as JPEG at the quality (0...100); nullopt when the bytes are no image or it has a side above
    // maximumSourceSide.
    virtual std::optional<std::string> squareJPEG(std::string_view bytes, int side, int quality,
                                                  int maximumSourceSide) const = 0;
};

}  // namespace ostrel
