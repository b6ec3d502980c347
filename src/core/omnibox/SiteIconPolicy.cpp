/*
 * Builds the ordered list of addresses where a page's icon may be, and holds the small rules for
 * caching and for picking pages to look up. candidates checks the page address, then hands any
 * HTML to metadataCandidates, which cuts out link tags, reads their attributes, scores them by
 * declared size and resolves each href. Page-supplied and built-in addresses alike go through
 * resolvedWebURL, so one scheme and host test covers them. The scanners work on byte offsets into
 * views of the caller's text. Nothing is kept between calls, so their order is free.
 */
#include "core/omnibox/SiteIconPolicy.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/Bytes.h"
#include "core/foundation/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <unordered_set>

namespace ostrel {

namespace {

// Page HTML is outside input: it is read with hand scanners over bytes, never with std::regex.

struct CodePoint {
    UChar32 value;
    std::size_t length;  // bytes; an invalid byte reads as U+FFFD of length 1
};

// Needs i < s.size(). The length returned is at least 1 even for bad bytes, so loops that step by
// it end.
CodePoint decodeAt(std::string_view s, std::size_t i) {
    // char may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
    // range tests below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return {b, 1};
    std::size_t need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    if (need == 0 || i + need >= s.size()) return {0xFFFD, 1};
    UChar32 c = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned char t = byte(i + k);
        if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms and surrogates are refused although their bits assemble: E0 80 AF would give
    // 0x2F, which is below 0x800.
    bool overlong = (need == 2 && c < 0x800) || (need == 3 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0xFFFD, 1};
    return {c, need + 1};
}

// The code point that ends right before i, or U+FFFD when the bytes there are not one.
UChar32 decodeBefore(std::string_view s, std::size_t i) {
    // Needs i > 0, which wordBefore checks first.
    std::size_t start = i - 1;
    // Three steps back suffice, since a UTF-8 sequence has at most four bytes.
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back) --start;
    CodePoint cp = decodeAt(s, start);
    // The sequence must end exactly at i. For "a" followed by a stray 0x80, decoding starts at "a"
    // with length 1 and falls short, so the result is U+FFFD.
    return start + cp.length == i ? cp.value : 0xFFFD;
}

// What a regular expression's \w matches.
bool isWordCodePoint(UChar32 c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // The zero-width non-joiner and joiner are format characters, which the property and category
    // tests below would not accept.
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isSpaceCodePoint(UChar32 c) { return u_isUWhiteSpace(c); }

bool wordBefore(std::string_view s, std::size_t i) { return i > 0 && isWordCodePoint(decodeBefore(s, i)); }
bool wordAt(std::string_view s, std::size_t i) { return i < s.size() && isWordCodePoint(decodeAt(s, i).value); }

// Changes A to Z only, so bytes of multi-byte characters stay intact and offsets remain valid
// after lowering.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool matchesIgnoringASCIICase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (asciiLower(text[at + k]) != asciiLower(word[k])) return false;
    }
    return true;
}

std::size_t skipSpaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        CodePoint cp = decodeAt(s, i);
        if (!isSpaceCodePoint(cp.value)) break;
        i += cp.length;
    }
    return i;
}

// Reads `= value` at i (after the name); the value, or nullopt when none follows.
std::optional<std::string> readAssignedValue(std::string_view tag, std::size_t i) {
    i = skipSpaces(tag, i);
    if (i >= tag.size() || tag[i] != '=') return std::nullopt;
    i = skipSpaces(tag, i + 1);
    if (i >= tag.size()) return std::nullopt;
    char quote = tag[i];
    if (quote == '"' || quote == '\'') {
        std::size_t close = tag.find(quote, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Empty quotes give an empty string rather than nullopt, so attribute stops there instead
        // of looking for a later match.
        return std::string(tag.substr(i + 1, close - i - 1));
    }
    std::size_t end = i;
    while (end < tag.size()) {
        char c = tag[end];
        if (c == '"' || c == '\'' || c == '=' || c == '<' || c == '>') break;
        CodePoint cp = decodeAt(tag, end);
        if (isSpaceCodePoint(cp.value)) break;
        end += cp.length;
    }
    // A bare value needs at least one byte; "rel=>" counts as having none.
    if (end == i) return std::nullopt;
    return std::string(tag.substr(i, end - i));
}

// The text of every `<link ...>` tag, in document order: "<link" in any case, a word boundary,
// and everything up to the next ">".
std::vector<std::string_view> linkTags(std::string_view html) {
    // These views point into html, which must outlive them.
    std::vector<std::string_view> tags;
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        // The word test turns away longer names such as "<linked", where a word character follows
        // the fifth byte.
        if (!matchesIgnoringASCIICase(html, lt, "<link") || wordAt(html, lt + 5)) {
            i = lt + 1;
            continue;
        }
        std::size_t gt = html.find('>', lt + 5);
        if (gt == std::string_view::npos) break;  // no later tag can close either
        tags.push_back(html.substr(lt, gt - lt + 1));
        i = gt + 1;
    }
    return tags;
}

