#pragma once
// Text helpers of the bookmark file format: escaping for export, entity decoding and tag stripping
// for import.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::bookmarkhtml {

// "&", double quote, "<" and ">" become entities; the apostrophe is left as it is.
std::string escapeHTML(std::string_view text);

// Decodes character references in one pass: named ones ending in ";" (the common HTML set; an unknown
// name stays as written), decimal "&#NN;" and hexadecimal "&#xHH;" (the ";" may be missing). A
// decoded "&amp;lt;" is "&lt;": what a reference produces is never decoded again.
std::string decodeHTML(std::string_view text);

// Every "<" up to the next ">" (with at least one character between) becomes one space.
std::string replaceTagsWithSpace(std::string_view text);

// At most maxBytes, cut at a character boundary of the UTF-8 text.
std::string truncateUTF8(std::string_view text, size_t maxBytes);

// Lower-cases ASCII letters only (tag and attribute names).
std::string asciiLowercased(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

}  // namespace ostrel::bookmarkhtml
