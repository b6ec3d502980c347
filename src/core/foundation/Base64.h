#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base64 {
// Standard alphabet with "=" padding, no line breaks.
std::string encode(const std::vector<uint8_t>& bytes);
std::string encode(std::string_view bytes);
// nullopt for text that is not valid padded Base64.
std::optional<std::vector<uint8_t>> decode(std::string_view text);
}  // namespace ostrel::base64
