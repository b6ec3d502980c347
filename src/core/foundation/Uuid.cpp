/*
 * Draws 16 random bytes, overwrites the version and variant bits, then prints grouped hex.
 */
#include "core/foundation/Uuid.h"

#include "core/foundation/Bytes.h"

#include <array>

namespace ostrel {

std::string makeUUIDString() {
    std::array<uint8_t, 16> b{};
    bytes::fillRandom(b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, so 0xFF turns into 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        // Counted in bytes, which gives groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 15]);
    }
    return s;
}

}  // namespace ostrel
