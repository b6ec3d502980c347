#include "core/omnibox/OmniboxAddressText.h"

#include "core/foundation/TextTrim.h"
#include "core/library/LibraryText.h"

namespace ostrel::omniboxtext {

namespace {

bool isASCII(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass this test without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// UTF-8 continuation bytes have 10 as their top two bits: "é" is C3 A9, and only A9 matches.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string lowercased(std::string_view text) {
    // Every keystroke lower-cases the typed text and the rows' forms; most of it is ASCII.
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) c = asciiLower(c);
        return out;
    }
    return librarytext::lowercased(text);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        // Sizes settle the matter for ASCII alone: the Kelvin sign takes three bytes yet
        // lower-cases to "k".
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (asciiLower(a[i]) != asciiLower(b[i])) return false;
        }
        return true;
    }
    return lowercased(a) == lowercased(b);
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    for (char c : text) {
        if (!isContinuationByte(c)) ++count;
    }
    return count;
}

std::string_view droppingCharacters(std::string_view text, size_t n) {
    size_t i = 0;
    while (n > 0 && i < text.size()) {
        // Steps over a lead byte, then its continuation bytes, so the cut never falls inside a
        // character and i never passes the end.
        ++i;
        while (i < text.size() && isContinuationByte(text[i])) ++i;
        --n;
    }
    return text.substr(i);
}

bool hasPrefixIgnoringASCIICase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        // Only the text is folded, so a capital letter in lowerPrefix would never match.
        if (asciiLower(text[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

std::optional<std::string_view> explicitScheme(std::string_view text) {
    if (hasPrefixIgnoringASCIICase(text, "https://")) return std::string_view("https");
    if (hasPrefixIgnoringASCIICase(text, "http://")) return std::string_view("http");
    return std::nullopt;
}

std::string_view stripScheme(std::string_view text) {
    if (hasPrefixIgnoringASCIICase(text, "https://")) return text.substr(8);
    if (hasPrefixIgnoringASCIICase(text, "http://")) return text.substr(7);
    return text;
}

std::string_view stripWWW(std::string_view text) {
    return hasPrefixIgnoringASCIICase(text, "www.") ? text.substr(4) : text;
}

std::optional<std::string> extractAuthority(std::string_view text) {
    std::string_view rest = stripScheme(text);
    if (rest.empty()) return std::nullopt;
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    return lowercased(authority);
}

bool isRootHostURL(std::string_view text) {
    std::string_view rest = stripScheme(text::trimWhitespaceAndNewlines(text));
    if (rest.empty() || rest.find_first_of("?#") != std::string_view::npos) return false;
    size_t slash = rest.find('/');
    return slash == std::string_view::npos || slash + 1 == rest.size();
}

std::string stripUserInfo(std::string_view address) {
    size_t separator = address.find("://");
    if (separator == std::string_view::npos) return std::string(address);
    size_t authorityStart = separator + 3;
    std::string_view rest = address.substr(authorityStart);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Within the authority "@" only ever ends the user information, and that runs to the last one.
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    std::string out(address.substr(0, authorityStart));
    out.append(address.substr(authorityStart + at + 1));
    return out;
}

bool hasDotSegmentPrefix(std::string_view host, std::string_view prefix) {
    bool seenFirstLabel = false;
    bool matched = false;
    size_t labels = 0;
    size_t start = 0;
    // After a trailing dot start equals the size; that last pass finds an empty piece and ends the
    // loop.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        size_t end = dot == std::string_view::npos ? host.size() : dot;
        if (end > start) {
            ++labels;
            // With the prefix "goo", "mail.google.com" matches at its second label, while
            // "google.com" does not.
            if (seenFirstLabel && host.substr(start, end - start).starts_with(prefix)) matched = true;
            seenFirstLabel = true;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2 && matched;
}

}  // namespace ostrel::omniboxtext
