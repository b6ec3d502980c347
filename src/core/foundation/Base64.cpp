/*
 * Converts between bytes and padded Base64 with OpenSSL's one-shot block functions. decode()
 * checks the text itself first, because EVP_DecodeBlock tolerates surrounding whitespace, and
 * afterwards cuts off the bytes that stand for padding.
 */
#include "core/foundation/Base64.h"

#include <openssl/evp.h>

namespace ostrel::base64 {

std::string encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string encode(const std::vector<uint8_t>& bytes) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" may stand only in the last two places, and in the first of these only before another
        // "=": "QQ==" passes, "Q=Q=" does not.
        if (c == '=') ok = i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!ok) return std::nullopt;
    }
    std::vector<uint8_t> out(3 * (text.size() / 4));
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock keeps the padding bytes as zeros; drop them.
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    // "QQ==" decodes to n = 3 with pad = 2, leaving the one real byte.
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

}  // namespace ostrel::base64
