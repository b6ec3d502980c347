/*
 * Turns one strict six-digit hex text into colour fractions, giving nothing back as soon as the
 * length or a digit is wrong.
 */
#include "ui/model/ExtensionColorHelper.h"

namespace ostrel::ui::ExtensionColorHelper {

using colortext::hexValue;

std::optional<RGBColor> color(std::string_view text) {
    text = colortext::trimmed(text);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    int channel[3];
    for (int i = 0; i < 3; ++i) {
        int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "8F" gives 8 * 16 + 15 = 143, about 0.56 once divided.
        channel[i] = hi * 16 + lo;
    }
    return RGBColor{channel[0] / 255.0, channel[1] / 255.0, channel[2] / 255.0, 1.0};
}

}  // namespace ostrel::ui::ExtensionColorHelper
