/*
 * Turns plain text into escaped HTML for bookmark export, and raw HTML text back into plain UTF-8
 * for import. Decoding scans for "&", hands each one to decodeReference, and copies the character
 * through when that reports no reference. Named references are found by bisection in a constant
 * table; numeric ones pass through sanitizedCodePoint before appendUTF8 writes them. Tag
 * stripping, length cutting and ASCII case folding are separate byte-level passes, and nothing
 * here keeps state between calls. Tags have to be replaced before decoding, or a decoded "&lt;"
 * would be taken for the start of a tag.
 */
#include "core/library/BookmarkHTMLText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace ostrel::bookmarkhtml {

namespace {

struct NamedEntity {
    std::string_view name;
    char32_t codePoint;
};

// Sorted by name (byte order) for binary search.
constexpr NamedEntity kNamedEntities[] = {
    {"AElig", 0xC6},    {"Aacute", 0xC1},  {"Acirc", 0xC2},    {"Agrave", 0xC0},   {"Alpha", 0x391},
    {"Aring", 0xC5},    {"Atilde", 0xC3},  {"Auml", 0xC4},     {"Beta", 0x392},    {"Ccedil", 0xC7},
    {"Dagger", 0x2021}, {"Delta", 0x394},  {"ETH", 0xD0},      {"Eacute", 0xC9},   {"Ecirc", 0xCA},
    {"Egrave", 0xC8},   {"Euml", 0xCB},    {"Gamma", 0x393},   {"Iacute", 0xCD},   {"Icirc", 0xCE},
    {"Igrave", 0xCC},   {"Iuml", 0xCF},    {"Lambda", 0x39B},  {"Ntilde", 0xD1},   {"OElig", 0x152},
    {"Oacute", 0xD3},   {"Ocirc", 0xD4},   {"Ograve", 0xD2},   {"Omega", 0x3A9},   {"Oslash", 0xD8},
    {"Otilde", 0xD5},   {"Ouml", 0xD6},    {"Phi", 0x3A6},     {"Pi", 0x3A0},      {"Prime", 0x2033},
    {"Psi", 0x3A8},     {"Scaron", 0x160}, {"Sigma", 0x3A3},   {"THORN", 0xDE},    {"Theta", 0x398},
    {"Uacute", 0xDA},   {"Ucirc", 0xDB},   {"Ugrave", 0xD9},   {"Uuml", 0xDC},     {"Yacute", 0xDD},
    {"Yuml", 0x178},    {"aacute", 0xE1},  {"acirc", 0xE2},    {"acute", 0xB4},    {"aelig", 0xE6},
    {"agrave", 0xE0},   {"alpha", 0x3B1},  {"amp", 0x26},      {"apos", 0x27},     {"aring", 0xE5},
    {"atilde", 0xE3},   {"auml", 0xE4},    {"bdquo", 0x201E},  {"beta", 0x3B2},    {"brvbar", 0xA6},
    {"bull", 0x2022},   {"ccedil", 0xE7},  {"cedil", 0xB8},    {"cent", 0xA2},     {"circ", 0x2C6},
    {"copy", 0xA9},     {"curren", 0xA4},  {"dagger", 0x2020}, {"darr", 0x2193},   {"deg", 0xB0},
    {"delta", 0x3B4},   {"divide", 0xF7},  {"eacute", 0xE9},   {"ecirc", 0xEA},    {"egrave", 0xE8},
    {"emsp", 0x2003},   {"ensp", 0x2002},  {"epsilon", 0x3B5}, {"eth", 0xF0},      {"euml", 0xEB},
    {"euro", 0x20AC},   {"frac12", 0xBD},  {"frac14", 0xBC},   {"frac34", 0xBE},   {"gamma", 0x3B3},
    {"ge", 0x2265},     {"gt", 0x3E},      {"harr", 0x2194},   {"hearts", 0x2665}, {"hellip", 0x2026},
    {"iacute", 0xED},   {"icirc", 0xEE},   {"iexcl", 0xA1},    {"igrave", 0xEC},   {"infin", 0x221E},
    {"iquest", 0xBF},   {"iuml", 0xEF},    {"lambda", 0x3BB},  {"laquo", 0xAB},    {"larr", 0x2190},
    {"ldquo", 0x201C},  {"le", 0x2264},    {"lrm", 0x200E},    {"lsaquo", 0x2039}, {"lsquo", 0x2018},
    {"lt", 0x3C},       {"macr", 0xAF},    {"mdash", 0x2014},  {"micro", 0xB5},    {"middot", 0xB7},
    {"minus", 0x2212},  {"mu", 0x3BC},     {"nbsp", 0xA0},     {"ndash", 0x2013},  {"ne", 0x2260},
    {"not", 0xAC},      {"ntilde", 0xF1},  {"oacute", 0xF3},   {"ocirc", 0xF4},    {"oelig", 0x153},
    {"ograve", 0xF2},   {"oline", 0x203E}, {"omega", 0x3C9},   {"ordf", 0xAA},     {"ordm", 0xBA},
    {"oslash", 0xF8},   {"otilde", 0xF5},  {"ouml", 0xF6},     {"para", 0xB6},     {"permil", 0x2030},
    {"phi", 0x3C6},     {"pi", 0x3C0},     {"plusmn", 0xB1},   {"pound", 0xA3},    {"prime", 0x2032},
    {"psi", 0x3C8},     {"quot", 0x22},    {"raquo", 0xBB},    {"rarr", 0x2192},   {"rdquo", 0x201D},
    {"reg", 0xAE},      {"rlm", 0x200F},   {"rsaquo", 0x203A}, {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"scaron", 0x161},  {"sect", 0xA7},    {"shy", 0xAD},      {"sigma", 0x3C3},   {"sup1", 0xB9},
    {"sup2", 0xB2},     {"sup3", 0xB3},    {"szlig", 0xDF},    {"theta", 0x3B8},   {"thinsp", 0x2009},
    {"thorn", 0xFE},    {"tilde", 0x2DC},  {"times", 0xD7},    {"trade", 0x2122},  {"uacute", 0xFA},
    {"uarr", 0x2191},   {"ucirc", 0xFB},   {"ugrave", 0xF9},   {"uml", 0xA8},      {"uuml", 0xFC},
    {"yacute", 0xFD},   {"yen", 0xA5},     {"yuml", 0xFF},     {"zwj", 0x200D},    {"zwnj", 0x200C},
};

// Runs at compile time. The strict comparison rejects duplicates as well as misplaced names. In
// byte order capitals come before small letters, so "Yuml" precedes "aacute".
constexpr bool entitiesAreSorted() {
    for (size_t i = 1; i < std::size(kNamedEntities); ++i)
        if (!(kNamedEntities[i - 1].name < kNamedEntities[i].name)) return false;
    return true;
}
static_assert(entitiesAreSorted(), "the entity table is searched by bisection");

// What browsers make of references to the C1 controls 0x80..0x9F (the Windows-1252 characters).
constexpr char32_t kWindows1252[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                       0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};

// Bounds the scan after an "&", so a long run of letters is given up after 32 characters. The
// names in the table are all shorter.
constexpr size_t kMaxEntityNameLength = 32;
// Sixteen hexadecimal digits fill 64 bits exactly, so the uint64_t value cannot overflow before
// decodeReference stops accumulating.
constexpr size_t kMaxNumericDigits = 16;

bool isASCIIAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The -1 for any other character is also what ends the digit loop in decodeReference.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a valid code point, as sanitizedCodePoint and the entity table supply; surrogates and
// values above 0x10FFFF are not checked here. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits 0x29 give 0xA9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Zero, surrogates and values past the end of Unicode cannot stand as characters, so they become
// U+FFFD. The C1 range goes through the table: "&#146;" is 0x92, index 18, which yields U+2019.
char32_t sanitizedCodePoint(uint64_t value) {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
    return static_cast<char32_t>(value);
}

// Decodes the reference starting at text[i] == '&'; returns the characters consumed (0: none).
size_t decodeReference(std::string_view text, size_t i, std::string& out) {
    // Nothing is appended to out on a path that returns 0, so the caller can then copy the "&"
    // itself. For "&#x41;" at i = 0 the digits start at 3, the loop stops at 5 on the ";", "A" is
    // appended and 6 is returned.
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
        ++j;
        bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
        if (hex) ++j;
        const size_t digitsStart = j;
        uint64_t value = 0;
        while (j < text.size()) {
            int d = hex ? hexValue(text[j]) : (text[j] >= '0' && text[j] <= '9' ? text[j] - '0' : -1);
            if (d < 0) break;
            // Past 16 digits the value is out of range anyway; keep reading digits but stop growing.
            if (j - digitsStart < kMaxNumericDigits) value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
            else value = 0x110000;
            ++j;
        }
        // Without digits, as in "&#;" or "&#x;", the text stays as written.
        if (j == digitsStart) return 0;
        if (j < text.size() && text[j] == ';') ++j;
        appendUTF8(out, sanitizedCodePoint(value));
        return j - i;
    }
    while (j < text.size() && j - (i + 1) < kMaxEntityNameLength && isASCIIAlnum(text[j])) ++j;
    // Names need their ";", so a query such as "?a=1&copy=2" in an address keeps its "&copy".
    if (j == i + 1 || j >= text.size() || text[j] != ';') return 0;
    std::string_view name = text.substr(i + 1, j - (i + 1));
    // The search is case-sensitive, since "Dagger" and "dagger" are different characters.
    // lower_bound gives only the first name not less than the wanted one, hence the equality test
    // after it.
    auto it = std::lower_bound(std::begin(kNamedEntities), std::end(kNamedEntities), name,
                               [](const NamedEntity& e, std::string_view n) { return e.name < n; });
    if (it == std::end(kNamedEntities) || it->name != name) return 0;
    appendUTF8(out, it->codePoint);
    // Counts the "&" and the ";": for "&amp;" at i = 0, j is 4 and the result is 5.
    return j + 1 - i;
}

}  // namespace

// Each source character is looked at once, so the "&" of an entity just written is not escaped
// again. Bytes of multi-byte UTF-8 characters match no case and pass through.
std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string decodeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            size_t used = decodeReference(text, i, out);
            // The decoded character is already in out; stepping past the whole reference keeps it
            // from being scanned again.
            if (used > 0) {
                i += used;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string replaceTagsWithSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            size_t close = text.find('>', i + 1);
            // A "<" with no ">" after it, and the pair "<>", are kept as literal text. The space
            // keeps words apart: "one<br>two" becomes "one two".
            if (close != std::string_view::npos && close > i + 1) {
                out += ' ';
                i = close + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string truncateUTF8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[end] is readable because the text is longer than maxBytes. With the bytes 61 C3 A9 and
    // a limit of 2, text[2] is a continuation byte, so end drops to 1 and only "a" remains.
    size_t end = maxBytes;
    // Step back over continuation bytes so no character is cut in half.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A-Z, so they survive unchanged whatever the
    // locale.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Folds both sides on the fly instead of building lowercased copies; bytes other than ASCII
// letters must match exactly.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace ostrel::bookmarkhtml
