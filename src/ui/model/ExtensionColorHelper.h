#pragma once
// Colour texts carried by extension records ("#RRGGBB" or "RRGGBB") to colours.
#include <optional>
#include <string_view>

namespace ostrel::ui {

struct RGBColor {
    double red = 0;    // 0…1, sRGB
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGBColor&) const = default;
};

namespace ExtensionColorHelper {
// None for anything but one optional "#" and exactly six hexadecimal digits;
// callers then use a fallback of their own.
std::optional<RGBColor> color(std::string_view fromHex);
}  // namespace ExtensionColorHelper

}  // namespace ostrel::ui
