#pragma once
// ImageEncoder on gdk-pixbuf: the loader scales while decoding where the format allows it, so the
// square is cut from an image no larger than it needs to be.
#include "platform/ImageEncoder.h"

namespace ostrel::gtk {

class PixbufImageEncoder : public ImageEncoder {
public:
    std::optional<std::string> squareJPEG(std::string_view bytes, int side, int quality,
                                          int maximumSourceSide) const override;
};

}  // namespace ostrel::gtk
