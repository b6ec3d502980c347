/*
 * Trims Unicode white space from both ends of UTF-8 text and checks whole strings for validity.
 * Both jobs rest on decodeAt, which reads one scalar forwards; startOfScalarBefore steps back over
 * continuation bytes and uses it to confirm what it found. Nothing is copied: the trimmed result
 * is a view into the caller's bytes and lives only as long as they do.
 */
#include "core/foundation/TextTrim.h"

#include <cstdint>

namespace ostrel::text {

namespace {

bool isSpaceOrNewline(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one scalar at s[i]; returns its length, 0 when the bytes there are not valid UTF-8.
size_t decodeAt(std::string_view s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    size_t len;
    char32_t cp;
    if (c < 0x80) {
        out = c;
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000, the ideographic
        // space.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Start of the scalar that ends just before `end`, or npos when the bytes there are not valid.
size_t startOfScalarBefore(std::string_view s, size_t end) {
    // Needs end > 0, which the caller's loop condition ensures.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t len = decodeAt(s, start, cp);
    // The scalar must end exactly at `end`. For the bytes 20 80 the walk back reaches the space,
    // but its length 1 does not reach 2, so the stray 80 counts as content.
    return len != 0 && start + len == end ? start : std::string_view::npos;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        size_t len = decodeAt(s, begin, cp);
        if (len == 0 || !isSpaceOrNewline(cp)) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = startOfScalarBefore(s, end);
        if (start == std::string_view::npos || start < begin) break;
        char32_t cp;
        decodeAt(s, start, cp);
        if (!isSpaceOrNewline(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool isValidUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len = decodeAt(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace ostrel::text
