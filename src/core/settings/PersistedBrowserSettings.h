#pragma once
// The value form of the settings model: the fourteen settings, the sync stamp and the pending flag.
// It is what settings.json holds, what the preference keys hold, and what `snapshot()` returns.
#include "core/common/SearchEngine.h"
#include "core/common/SettingsEnums.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace ostrel {

struct PersistedBrowserSettings {
    static constexpr int kMinLiveWebViewBudget = 1;
    static constexpr int kMaxLiveWebViewBudget = 8;
    static constexpr int kDefaultLiveWebViewBudget = 4;

    // The defaults of a fresh model.
    SearchEngine searchEngine = SearchEngine::bing;
    bool quickSitesEnabled = true;
    int liveWebViewBudget = kDefaultLiveWebViewBudget;  // always 1...8 once made through clampBudget
    bool tabHibernationEnabled = false;
    bool adBlockEnabled = true;
    bool cosmeticCleanupEnabled = true;
    bool restoreSessionOnLaunch = true;
    SafeBrowsingLevel safeBrowsingLevel = SafeBrowsingLevel::standard;
    bool alwaysUseSecureConnections = false;
    bool leakedPasswordDetectionEnabled = true;
    bool secureDNSEnabled = true;
    SecureDNSProvider secureDNSProvider = SecureDNSProvider::system;
    std::string customSecureDNSURL;
    bool javascriptJITOptimizationEnabled = true;
    int64_t updatedAt = 0;  // milliseconds since 1970; 0 = never stamped
    bool hasPendingLocalChanges = false;

    // Below 1 gives 1, above 8 gives 8.
    static int clampBudget(int64_t value);

    bool operator==(const PersistedBrowserSettings&) const = default;
};

// The sixteen field names are the keys. Decoding is strict about types: a present key with the wrong
// JSON type, an unknown enumeration string or a number that is not a whole 64-bit value throws
// nlohmann::json::exception; a missing or null key takes the default; the budget is clamped.
void to_json(nlohmann::json& j, const PersistedBrowserSettings& s);
void from_json(const nlohmann::json& j, PersistedBrowserSettings& s);

}  // namespace ostrel
