/*
 * Reads and writes the settings in two stored forms, a JSON file and separate preference keys, and
 * decides which one counts when they disagree. File decoding is all or nothing, while preferences
 * are read leniently key by key, with a fallback for each unusable value. Both loaders return
 * nullopt when their form holds nothing usable, and merge() relies on that to tell an absent form
 * from one that holds defaults. It then compares the `updatedAt` stamps, where 0 means never
 * stamped.
 */
#include "core/settings/SettingsStorage.h"

#include "core/foundation/FileIO.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

using nlohmann::json;
using Storage = SettingsStorage;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Casting NaN or an out-of-range double to an integer is undefined behaviour, so those cases are
// settled first. The upper test uses >= 2^63 because the largest int64_t has no exact double;
// -2^63 does, and converts normally.
int64_t truncatedToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return kInt64Max;
    if (d < -9223372036854775808.0) return kInt64Min;
    return static_cast<int64_t>(d);
}

// A stored number as a 64-bit integer (fractions cut off); nullopt for anything that is not a number.
std::optional<int64_t> numberValue(const json& v) {
    // Unsigned values are tested first because is_number_integer() accepts them too; those above
    // the signed maximum saturate instead of wrapping.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        return u > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) return truncatedToInt64(v.get<double>());
    return std::nullopt;
}

// Leading blanks, an optional sign and digits, as a preferences reader takes "5" for 5.
std::optional<int64_t> leadingInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // At least one digit must follow the optional sign, so "", "-" and "abc" give nullopt. Text
    // after the digits is ignored: "12abc" gives 12.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        int digit = s[i] - '0';
        // Tested before multiplying, so the arithmetic itself cannot overflow. Oversized text
        // saturates by sign, and "-9223372036854775808" takes this exit on its last digit, which
        // yields exactly the right minimum.
        if (value > (kInt64Max - digit) / 10) return negative ? kInt64Min : kInt64Max;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// An integer preference: numbers, Booleans and numeric text count; anything else reads as 0.
int64_t integerValue(const std::optional<json>& v) {
    if (!v) return 0;
    if (auto n = numberValue(*v)) return *n;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return leadingInteger(v->get_ref<const std::string&>()).value_or(0);
    return 0;
}

// A Boolean preference that is present: true, a non-zero number, or the text "true"/"yes" or a non-zero
// integer; anything else is false.
bool boolValue(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    // numberValue() cuts 0.5 down to 0, so the raw double is checked as well and 0.5 still counts
    // as true.
    if (auto n = numberValue(v)) return *n != 0 || (v.is_number_float() && v.get<double>() != 0.0);
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        std::string lower;
        // Blanks are dropped wherever they stand, so " Yes " matches "yes". The numeric test below
        // works on the original text instead.
        for (char c : s)
            if (!std::isspace(static_cast<unsigned char>(c)))
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "true" || lower == "yes") return true;
        return leadingInteger(s).value_or(0) != 0;
    }
    return false;
}

// `missing` applies only to an absent key. A value that is present but unusable, such as a JSON
// null or an array, reads as false even where the default is true.
bool boolOr(const PreferencesDomain& d, const char* key, bool missing) {
    auto v = d.value(key);
    return v ? boolValue(*v) : missing;
}

