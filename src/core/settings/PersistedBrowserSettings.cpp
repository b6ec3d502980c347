/*
 * Converts the settings value to and from a JSON object, one key per field. Decoding runs each key
 * through a small typed reader that leaves the field's default in place when the key is missing or
 * null and throws when the type is wrong. The fields are gathered in a local value that replaces
 * the target only at the end, so a failed decode changes nothing.
 */
#include "core/settings/PersistedBrowserSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

using nlohmann::json;

// The pointer refers into `j` and is valid only while `j` lives unchanged.
const json* present(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// 302 is the library's own id for a type mismatch, so callers that catch json::exception handle
// these failures together with the library's.
[[noreturn]] void fail(const json& value, const char* key, const char* expected) {
    throw json::type_error::create(302, std::string("settings key ") + key + " must be " + expected, &value);
}

void readBool(const json& j, const char* key, bool& out) {
    if (const json* v = present(j, key)) {
        if (!v->is_boolean()) fail(*v, key, "a boolean");
        out = v->get<bool>();
    }
}

// nlohmann would quietly convert Booleans and fractions into integers; the file must hold whole numbers.
int64_t wholeNumber(const json& v, const char* key) {
    // is_number_integer() is also true for unsigned values, so they are excluded here and
    // range-checked below; get<int64_t>() would turn 2^63 into a negative number.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(v, key, "a 64-bit integer");
        return static_cast<int64_t>(u);
    }
    // A float passes only when it is whole: 4.0 gives 4, while 4.5 falls through to the failure
    // below.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    fail(v, key, "a 64-bit integer");
}

template <typename Enum>
void readEnum(const json& j, const char* key, Enum& out) {
    if (const json* v = present(j, key)) {
        if (!v->is_string()) fail(*v, key, "a string");
        out = v->get<Enum>();
    }
}

}  // namespace

// The parameter is 64 bits wide so that clamping comes before narrowing: 4294967297 gives 8, where
// an int cast first would have wrapped it to 1.
int PersistedBrowserSettings::clampBudget(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, kMinLiveWebViewBudget, kMaxLiveWebViewBudget));
}

// Key names must match those in from_json exactly, since a mismatch raises no error there and the
// field just reads as its default.
void to_json(nlohmann::json& j, const PersistedBrowserSettings& s) {
    j = nlohmann::json::object();
    j["searchEngine"] = s.searchEngine;
    j["quickSitesEnabled"] = s.quickSitesEnabled;
    j["liveWebViewBudget"] = s.liveWebViewBudget;
    j["tabHibernationEnabled"] = s.tabHibernationEnabled;
    j["adBlockEnabled"] = s.adBlockEnabled;
    j["cosmeticCleanupEnabled"] = s.cosmeticCleanupEnabled;
    j["restoreSessionOnLaunch"] = s.restoreSessionOnLaunch;
    j["safeBrowsingLevel"] = s.safeBrowsingLevel;
    j["alwaysUseSecureConnections"] = s.alwaysUseSecureConnections;
    j["leakedPasswordDetectionEnabled"] = s.leakedPasswordDetectionEnabled;
    j["secureDNSEnabled"] = s.secureDNSEnabled;
    j["secureDNSProvider"] = s.secureDNSProvider;
    j["customSecureDNSURL"] = s.customSecureDNSURL;
    j["javascriptJITOptimizationEnabled"] = s.javascriptJITOptimizationEnabled;
    j["updatedAt"] = s.updatedAt;
    j["hasPendingLocalChanges"] = s.hasPendingLocalChanges;
}

void from_json(const nlohmann::json& j, PersistedBrowserSettings& s) {
    if (!j.is_object()) throw json::type_error::create(302, "settings must be a JSON object", &j);
    PersistedBrowserSettings out;
    readEnum(j, "searchEngine", out.searchEngine);
    readBool(j, "quickSitesEnabled", out.quickSitesEnabled);
    // A whole number out of range is clamped, not rejected: 0 becomes 1 and 20 becomes 8, but 2.5
    // throws.
    if (const json* v = present(j, "liveWebViewBudget"))
        out.liveWebViewBudget = PersistedBrowserSettings::clampBudget(wholeNumber(*v, "liveWebViewBudget"));
    readBool(j, "tabHibernationEnabled", out.tabHibernationEnabled);
    readBool(j, "adBlockEnabled", out.adBlockEnabled);
    readBool(j, "cosmeticCleanupEnabled", out.cosmeticCleanupEnabled);
    readBool(j, "restoreSessionOnLaunch", out.restoreSessionOnLaunch);
    readEnum(j, "safeBrowsingLevel", out.safeBrowsingLevel);
    readBool(j, "alwaysUseSecureConnections", out.alwaysUseSecureConnections);
    readBool(j, "leakedPasswordDetectionEnabled", out.leakedPasswordDetectionEnabled);
    readBool(j, "secureDNSEnabled", out.secureDNSEnabled);
    readEnum(j, "secureDNSProvider", out.secureDNSProvider);
    if (const json* v = present(j, "customSecureDNSURL")) {
        if (!v->is_string()) fail(*v, "customSecureDNSURL", "a string");
        out.customSecureDNSURL = v->get<std::string>();
    }
    readBool(j, "javascriptJITOptimizationEnabled", out.javascriptJITOptimizationEnabled);
    // Only wholeness and 64-bit range are checked, so a negative stamp is accepted as it is.
    if (const json* v = present(j, "updatedAt")) out.updatedAt = wholeNumber(*v, "updatedAt");
    readBool(j, "hasPendingLocalChanges", out.hasPendingLocalChanges);
    s = std::move(out);
}

}  // namespace ostrel
