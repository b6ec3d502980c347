#pragma once
// Bookmark files come from other browsers and older systems, not always in UTF-8.
#include <string>
#include <string_view>

namespace ostrel::bookmarkfile {

// The file's bytes as UTF-8 text: a byte-order mark decides first (UTF-8, UTF-16, UTF-32; the mark is
// dropped); else valid UTF-8 is taken as it is; else the charset the file declares in its first
// kilobytes (GBK and GB2312 read as GB18030, their superset); else GB18030. Bytes that do not
// convert become U+FFFD.
std::string decodeToUTF8(std::string_view bytes);

bool isValidUTF8(std::string_view bytes);

// The value of the first "charset=" in the head of an ASCII-compatible file; empty when none.
std::string declaredCharset(std::string_view bytes);

}  // namespace ostrel::bookmarkfile
