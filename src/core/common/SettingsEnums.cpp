/*
 * Converts the safe browsing level and the secure DNS provider to and from their stored names, and
 * supplies the Chinese or brand labels shown for them. The two enums follow the same pattern: a
 * switch gives the name, and the reverse lookup tries each entry of allCases() against that
 * switch, so the spelling lives in one place. The JSON functions sit on top of both, writing the
 * name and refusing an unknown one with an exception.
 */
#include "core/common/SettingsEnums.h"

#include <nlohmann/json.hpp>

namespace ostrel {

std::string SafeBrowsingLevels::rawValue(SafeBrowsingLevel level) {
    switch (level) {
        case SafeBrowsingLevel::enhanced: return "enhanced";
        case SafeBrowsingLevel::standard: return "standard";
        case SafeBrowsingLevel::disabled: return "disabled";
    }
    // Only a value outside the enum gets here; rawValue() and title() both treat it as the
    // standard level.
    return "standard";
}

std::string SafeBrowsingLevels::title(SafeBrowsingLevel level) {
    switch (level) {
        case SafeBrowsingLevel::enhanced: return "增强型保护";
        case SafeBrowsingLevel::standard: return "标准保护";
        case SafeBrowsingLevel::disabled: return "不保护（不建议）";
    }
    return "标准保护";
}

// Built on first use and shared afterwards. fromRawValue() searches this list, so a new level must
// be added here as well as to the switches, or its stored name would not decode.
const std::vector<SafeBrowsingLevel>& SafeBrowsingLevels::allCases() {
    static const std::vector<SafeBrowsingLevel> cases{SafeBrowsingLevel::enhanced, SafeBrowsingLevel::standard,
                                                      SafeBrowsingLevel::disabled};
    return cases;
}

std::optional<SafeBrowsingLevel> SafeBrowsingLevels::fromRawValue(std::string_view text) {
    for (SafeBrowsingLevel l : allCases()) {
        if (rawValue(l) == text) return l;
    }
    return std::nullopt;
}

std::string SecureDNSProviders::rawValue(SecureDNSProvider provider) {
    switch (provider) {
        case SecureDNSProvider::system: return "system";
        case SecureDNSProvider::google: return "google";
        case SecureDNSProvider::cloudflare: return "cloudflare";
        case SecureDNSProvider::alidns: return "alidns";
        case SecureDNSProvider::dnspod: return "dnspod";
        case SecureDNSProvider::custom: return "custom";
    }
    // As with the levels, a value outside the enum falls back, here to the system resolver,
    // matching displayName().
    return "system";
}

// For display only: these labels can be reworded freely, whereas changing a rawValue() string
// would make already stored settings fail to decode.
std::string SecureDNSProviders::displayName(SecureDNSProvider provider) {
    switch (provider) {
        case SecureDNSProvider::system: return "操作系统默认设置（若有）";
        case SecureDNSProvider::google: return "Google (Public DNS)";
        case SecureDNSProvider::cloudflare: return "Cloudflare (1.1.1.1)";
        case SecureDNSProvider::alidns: return "阿里公共 DNS (AliDNS)";
        case SecureDNSProvider::dnspod: return "腾讯 DNSPod";
        case SecureDNSProvider::custom: return "自定义提供商";
    }
    return "操作系统默认设置（若有）";
}

const std::vector<SecureDNSProvider>& SecureDNSProviders::allCases() {
    static const std::vector<SecureDNSProvider> cases{SecureDNSProvider::system,     SecureDNSProvider::google,
                                                      SecureDNSProvider::cloudflare, SecureDNSProvider::alidns,
                                                      SecureDNSProvider::dnspod,     SecureDNSProvider::custom};
    return cases;
}

std::optional<SecureDNSProvider> SecureDNSProviders::fromRawValue(std::string_view text) {
    for (SecureDNSProvider p : allCases()) {
        if (rawValue(p) == text) return p;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const SafeBrowsingLevel& level) { j = SafeBrowsingLevels::rawValue(level); }

void from_json(const nlohmann::json& j, SafeBrowsingLevel& level) {
    // The level is assigned only after a successful lookup, so a throw leaves the caller's old
    // value in place.
    auto value = SafeBrowsingLevels::fromRawValue(j.get<std::string>());
    if (!value) throw nlohmann::json::other_error::create(501, "unknown safe browsing level", &j);
    level = *value;
}

void to_json(nlohmann::json& j, const SecureDNSProvider& provider) { j = SecureDNSProviders::rawValue(provider); }

void from_json(const nlohmann::json& j, SecureDNSProvider& provider) {
    // "Google" fails here because the match is case-sensitive and the stored name is "google".
    auto value = SecureDNSProviders::fromRawValue(j.get<std::string>());
    if (!value) throw nlohmann::json::other_error::create(501, "unknown secure DNS provider", &j);
    provider = *value;
}

}  // namespace ostrel
