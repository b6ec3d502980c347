#pragma once
// Extension ids: 32 letters a-p from the first 16 bytes of a SHA-256 digest, and the built-ins' fixed ids.
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::extensionid {

std::string idFromBytes(std::string_view bytes);
// The 16 bytes themselves (a CRX3 crx_id) spelled in a-p.
std::string idFromRawDigest(std::string_view sixteenBytes);
bool isValid(std::string_view id);
// SHA-256 of the bytes.
std::string sha256(std::string_view bytes);

struct BuiltIn {
    const char* slug;
    const char* id;
};
// In the order they are appended to the registry.
inline constexpr BuiltIn kBuiltIns[] = {
    {"night-mode", "fhgdkgfkhhleogpphimedipjdhilhehj"},   {"video-speed", "kodofggdfcfgncjklddcpdiglmfgpcmi"},
    {"copy-link", "ddphjmoalmeijfnjhmjdngniojmabpnn"},    {"back-to-top", "jbfdfaohcbchijjloekimhoocmndfddi"},
    {"wide-reading", "fkhienkjbdcknjgihbehkopdldkafhoo"},
};
bool isBuiltIn(std::string_view id);

}  // namespace ostrel::extensionid
