/*
 * Splits URI text into parts with Boost.URL, resolves references against a base and converts
 * percent escapes. Url::parse does the splitting for parseAbsolute and resolve too, so each Url
 * comes from the same rules. The parts are copies owned by the Url, next to the full text that
 * equality compares. Host, user and password are stored decoded, while path, query and fragment
 * stay encoded until a caller decodes them.
 */
#include "core/foundation/Url.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

namespace ostrel {

namespace {}

std::optional<Url> Url::parse(std::string_view text) {
    auto r = boost::urls::parse_uri_reference(text);
    if (!r) return std::nullopt;
    const auto& v = *r;
    Url u;
    u.text_ = std::string(text);
    u.scheme_ = std::string(v.scheme());
    u.hasAuthority_ = v.has_authority();
    if (v.has_authority()) {
        if (v.host_type() == boost::urls::host_type::ipv6) {
            // host_address gives the IPv6 literal without its brackets, so "[::1]" is stored as
            // "::1".
            u.host_ = std::string(v.host_address());
        } else {
            u.host_ = std::string(v.host());
        }
        if (v.has_port() && !v.port().empty()) {
            try {
                u.port_ = std::stoi(std::string(v.port()));
            } catch (...) {
                // Digits that overflow an int make stoi throw, and the whole URL is then refused
                // rather than kept without its port.
                return std::nullopt;
            }
        }
        if (v.has_userinfo()) {
            u.user_ = std::string(v.user());
            u.password_ = std::string(v.password());
        }
    }
    u.path_ = std::string(v.encoded_path());
    // An empty query differs from none: "a?" stores an empty string, "a" leaves nullopt. The
    // fragment works the same way.
    if (v.has_query()) u.query_ = std::string(v.encoded_query());
    if (v.has_fragment()) u.fragment_ = std::string(v.encoded_fragment());
    return u;
}

std::optional<Url> Url::parseAbsolute(std::string_view text) {
    auto u = parse(text);
    if (!u || !u->hasScheme()) return std::nullopt;
    return u;
}

std::optional<Url> Url::resolve(std::string_view reference, const Url& base) {
    // parse_uri demands a scheme, so a relative base fails here, while the reference may be
    // relative.
    auto b = boost::urls::parse_uri(base.absoluteString());
    auto r = boost::urls::parse_uri_reference(reference);
    if (!b || !r) return std::nullopt;
    boost::urls::url dest;
    if (!boost::urls::resolve(*b, *r, dest)) return std::nullopt;
    // Parsing the resolved text again fills every field from the final URL instead of patching the
    // base's parts.
    return parse(dest.buffer());
}

std::string Url::lowercasedScheme() const {
    std::string s = scheme_;
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Trailing slashes are dropped before the last segment is cut out, and decoding comes after the
// cut so that an encoded slash cannot split it. "/a/b%20c/" gives "b c", "/" gives "/", and an
// empty path gives an empty string.
std::string Url::lastPathComponent() const {
    std::string p = path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() && p == "/") return "/";
    return percentDecode(last);
}

bool Url::isFileURL() const { return lowercasedScheme() == "file"; }

std::string Url::deletingLastPathComponent() const {
    auto pathPos = text_.find(path_, scheme_.size());
    if (path_.empty() || pathPos == std::string::npos) return text_;
    std::string p = path_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    return text_.substr(0, pathPos) + folder;
}

std::string percentEncodeComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Three output bytes per input byte is the worst case, when everything is escaped.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // ASCII letters and digits only: the C library's classes follow the locale.
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high four bits come first, so byte 0xC3 becomes "%C3". Multi-byte characters are
            // escaped byte by byte.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {

// Returns -1 for a non-hex character, which callers test before combining two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEncoded(std::string& out, std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
}

// Decides whether a decoded character may replace its escapes on display. Explicit exceptions come
// first, because many of them belong to categories the later test would let through.
bool showsAsItself(UChar32 c) {
    if (c == ' ') return true;  // only trailing spaces stay encoded
    switch (c) {
        case '/':
        case '?':
        case '#':
        case '%':
        case 0x2044:
        case 0x2215:
        case 0x29F8:
        case 0xFF0F:
        case 0x2571:
        case 0x29F6:  // slash look-alikes
        case 0xFF1F:
        case 0xFF03:
        case 0x3002:
        case 0xFF0E:
        case 0xFF61:  // "?", "#" and dot look-alikes
        case 0x115F:
        case 0x1160:
        case 0x3164:
        case 0xFFA0:
        case 0x034F:  // blank fillers
            return false;
        default: break;
    }
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:  // bidirectional overrides, zero-width characters, soft hyphen
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED: return false;
        default:
            // Catches characters whose general category looks harmless: U+FE0F is a nonspacing
            // mark, yet also a variation selector.
            return !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
                   !u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
    }
}

}  // namespace

// Output is for reading, not for parsing again. "%E4%BD%A0" becomes one character, while "%2f"
// stays encoded and comes out as "%2F", since kept escapes are rewritten in upper case.
std::string percentDecodeForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A "%" without two hex digits after it is copied as plain text.
        if (text[i] != '%' || i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            out.push_back(text[i++]);
            continue;
        }
        // A run of escapes decodes as one byte string, so a character spread over several escapes is whole.
        std::string bytes;
        while (i + 2 < text.size() && text[i] == '%' && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 3;
        }
        int32_t at = 0;
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        int32_t length = static_cast<int32_t>(bytes.size());
        while (at < length) {
            int32_t start = at;
            UChar32 c;
            // U8_NEXT moves `at` past the sequence it read and sets c negative when that is
            // ill-formed, so each pass makes progress and `piece` holds exactly the bytes to copy
            // or encode again.
            U8_NEXT(data, at, length, c);
            std::string_view piece(bytes.data() + start, static_cast<size_t>(at - start));
            if (c < 0 || !showsAsItself(c)) {
                appendEncoded(out, piece);
            } else {
                out.append(piece);
            }
        }
    }
    // A space inside reads as one; at the end it would hide that the address goes on.
    size_t kept = out.find_last_not_of(' ');
    // When the output is nothing but spaces, npos means that all of them are trailing.
    size_t trailing = kept == std::string::npos ? out.size() : out.size() - kept - 1;
    if (trailing > 0) {
        // Spaces from escapes and spaces typed literally are treated alike: "a" plus two spaces
        // ends as "a%20%20".
        out.resize(out.size() - trailing);
        for (size_t k = 0; k < trailing; ++k) out += "%20";
    }
    return out;
}

// Makes a single pass, so "%2541" becomes "%41" and is not decoded further. Malformed escapes stay
// as written, "+" is not turned into a space, and the result may hold arbitrary bytes, including
// NUL or invalid UTF-8.
std::string percentDecode(std::string_view text) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int a = hexval(text[i + 1]), b = hexval(text[i + 2]);
            if (a >= 0 && b >= 0) {
                out.push_back(static_cast<char>(a * 16 + b));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace ostrel