std::optional<std::string> textValue(const PreferencesDomain& d, const char* key) {
    auto v = d.value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

// loadDefaultsSnapshot() uses this list to decide whether the domain holds any settings at all, so
// a key left out here would go unnoticed if it were the only one stored.
const std::vector<std::string>& SettingsStorage::preferenceKeys() {
    static const std::vector<std::string> keys{
        kSearchEngineKey,
        kLiveWebViewBudgetKey,
        kAdBlockEnabledKey,
        kCosmeticCleanupEnabledKey,
        kQuickSitesEnabledKey,
        kRestoreSessionOnLaunchKey,
        kTabHibernationEnabledKey,
        kSafeBrowsingLevelKey,
        kAlwaysUseSecureConnectionsKey,
        kLeakedPasswordDetectionEnabledKey,
        kSecureDNSEnabledKey,
        kSecureDNSProviderKey,
        kCustomSecureDNSURLKey,
        kJavascriptJITOptimizationEnabledKey,
        kSettingsUpdatedAtKey,
        kSettingsHasPendingLocalChangesKey,
    };
    return keys;
}

// An empty folder path means no settings file. Otherwise the call also has a side effect: it asks
// for the folder to be created with private permissions.
std::optional<std::filesystem::path> SettingsStorage::defaultFileLocation(
    const std::filesystem::path& applicationFolder) {
    if (applicationFolder.empty()) return std::nullopt;
    fileio::ensureDirectory(applicationFolder, fileio::kPrivateDirectoryMode);
    return applicationFolder / kFileName;
}

std::optional<PersistedBrowserSettings> SettingsStorage::decodeFile(std::string_view bytes) {
    auto parsed = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed JSON comes back as a discarded value. The conversion below
    // can still throw, and a single field of the wrong type then rejects the whole file.
    if (parsed.is_discarded()) return std::nullopt;
    try {
        return parsed.get<PersistedBrowserSettings>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<PersistedBrowserSettings> SettingsStorage::loadFileSnapshot(
    const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    auto read = fileio::readFileAtMost(*file, kMaxFileBytes);
    // Any status other than a completed read, a missing file included, counts as having no file
    // snapshot.
    if (read.status != fileio::BoundedRead::Status::read) return std::nullopt;
    return decodeFile(read.bytes);
}

// dump() throws on text that is not valid UTF-8, which the free-text DNS address could contain;
// the caller then gets nullopt instead of partial output.
std::optional<std::string> SettingsStorage::encodeFile(const PersistedBrowserSettings& settings) {
    try {
        return json(settings).dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<PersistedBrowserSettings> SettingsStorage::loadDefaultsSnapshot(const PreferencesDomain& d) {
    const auto& keys = preferenceKeys();
    // One stored key is enough to continue, and the absent ones take their defaults. With none
    // stored, nullopt keeps an untouched domain from looking like a deliberate choice of defaults.
    if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return d.contains(k); }))
        return std::nullopt;

    PersistedBrowserSettings s;
    auto engine = textValue(d, kSearchEngineKey);
    s.searchEngine = engine ? SearchEngines::from(*engine).value_or(SearchEngine::bing) : SearchEngine::bing;

    // Missing or unreadable budgets arrive as 0, so zero and below take the default of 4 instead
    // of clamping to 1 as the file decoder does. "6" gives 6 and 12 gives 8.
    int64_t budget = integerValue(d.value(kLiveWebViewBudgetKey));
    s.liveWebViewBudget = budget <= 0 ? PersistedBrowserSettings::kDefaultLiveWebViewBudget
                                      : PersistedBrowserSettings::clampBudget(budget);

    s.adBlockEnabled = boolOr(d, kAdBlockEnabledKey, true);
    s.cosmeticCleanupEnabled = boolOr(d, kCosmeticCleanupEnabledKey, true);
    s.quickSitesEnabled = boolOr(d, kQuickSitesEnabledKey, true);
    s.restoreSessionOnLaunch = boolOr(d, kRestoreSessionOnLaunchKey, true);
    s.tabHibernationEnabled = boolOr(d, kTabHibernationEnabledKey, false);

    auto level = textValue(d, kSafeBrowsingLevelKey);
    s.safeBrowsingLevel = level ? SafeBrowsingLevels::fromRawValue(*level).value_or(SafeBrowsingLevel::standard)
                                : SafeBrowsingLevel::standard;

    s.alwaysUseSecureConnections = boolOr(d, kAlwaysUseSecureConnectionsKey, false);
    s.leakedPasswordDetectionEnabled = boolOr(d, kLeakedPasswordDetectionEnabledKey, true);
    s.secureDNSEnabled = boolOr(d, kSecureDNSEnabledKey, true);

    auto provider = textValue(d, kSecureDNSProviderKey);
    s.secureDNSProvider = provider ? SecureDNSProviders::fromRawValue(*provider).value_or(SecureDNSProvider::system)
                                   : SecureDNSProvider::system;

    s.customSecureDNSURL = textValue(d, kCustomSecureDNSURLKey).value_or("");
    s.javascriptJITOptimizationEnabled = boolOr(d, kJavascriptJITOptimizationEnabledKey, true);

    // Only real numbers count as a stamp. Numeric text reads as 0, which merge() treats as
    // unstamped.
    auto stamp = d.value(kSettingsUpdatedAtKey);
    s.updatedAt = stamp ? numberValue(*stamp).value_or(0) : 0;
    s.hasPendingLocalChanges = boolOr(d, kSettingsHasPendingLocalChangesKey, false);
    return s;
}

// Enumerations are stored as their raw text, the form loadDefaultsSnapshot() looks up. Defaults
// are written too, so afterwards the domain always yields a snapshot.
void SettingsStorage::writeDefaults(PreferencesDomain& d, const PersistedBrowserSettings& s) {
    d.set(kSearchEngineKey, SearchEngines::rawValue(s.searchEngine));
    d.set(kQuickSitesEnabledKey, s.quickSitesEnabled);
    d.set(kLiveWebViewBudgetKey, s.liveWebViewBudget);
    d.set(kTabHibernationEnabledKey, s.tabHibernationEnabled);
    d.set(kAdBlockEnabledKey, s.adBlockEnabled);
    d.set(kCosmeticCleanupEnabledKey, s.cosmeticCleanupEnabled);
    d.set(kRestoreSessionOnLaunchKey, s.restoreSessionOnLaunch);
    d.set(kSafeBrowsingLevelKey, SafeBrowsingLevels::rawValue(s.safeBrowsingLevel));
    d.set(kAlwaysUseSecureConnectionsKey, s.alwaysUseSecureConnections);
    d.set(kLeakedPasswordDetectionEnabledKey, s.leakedPasswordDetectionEnabled);
    d.set(kSecureDNSEnabledKey, s.secureDNSEnabled);
    d.set(kSecureDNSProviderKey, SecureDNSProviders::rawValue(s.secureDNSProvider));
    d.set(kCustomSecureDNSURLKey, s.customSecureDNSURL);
    d.set(kJavascriptJITOptimizationEnabledKey, s.javascriptJITOptimizationEnabled);
    d.set(kSettingsUpdatedAtKey, s.updatedAt);
    d.set(kSettingsHasPendingLocalChangesKey, s.hasPendingLocalChanges);
}

SettingsStorage::MergeResult SettingsStorage::merge(const std::optional<PersistedBrowserSettings>& file,
                                                    const std::optional<PersistedBrowserSettings>& preferences,
                                                    bool persistsAutomatically, int64_t nowMillis) {
    if (file && preferences) {
        // The higher stamp wins: file 200 against preferences 150 returns the file. On equal
        // non-zero stamps the next line favours the preferences.
        if (preferences->updatedAt < file->updatedAt) return {*file, true};
        if (preferences->updatedAt != 0) return {*preferences, false};
        if (*preferences == *file) return {*preferences, false};
        // Unstamped preferences that disagree with the file: they were edited outside the model, so they
        // win and become a local change (the file's stamp is at most 0 here, so +1 cannot overflow).
        MergeResult out{*preferences, true};
        // With the file at 0 the result is at least 1 even if the clock reads 0, so these settings
        // do not stay unstamped.
        out.settings.updatedAt = std::max(nowMillis, file->updatedAt + 1);
        out.settings.hasPendingLocalChanges = true;
        return out;
    }
    if (file) return {*file, true};
    if (preferences) {
        // Unstamped preferences with no usable file become a pending local change stamped now, but
        // only for a persisting model; otherwise they are returned untouched with stamp 0.
        if (preferences->updatedAt == 0 && persistsAutomatically) {
            MergeResult out{*preferences, true};
            out.settings.updatedAt = nowMillis;
            out.settings.hasPendingLocalChanges = true;
            return out;
        }
        return {*preferences, persistsAutomatically};
    }
    // With nothing stored, the defaults keep stamp 0 and no pending flag, so a fresh start does
    // not pass for a local change.
    return {PersistedBrowserSettings{}, false};
}

}  // namespace ostrel
