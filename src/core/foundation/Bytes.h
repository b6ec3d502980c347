#pragma once
// Digests and random bytes, spelled in hex where they become names and tokens.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::bytes {

// Lower-case hex, two digits per byte.
std::string hex(std::span<const uint8_t> data);

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
namespace detail {
// With useCpuInstructions false, the portable rounds even where the processor has its own.
Sha256Digest sha256(std::string_view data, bool useCpuInstructions);
}

// From the kernel's random source, as good for tokens and ids as it gets.
void fillRandom(std::span<uint8_t> out);
// Lower-case hex of that many random bytes.
std::string randomHex(size_t count);

}  // namespace ostrel::bytes
