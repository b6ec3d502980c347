/*
 * Hashes bytes and spells the first half of the digest as letters to make an id, and checks ids by
 * shape or against the built-in table.
 */
#include "core/extensions/ExtensionIds.h"

#include "core/foundation/Bytes.h"

namespace ostrel::extensionid {

std::string sha256(std::string_view bytes) {
    const auto digest = bytes::sha256(bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string idFromRawDigest(std::string_view raw) {
    std::string id;
    // Input under 16 bytes gives a shorter id, which isValid rejects.
    for (size_t i = 0; i < 16 && i < raw.size(); ++i) {
        // Unsigned first: a negative char would shift to a value outside a-p.
        auto b = static_cast<unsigned char>(raw[i]);
        // High half first: 0xc5 becomes "mf".
        id += char('a' + (b >> 4));
        id += char('a' + (b & 0x0f));
    }
    return id;
}

std::string idFromBytes(std::string_view bytes) { return idFromRawDigest(sha256(bytes)); }

bool isValid(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (c < 'a' || c > 'p') return false;
    return true;
}

bool isBuiltIn(std::string_view id) {
    for (const auto& b : kBuiltIns)
        if (id == b.id) return true;
    return false;
}

}  // namespace ostrel::extensionid
