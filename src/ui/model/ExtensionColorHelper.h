#pragma once
// Colour texts carried by extension records ("#RRGGBB" or "RRGGBB") to colours.
#include <optional>
#include <string_view>

namespace ostrel::ui {

struct RGBColor {
    double red = 0;  // 0…1, sRGB
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGBColor&) const = default;
};

namespace colortext {
// A hexadecimal digit's value, or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The text without blanks at either end.
inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}
}  // namespace colortext

namespace ExtensionColorHelper {
// None for anything but one optional "#" and exactly six hexadecimal digits;
// callers then use a fallback of their own.
std::optional<RGBColor> color(std::string_view fromHex);
}  // namespace ExtensionColorHelper

}  // namespace ostrel::ui
