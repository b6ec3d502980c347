#pragma once
// String steps on addresses and typed text shared by the omnibox's aggregation, ranking and
// completion. The views returned point into the argument. Characters are Unicode scalars;
// lower-casing is the locale-independent full mapping.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::omniboxtext {

std::string lowercased(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
size_t characterCount(std::string_view text);
// The text without its first n characters (empty when it has no more).
std::string_view droppingCharacters(std::string_view text, size_t n);
// ASCII-only case folding is exact here: no other scalar lower-cases to an ASCII letter of
// "https://", "http://" or "www.".
bool hasPrefixIgnoringASCIICase(std::string_view text, std::string_view lowerPrefix);

// "https", "http" or nullopt.
std::optional<std::string_view> explicitScheme(std::string_view text);
std::string_view stripScheme(std::string_view text);
std::string_view stripWWW(std::string_view text);
// Lower-cased text between the scheme and the first "/", "?" or "#"; nullopt when empty.
std::optional<std::string> extractAuthority(std::string_view text);
bool isRootHostURL(std::string_view text);
// The address without "user:password@" in front of its host.
std::string stripUserInfo(std::string_view address);

// Splits the host at "." (empty pieces dropped); true when it has two labels or more and a label
// after the first starts with the prefix. The host and prefix are lower-case already.
bool hasDotSegmentPrefix(std::string_view host, std::string_view prefix);

}  // namespace ostrel::omniboxtext
