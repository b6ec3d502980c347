#pragma once
// One cookie as the engine's cookie store holds it, independent of the engine's own type.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

enum class CookieSameSitePolicy { none, lax, strict };

std::string toString(CookieSameSitePolicy policy);  // "none", "lax", "strict"
std::optional<CookieSameSitePolicy> cookieSameSitePolicyFromString(const std::string& raw);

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

void to_json(nlohmann::json& j, const HTTPCookie& c);
void from_json(const nlohmann::json& j, HTTPCookie& c);

}  // namespace ostrel
