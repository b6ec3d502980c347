#pragma once
// One cookie as the engine's cookie store holds it, independent of the engine's own type.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

enum class CookieSameSitePolicy { none, lax, strict };

struct HTTPCookie {
    std::string name;
    std::string value;
    std::string domain;  // a leading dot marks a domain cookie, as the engine reports it
    std::string path = "/";
    std::optional<double> expires;  // seconds since 1970; nullopt: a session cookie
    bool secure = false;
    bool httpOnly = false;
    CookieSameSitePolicy sameSite = CookieSameSitePolicy::none;

    bool isSessionOnly() const { return !expires.has_value(); }
    // A session cookie never expires by date; it ends with the browsing session.
    bool isExpired(double nowSince1970) const { return expires && *expires <= nowSince1970; }

    bool operator==(const HTTPCookie&) const = default;
};

inline std::string toString(CookieSameSitePolicy policy) {
    switch (policy) {
        case CookieSameSitePolicy::lax: return "lax";
        case CookieSameSitePolicy::strict: return "strict";
        case CookieSameSitePolicy::none: break;
    }
    return "none";
}

inline std::optional<CookieSameSitePolicy> cookieSameSitePolicyFromString(const std::string& raw) {
    if (raw == "none") return CookieSameSitePolicy::none;
    if (raw == "lax") return CookieSameSitePolicy::lax;
    if (raw == "strict") return CookieSameSitePolicy::strict;
    return std::nullopt;
}

inline void to_json(nlohmann::json& j, const HTTPCookie& c) {
    j = nlohmann::json{{"name", c.name},
                       {"value", c.value},
                       {"domain", c.domain},
                       {"path", c.path},
                       {"secure", c.secure},
                       {"httpOnly", c.httpOnly},
                       {"sameSite", toString(c.sameSite)}};
    if (c.expires) j["expires"] = *c.expires;
}

inline void from_json(const nlohmann::json& j, HTTPCookie& c) {
    c = HTTPCookie{};
    j.at("name").get_to(c.name);
    j.at("value").get_to(c.value);
    j.at("domain").get_to(c.domain);
    if (j.contains("path")) j.at("path").get_to(c.path);
    if (auto it = j.find("expires"); it != j.end() && it->is_number()) c.expires = it->get<double>();
    if (j.contains("secure")) j.at("secure").get_to(c.secure);
    if (j.contains("httpOnly")) j.at("httpOnly").get_to(c.httpOnly);
    if (auto it = j.find("sameSite"); it != j.end() && it->is_string()) {
        c.sameSite = cookieSameSitePolicyFromString(it->get<std::string>()).value_or(CookieSameSitePolicy::none);
    }
}

}  // namespace ostrel
