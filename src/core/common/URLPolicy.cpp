/*
 * Decides what typed text means and rewrites addresses, working on strings and keeping no state.
 * normalizeAddress() is the main path: it settles the start page, the extension manager and
 * explicit schemes first, then asks looksLikeURL() whether the rest is an address, and otherwise
 * builds a search. rawHost() extracts the host and isLocalOrIPHost() classifies it;
 * normalizeAddress() and upgradeToHTTPSIfPublicHost() both use that pair to choose between http
 * and https. Most entry points trim their input first, but isHomeURL(), rawHost() and
 * displayAddress() take the address as given.
 */
#include "core/common/URLPolicy.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

namespace {

using text::trimWhitespaceAndNewlines;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool isASCIIAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// Full Unicode lower-casing (root locale) for valid UTF-8; bytes that are not text stay as they are.
std::string lowercased(std::string_view s) {
    // ICU would turn malformed bytes into U+FFFD and so change the string; folding ASCII alone
    // keeps them.
    if (!text::isValidUTF8(s)) return asciiLowercased(s);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool startsWithIgnoringASCIICase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(s[i]) != asciiLower(prefix[i])) return false;
    }
    return true;
}

// "a..b" gives "a" and "b", and an empty text gives no pieces at all. The pieces are views into s,
// so its storage must outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) pieces.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// "1.2.3." gives four pieces, the last one empty, and an empty text gives one empty piece.
// isLocalOrIPHost() needs this to reject addresses with a missing number.
std::vector<std::string_view> splitKeepingEmpty(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        if (end == std::string_view::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

// An optional "+" or "-" and ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> readInt64(std::string_view s) {
    bool negative = false;
    // std::from_chars accepts a leading "-" but not "+", so the sign is taken off here and only a
    // minus is put back.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (!isASCIIDigit(c)) return std::nullopt;
    }
    // Parse with the sign so that INT64_MIN is in range.
    std::string withSign(negative ? 1 : 0, '-');
    withSign += s;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
    // Digits alone can still overflow: "9223372036854775808" is one past the maximum and gives
    // nullopt.
    if (ec != std::errc() || end != withSign.data() + withSign.size()) return std::nullopt;
    return value;
}

