#include "ui/model/BookmarkColor.h"

#include <cstdint>
#include <limits>
#include <string>

namespace ostrel::ui {

using colortext::hexValue;
using colortext::isBlank;

std::optional<RGBColor> bookmarkColor(std::string_view text) {
    text = colortext::trimmed(text);
    std::string rest;
    for (char c : text)
        if (c != '#') rest += c;
    std::string_view s = rest;
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    // "0x" counts as a prefix only with a digit after it; otherwise its "0" is the number.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexValue(s[2]) >= 0) s.remove_prefix(2);
    if (s.empty() || hexValue(s.front()) < 0) return std::nullopt;
    std::uint64_t value = 0;
    bool overflow = false;
    for (char c : s) {
        const int digit = hexValue(c);
        if (digit < 0) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    // A number too long to hold reads as the largest one, whose low bits are all set.
    if (overflow) value = std::numeric_limits<std::uint64_t>::max();
    auto channel = [&](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    return RGBColor{channel(16), channel(8), channel(0), 1.0};
}

}  // namespace ostrel::ui