// Compares case exactly, so the caller lowers the text first.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
        if (text.find(n) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<int64_t> parseDigits(std::string_view digits) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Fails on overflow as well as on leftover characters, so a number too big for int64_t is
    // dropped, not clamped.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string hostLowercased(std::string_view host) {
    if (!text::isValidUTF8(host)) return asciiLowercased(host);  // keep distinct bytes distinct
    std::string out;
    // The root locale keeps the result, and so the cache file name, the same whatever language the
    // machine uses.
    icu::UnicodeString::fromUTF8(icu::StringPiece(host.data(), static_cast<int32_t>(host.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

std::optional<Url> SiteIconPolicy::webURL(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    std::string scheme = url->lowercasedScheme();
    if (scheme != "https" && scheme != "http") return std::nullopt;
    if (url->host().empty()) return std::nullopt;
    return url;
}

std::optional<Url> SiteIconPolicy::resolvedWebURL(std::string_view reference, const Url& base) {
    std::string_view trimmed = text::trimWhitespaceAndNewlines(reference);
    // A missing href arrives here as "". Resolving an empty reference would yield the page's own
    // address, so it is refused first.
    if (trimmed.empty()) return std::nullopt;
    auto resolved = Url::resolve(trimmed, base);
    if (!resolved) return std::nullopt;
    // The result is checked again because a reference can bring its own scheme: a data: icon may
    // resolve but is rejected here.
    return webURL(resolved->absoluteString());
}

std::vector<Url> SiteIconPolicy::candidates(std::string_view pageURL, const std::optional<std::string>& declaredURL,
                                            const std::optional<std::string>& html) {
    auto page = webURL(pageURL);
    if (!page) return {};
    std::vector<Url> list;
    if (html) list = metadataCandidates(*html, *page);
    if (declaredURL) {
        if (auto declared = resolvedWebURL(*declaredURL, *page)) list.push_back(*declared);
    }
    // The leading slash makes these resolve at the site's root, whatever the page's own path is.
    for (std::string_view path : {"/apple-touch-icon.png", "/apple-touch-icon-precomposed.png", "/favicon.ico"}) {
        if (auto url = resolvedWebURL(path, *page)) list.push_back(*url);
    }
    std::unordered_set<std::string> seen;
    std::vector<Url> unique;
    for (auto& url : list) {
        // The first occurrence wins, so an address both declared in HTML and among the usual paths
        // keeps its earlier place.
        if (seen.insert(url.absoluteString()).second) unique.push_back(std::move(url));
    }
    return unique;
}

std::vector<Url> SiteIconPolicy::metadataCandidates(std::string_view html, const Url& pageURL) {
    struct Ranked {
        Url url;
        int64_t score;
        int64_t order;
    };
    std::vector<Ranked> ranked;
    std::unordered_set<std::string> taken;
    // A tag cut off by the byte limit has lost its ">" and is therefore not returned.
    auto tags = linkTags(html.substr(0, std::min(html.size(), maximumScannedHTMLBytes)));
    for (std::size_t order = 0; order < tags.size(); ++order) {
        std::string_view tag = tags[order];
        if (tag.size() > maximumLinkTagBytes) continue;
        std::string rel = asciiLowercased(attribute("rel", tag));
        std::string type = asciiLowercased(attribute("type", tag));
        if (rel.find("icon") == std::string::npos) continue;
        // A tag without a type is accepted; the type only excludes when it is present and names
        // none of these.
        if (!type.empty() && !containsAny(type, {"png", "icon", "jpeg", "jpg", "webp", "svg"})) continue;
        auto url = resolvedWebURL(attribute("href", tag), pageURL);
        // The address is claimed before scoring, so a repeated href keeps the score and order of
        // its first accepted tag.
        if (!url || !taken.insert(url->absoluteString()).second) continue;
        // Doubling saturates so a silly declared size still ranks first instead of wrapping.
        constexpr int64_t maxScore = std::numeric_limits<int64_t>::max();
        int64_t size = declaredSize(attribute("sizes", tag));
        // Size counts double so that the extra point below only breaks ties: a 180 touch icon
        // scores 361, a plain 180 icon 360, a plain 192 icon 384. The cap is one below the maximum
        // to leave room for that point.
        int64_t score = size > (maxScore - 1) / 2 ? maxScore - 1 : size * 2;
        if (rel.find("apple-touch-icon") != std::string::npos) score += 1;
        ranked.push_back({std::move(*url), score, static_cast<int64_t>(order)});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.order < b.order;
    });
    std::vector<Url> out;
    // The cut comes after sorting, so it drops the lowest ranked, not the last in the page.
    for (std::size_t k = 0; k < ranked.size() && k < maximumMetadataCandidates; ++k) out.push_back(ranked[k].url);
    return out;
}

std::string SiteIconPolicy::attribute(std::string_view name, std::string_view tag) {
    if (name.empty()) return "";
    bool nameStartsWithWord = wordAt(name, 0);
    for (std::size_t i = 0; i + name.size() <= tag.size(); ++i) {
        if (!matchesIgnoringASCIICase(tag, i, name)) continue;
        // For a name starting with a word character, the character before it must not be one:
        // "href" is not found inside "xhref".
        if (wordBefore(tag, i) == nameStartsWithWord) continue;  // no word boundary before the name
        // A name with no readable value does not end the search; a later occurrence may still
        // supply one.
        if (auto value = readAssignedValue(tag, i + name.size())) return *value;
    }
    return "";
}

int64_t SiteIconPolicy::declaredSize(std::string_view sizes) {
    int64_t best = 0;
    std::size_t i = 0;
    while (i < sizes.size()) {
        if (!isDigit(sizes[i])) {
            ++i;
            continue;
        }
        std::size_t a = i;
        while (i < sizes.size() && isDigit(sizes[i])) ++i;
        std::size_t x = i;
        // The digit run is already consumed, so continuing here still moves forward. "any" or a
        // lone "32" adds nothing.
        if (x + 1 >= sizes.size() || (sizes[x] != 'x' && sizes[x] != 'X') || !isDigit(sizes[x + 1])) continue;
        std::size_t b = x + 1;
        i = b;
        while (i < sizes.size() && isDigit(sizes[i])) ++i;
        auto width = parseDigits(sizes.substr(a, x - a));
        auto height = parseDigits(sizes.substr(b, i - b));
        // The shorter side counts: "16x16 180x120" gives 16, then 120, and the result is 120.
        if (width && height) best = std::max(best, std::min(*width, *height));
    }
    return best;
}

std::string SiteIconPolicy::cacheFileName(std::string_view host) {
    std::string lowered = hostLowercased(host);
    if (lowered.empty()) return "";
    // Hashing gives a name of fixed length made of hex digits, so no character of the host reaches
    // the file system.
    return bytes::sha256Hex(lowered) + ".icon";
}

bool SiteIconPolicy::isCacheFresh(double modifiedAt, double now) {
    double age = now - modifiedAt;
    // A modification time in the future gives a negative age and counts as stale, as does an age
    // of exactly cacheTTL.
    return age >= 0 && age < cacheTTL;
}

std::vector<SiteIconRequest> SiteIconPolicy::targets(const std::vector<SiteIconRequest>& requests) {
    std::set<std::string> hosts;
    std::vector<SiteIconRequest> out;
    for (const auto& request : requests) {
        if (request.isPrivate || URLPolicy::isHomeURL(request.url)) continue;
        std::string host = URLPolicy::rawHost(request.url);
        // Private requests were skipped before this insert, so they do not use up their host: a
        // later public request for it still gets through.
        if (host.empty() || !hosts.insert(host).second) continue;
        out.push_back({request.url, false});
    }
    return out;
}

}  // namespace ostrel
