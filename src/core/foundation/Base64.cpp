/*
 * Converts bytes to padded Base64 text and back. Both directions rest on one alphabet: encoding
 * indexes it, and decoding looks characters up in an inverse table computed from it at compile
 * time, so the two cannot disagree. Three bytes travel as one 24-bit number cut into four 6-bit
 * digits.
 */
#include "core/foundation/Base64.h"

#include <array>

namespace ostrel::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each possible byte to its digit, with -1 for characters outside the alphabet; '=' is among
// those, so decode has to treat it separately.
constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
}();
}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One or two bytes remain. The single byte 0x4D becomes n = 0x4D0000, giving digits 19 and 16,
    // hence "TQ==".
    if (const size_t rest = bytes.size() - i) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[n >> 18]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string encode(const std::vector<uint8_t>& bytes) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Padding only at the end: "x===" and "xx=x" are not Base64.
    size_t pad = 0;
    // A non-empty text has at least four characters here, so looking at the second to last is in
    // bounds.
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> out;
    out.reserve(3 * (text.size() / 4));
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v = kValues[static_cast<unsigned char>(c)];
            if (v < 0) {
                // '=' passes just in the last pad places of the final group: with pad 1, at k = 3.
                if (c != '=' || !last || k < 4 - pad) return std::nullopt;
                v = 0;
            }
            n = n << 6 | static_cast<uint32_t>(v);
        }
        out.push_back(uint8_t(n >> 16));
        if (!last || pad < 2) out.push_back(uint8_t(n >> 8));
        if (!last || pad < 1) out.push_back(uint8_t(n));
    }
    return out;
}

}  // namespace ostrel::base64
