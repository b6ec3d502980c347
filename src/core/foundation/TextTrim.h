#pragma once
// UTF-8 helpers shared by the rules that take typed or stored text.
#include <string_view>

namespace ostrel::text {

// Strips Unicode white space (category Zs and tab) and line breaks (U+000A-U+000D, U+0085,
// U+2028, U+2029) from both ends. Invalid bytes count as content and stop the trim.
std::string_view trimWhitespaceAndNewlines(std::string_view s);

bool isValidUTF8(std::string_view s);

}  // namespace ostrel::text