// At least two user-perceived characters, each starting with an Alphabetic code point, so
// labels in any script count.
bool isAlphabeticLabel(std::string_view label) {
    if (!text::isValidUTF8(label)) return false;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, label.data(), static_cast<int64_t>(label.size()), &status);
    UBreakIterator* bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    // ICU calls do nothing once status holds a failure, so this check covers both opens above.
    if (U_SUCCESS(status)) ubrk_setUText(bi, ut, &status);
    bool ok = U_SUCCESS(status);
    int characters = 0;
    if (ok) {
        // Boundaries over UTF-8 text are byte offsets, so they index the label directly. The last
        // boundary equals the label's size and starts no character.
        for (int32_t start = ubrk_first(bi); start != UBRK_DONE && start < static_cast<int32_t>(label.size());
             start = ubrk_next(bi)) {
            int32_t i = start;
            UChar32 c;
            // Only the first code point of each character is tested, so combining marks that
            // follow a letter do not disqualify it. U8_NEXT moves i, which is why it works on a
            // copy of start.
            U8_NEXT(reinterpret_cast<const uint8_t*>(label.data()), i, static_cast<int32_t>(label.size()), c);
            if (c < 0 || !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
                ok = false;
                break;
            }
            ++characters;
        }
    }
    ubrk_close(bi);
    utext_close(ut);
    return ok && characters >= 2;
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ): only then is the text before "://" a scheme.
bool isSchemeText(std::string_view s) {
    if (s.empty() || !isASCIIAlpha(s[0])) return false;
    for (char c : s) {
        if (!isASCIIAlpha(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool isInternalSchemeText(std::string_view s) {
    return startsWithIgnoringASCIICase(s, "ostrel://") || startsWithIgnoringASCIICase(s, "chrome://");
}

}  // namespace

bool URLPolicy::looksLikeURL(std::string_view text) {
    std::string_view trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return false;

    // Schemes are case-insensitive: "HTTP://EXAMPLE.COM" is an address.
    for (std::string_view prefix :
         {"http://", "https://", "file://", "ostrel://", "ostrel-extension://", "chrome://"}) {
        if (startsWithIgnoringASCIICase(trimmed, prefix)) return true;
    }
    if (trimmed.find(' ') != std::string_view::npos) return false;
    if (trimmed.starts_with("localhost") || trimmed.starts_with("127.0.0.1")) return true;

    auto colonPieces = splitDroppingEmpty(trimmed, ':');
    std::string_view hostPart = colonPieces.empty() ? std::string_view() : colonPieces.front();

    auto labels = splitDroppingEmpty(hostPart, '.');
    if (labels.size() == 4) {
        bool allNumbers = true;
        for (auto label : labels) allNumbers = allNumbers && readInt64(label).has_value();
        if (allNumbers) return true;
    }
    if (labels.size() >= 2) {
        std::string_view last = labels.back();
        // In "example.com/path" the last label is "com/path"; cutting at the slash leaves "com".
        // "3.14" ends in "14", which is not alphabetic, so it is searched for.
        auto slashPieces = splitDroppingEmpty(last, '/');
        std::string_view finalLabel = slashPieces.empty() ? last : slashPieces.front();
        if (isAlphabeticLabel(finalLabel)) return true;
    }
    return false;
}

bool URLPolicy::isExtensionManagerAddress(std::string_view text) {
    std::string lower = lowercased(trimWhitespaceAndNewlines(text));
    return lower == extensionsURL || lower == chromeExtensionsURL;
}

std::string URLPolicy::normalizeAddress(std::string_view text, SearchEngine searchEngine) {
    std::string_view trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::string(homeURL);
    if (trimmed == homeURL) return std::string(homeURL);
    if (isExtensionManagerAddress(trimmed)) return std::string(extensionsURL);
    for (std::string_view prefix : {"ostrel-extension://", "file://", "http://", "https://"}) {
        if (startsWithIgnoringASCIICase(trimmed, prefix)) return std::string(trimmed);
    }
    // Other internal pages do not exist, and "https://" in front of them would ask the network for
    // a host named after the scheme; they are searched for instead.
    if (looksLikeURL(trimmed) && !isInternalSchemeText(trimmed)) {
        // A local server or a bare IP address rarely speaks TLS: those open over http, as the https
        // upgrade leaves them too.
        std::string typed(trimmed);
        std::string host = rawHost("http://" + typed);
        return (isLocalOrIPHost(host) ? "http://" : "https://") + typed;
    }
    if (auto search = SearchEngines::searchURL(searchEngine, trimmed)) return *search;
    // Reached when searchURL() refuses the text, as it does for invalid UTF-8, so the caller still
    // gets an address.
    return std::string(fallbackSearchPrefix) + percentEncodeComponent(trimmed);
}

std::string URLPolicy::displayAddress(std::string_view address) {
    if (isHomeURL(address) || isBlankURL(address)) return "";
    auto url = Url::parse(address);
    // File addresses and those without a host are shown whole, as host and path would not identify
    // them.
    if (!url || url->isFileURL() || url->host().empty()) return std::string(address);
    std::string path = percentDecodeForDisplay(url->path());
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") path.clear();
    return url->host() + path;
}

std::string URLPolicy::rawHost(std::string_view address) {
    if (isHomeURL(address)) return "";
    size_t sep = address.find("://");
    if (sep != std::string_view::npos && isSchemeText(address.substr(0, sep))) {
        std::string_view rest = address.substr(sep + 3);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        // User information runs to the last "@"; it must never pass for the host.
        if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (authority.empty()) return "";
        std::string_view host;
        size_t close = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
        if (close != std::string_view::npos) {
            host = authority.substr(0, close + 1);  // a bracketed IPv6 literal keeps its colons
        } else {
            host = authority.substr(0, authority.find(':'));
        }
        return lowercased(host);
    }
    auto url = Url::parse(address);
    if (!url) return "";
    return lowercased(url->host());
}

bool URLPolicy::isHomeURL(std::string_view address) { return address.empty() || address == homeURL; }

bool URLPolicy::isBlankURL(std::string_view address) {
    std::string s = lowercased(trimWhitespaceAndNewlines(address));
    // The "#" or "?" is part of the prefix so that a longer name like "about:blankets" does not
    // count as blank.
    return s == aboutBlankURL || s.starts_with("about:blank#") || s.starts_with("about:blank?") || s == aboutSrcdocURL;
}

bool URLPolicy::isLocalOrIPHost(std::string_view host) {
    std::string h = lowercased(trimWhitespaceAndNewlines(host));
    if (h.empty()) return false;
    for (std::string_view name : localHostNames) {
        if (h == name) return true;
    }
    if (h.ends_with(localHostSuffix)) return true;
    // Brackets alone decide; the text between them is not checked to be an IPv6 address.
    if (h.starts_with('[') && h.ends_with(']')) return true;
    auto pieces = splitKeepingEmpty(h, '.');
    if (pieces.size() != 4) return false;
    for (auto piece : pieces) {
        auto value = readInt64(piece);
        if (!value || *value < 0 || *value > 255) return false;
    }
    return true;
}

std::string URLPolicy::upgradeToHTTPSIfPublicHost(std::string_view address) {
    std::string_view trimmed = trimWhitespaceAndNewlines(address);
    if (!startsWithIgnoringASCIICase(trimmed, "http://")) return std::string(trimmed);
    std::string host = rawHost(trimmed);
    if (!host.empty() && !isLocalOrIPHost(host)) return "https://" + std::string(trimmed.substr(7));
    return std::string(trimmed);
}

}  // namespace ostrel
