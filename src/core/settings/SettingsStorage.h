#pragma once
// The two stored forms of the settings (the preference keys and settings.json) and the rule that picks
// between them when the model starts. The model owns the write queue; these are the readers, the
// writers' encodings and the merge.
#include "core/settings/PersistedBrowserSettings.h"
#include "core/settings/PreferencesDomain.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct SettingsStorage {
    static constexpr const char* kFileName = "settings.json";
    // One small record; a larger file is not ours and is not read.
    static constexpr uint64_t kMaxFileBytes = 1ull << 20;

    static constexpr const char* kSearchEngineKey = "OstrelBrowser_SearchEngine";
    static constexpr const char* kLiveWebViewBudgetKey = "OstrelBrowser_LiveWebViewBudget";
    static constexpr const char* kAdBlockEnabledKey = "OstrelBrowser_AdBlockEnabled";
    static constexpr const char* kCosmeticCleanupEnabledKey = "OstrelBrowser_CosmeticCleanupEnabled";
    static constexpr const char* kQuickSitesEnabledKey = "OstrelBrowser_QuickSitesEnabled";
    static constexpr const char* kRestoreSessionOnLaunchKey = "OstrelBrowser_RestoreSessionOnLaunch";
    static constexpr const char* kTabHibernationEnabledKey = "OstrelBrowser_TabHibernationEnabled";
    static constexpr const char* kSafeBrowsingLevelKey = "OstrelBrowser_SafeBrowsingLevel";
    static constexpr const char* kAlwaysUseSecureConnectionsKey = "OstrelBrowser_AlwaysUseSecureConnections";
    static constexpr const char* kLeakedPasswordDetectionEnabledKey = "OstrelBrowser_LeakedPasswordDetectionEnabled";
    static constexpr const char* kSecureDNSEnabledKey = "OstrelBrowser_SecureDNSEnabled";
    static constexpr const char* kSecureDNSProviderKey = "OstrelBrowser_SecureDNSProvider";
    static constexpr const char* kCustomSecureDNSURLKey = "OstrelBrowser_CustomSecureDNSURL";
    static constexpr const char* kJavascriptJITOptimizationEnabledKey =
        "OstrelBrowser_JavascriptJITOptimizationEnabled";
    static constexpr const char* kSettingsUpdatedAtKey = "OstrelBrowser_SettingsUpdatedAt";
    static constexpr const char* kSettingsHasPendingLocalChangesKey = "OstrelBrowser_SettingsHasPendingLocalChanges";

    // The sixteen preference keys, in the order the reader looks for them.
    static const std::vector<std::string>& preferenceKeys();

    // <application folder>/settings.json, creating the folder (0700) when missing; a failure to create
    // it is ignored (the write fails later). nullopt when the folder is unknown (empty).
    static std::optional<std::filesystem::path> defaultFileLocation(const std::filesystem::path& applicationFolder);

    // nullopt when there is no location, the file cannot be read, is larger than kMaxFileBytes or does
    // not decode as a whole.
    static std::optional<PersistedBrowserSettings> loadFileSnapshot(const std::optional<std::filesystem::path>& file);
    static std::optional<PersistedBrowserSettings> decodeFile(std::string_view bytes);
    // Compact JSON; nullopt when the record cannot be encoded (text that is not UTF-8).
    static std::optional<std::string> encodeFile(const PersistedBrowserSettings& settings);

    // nullopt when none of the sixteen keys is present; otherwise each field by its own lenient rule,
    // so one bad value only costs its own field.
    static std::optional<PersistedBrowserSettings> loadDefaultsSnapshot(const PreferencesDomain& domain);
    static void writeDefaults(PreferencesDomain& domain, const PersistedBrowserSettings& settings);

    struct MergeResult {
        PersistedBrowserSettings settings;
        bool saveAfterwards = false;
        bool operator==(const MergeResult&) const = default;
    };
    // Picks between the file (F) and the preferences (P): the preferences win unless the file is
    // strictly newer; unstamped preferences that disagree with the file get a fresh stamp.
    static MergeResult merge(const std::optional<PersistedBrowserSettings>& file,
                             const std::optional<PersistedBrowserSettings>& preferences, bool persistsAutomatically,
                             int64_t nowMillis);
};

}  // namespace ostrel
