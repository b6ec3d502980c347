#pragma once
// Settings values that are neither Booleans, numbers nor free text.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

enum class SafeBrowsingLevel { enhanced, standard, disabled };

struct SafeBrowsingLevels {
    static std::string rawValue(SafeBrowsingLevel level);
    static std::string id(SafeBrowsingLevel level) { return rawValue(level); }
    // Exact, case-sensitive; no trimming.
    static std::optional<SafeBrowsingLevel> fromRawValue(std::string_view text);
    static std::string title(SafeBrowsingLevel level);
    static const std::vector<SafeBrowsingLevel>& allCases();
};

enum class SecureDNSProvider { system, google, cloudflare, alidns, dnspod, custom };

struct SecureDNSProviders {
    static std::string rawValue(SecureDNSProvider provider);
    static std::string id(SecureDNSProvider provider) { return rawValue(provider); }
    // Exact, case-sensitive; no trimming.
    static std::optional<SecureDNSProvider> fromRawValue(std::string_view text);
    static std::string displayName(SecureDNSProvider provider);
    static const std::vector<SecureDNSProvider>& allCases();
};

// Encoded as the raw value; decoding throws nlohmann::json::exception for anything else.
void to_json(nlohmann::json& j, const SafeBrowsingLevel& level);
void from_json(const nlohmann::json& j, SafeBrowsingLevel& level);
void to_json(nlohmann::json& j, const SecureDNSProvider& provider);
void from_json(const nlohmann::json& j, SecureDNSProvider& provider);

}  // namespace ostrel
