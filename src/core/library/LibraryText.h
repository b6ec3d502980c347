#pragma once
// Text handling shared by the library rules: trimming of white space and line breaks,
// locale-independent full case mapping, the first user-perceived character, canonical equality and
// the user-locale case-insensitive order used by the bookmark sorts.
#include <string>
#include <string_view>

namespace ostrel::librarytext {

// Removes Unicode Zs, U+0009, U+000A..U+000D, U+0085, U+2028 and U+2029 from both ends.
std::string trim(std::string_view text);
bool isBlank(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// The first extended grapheme cluster; "" for the empty text.
std::string firstCharacter(std::string_view text);
// Equal after canonical (NFC) normalisation.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Negative, zero or positive; case-insensitive, in the user's current locale.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace ostrel::librarytext
