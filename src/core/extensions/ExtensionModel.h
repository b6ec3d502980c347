/*
 * Holds the value types that the registry stores and the runtime reads: an installed record owns
 * its manifest and action state by value, so copying a record copies the whole of it. The
 * enumerations travel as text through rawValue and come back through the FromRaw functions as
 * optionals. Equality is defaulted throughout, so a field added to a struct joins the comparison
 * by itself, while saving a new record field needs a change in the registry's encode and decode.
 */
#pragma once
// The extension records: manifest subset, installed-extension record, action state and the enumerations.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

enum class ExtensionSourceKind { builtIn, unpacked, packaged, userScript };
// onClick keeps an extension out of makeUserScripts; its content scripts run just where a click
// has granted the tab.
enum class ExtensionHostAccessMode { onAllSites, onSpecificSites, onClick };
enum class ExtensionRunAt { documentStart, documentEnd, documentIdle };

std::string rawValue(ExtensionSourceKind kind);
std::string displayName(ExtensionSourceKind kind);
// nullopt leaves the choice to the caller: the registry then takes unpacked. Changing a raw
// spelling would make stored records take that fallback.
std::optional<ExtensionSourceKind> sourceKindFromRaw(const std::string& raw);
std::string rawValue(ExtensionHostAccessMode mode);
std::string displayName(ExtensionHostAccessMode mode);
std::string shortLabel(ExtensionHostAccessMode mode);
std::optional<ExtensionHostAccessMode> hostAccessModeFromRaw(const std::string& raw);
inline constexpr ExtensionHostAccessMode kAllHostAccessModes[] = {ExtensionHostAccessMode::onAllSites,
                                                                  ExtensionHostAccessMode::onSpecificSites,
                                                                  ExtensionHostAccessMode::onClick};
std::string rawValue(ExtensionRunAt runAt);
std::optional<ExtensionRunAt> runAtFromRaw(const std::string& raw);

// An entry's position in contentScripts is its identity at run time: the page config lists the
// entries in that order, and each wrapper calls claim and run with the index.
struct ExtensionContentScriptSpec {
    std::vector<std::string> matches;
    std::vector<std::string> excludeMatches;
    std::vector<std::string> includeGlobs;
    std::vector<std::string> excludeGlobs;
    std::vector<std::string> js;
    std::vector<std::string> css;
    ExtensionRunAt runAt = ExtensionRunAt::documentIdle;
    bool allFrames = false;
    bool operator==(const ExtensionContentScriptSpec&) const = default;
};

struct ExtensionActionSpec {
    std::string defaultPopup;
    std::string defaultTitle;
    std::map<std::string, std::string> defaultIcon;  // size -> path ("" for a single path)
    bool operator==(const ExtensionActionSpec&) const = default;
};

struct ExtensionBackgroundSpec {
    nlohmann::json raw;  // kept as given; background pages are not run
    bool operator==(const ExtensionBackgroundSpec&) const = default;
};

// A web_accessible_resources entry: path globs, and the pages allowed to load them (MV2: every page).
struct ExtensionWebAccessibleResource {
    std::vector<std::string> resources;
    std::vector<std::string> matches;  // empty with allPages
    bool allPages = false;
    bool operator==(const ExtensionWebAccessibleResource&) const = default;
};

// The registry saves toJSON() and feeds it back to the manifest parser, so what toJSON writes has
// to parse, or the record is dropped at the next load.
struct ExtensionManifest {
    int manifestVersion = 3;
    std::string name;
    std::string version;
    std::optional<std::string> description;
    std::map<std::string, std::string> icons;
    std::vector<ExtensionContentScriptSpec> contentScripts;
    std::optional<std::string> optionsPage;
    std::optional<ExtensionActionSpec> action;
    std::optional<ExtensionBackgroundSpec> background;
    // May hold host patterns as well as names: tabObject treats an entry with "://" in it, or the
    // all-URLs pattern, as a host permission.
    std::vector<std::string> permissions;
    std::vector<std::string> hostPermissions;
    std::vector<std::string> optionalPermissions;
    std::vector<ExtensionWebAccessibleResource> webAccessibleResources;
    std::optional<std::string> defaultLocale;
    std::optional<std::string> key;

    bool hasPermission(const std::string& permission) const;
    // Chinese one-line descriptions; never empty.
    std::vector<std::string> humanReadablePermissions() const;

    // Under the manifest file's own keys (MV2 actions are written as "action").
    nlohmann::json toJSON() const;
    bool operator==(const ExtensionManifest&) const = default;
};

struct ExtensionActionState {
    std::string titleOverride;
    std::optional<std::string> popupOverride;  // "" = no popup
    std::string defaultBadgeText;
    std::string defaultBadgeColorHex;
    std::map<std::string, std::string> badgeTextByTab;      // in memory only
    std::map<std::string, std::string> badgeColorHexByTab;  // in memory only

    std::string badgeText(const std::optional<std::string>& tabID) const;
    std::string badgeColorHex(const std::optional<std::string>& tabID) const;
    bool operator==(const ExtensionActionState&) const = default;
};

struct InstalledExtension {
    std::string id;
    ExtensionManifest manifest;
    ExtensionSourceKind sourceKind = ExtensionSourceKind::unpacked;
    // The root that file paths in the manifest are resolved against; a stored record with an empty
    // one is refused.
    std::string directoryPath;
    bool isEnabled = true;
    bool isPinnedToToolbar = false;
    bool allowInPrivateBrowsing = false;
    ExtensionHostAccessMode hostAccessMode = ExtensionHostAccessMode::onAllSites;
    std::vector<std::string> customAllowedHosts;
    std::vector<std::string> blockedHosts;
    std::string sfSymbolFallback = "puzzlepiece.extension";
    std::string accentColorHex = "#6366F1";
    ExtensionActionState actionState;
    std::optional<std::string> lastLoadError;
    double installedAt = 0;  // seconds since 2001-01-01
    double updatedAt = 0;

    // triggerExtensionAction passes true for the grant before one exists, to learn whether a click
    // may open the tab to the extension.
    bool canRunOn(const std::string& url, bool isPrivateTab, bool hasActiveTabGrant) const;
    std::string displayTitle() const;
    // A value here makes a toolbar click toggle the popup; nullopt makes it send action.onClicked
    // to the page.
    std::optional<std::string> effectivePopupRelativePath() const;
    std::optional<std::string> popupURL() const;
    bool operator==(const InstalledExtension&) const = default;
};

// The accent colour a new record gets from its id.
std::string accentColorForID(const std::string& id);

// An install or parse failure; what() is the Chinese description shown after "加载失败：".
class ExtensionPackageError : public std::runtime_error {
public:
    explicit ExtensionPackageError(const std::string& description) : std::runtime_error(description) {}
    // Adds the prefix itself, so the text is just the detail; the caller has to throw the returned
    // error.
    static ExtensionPackageError invalidManifest(const std::string& text) {
        return ExtensionPackageError("解析 manifest.json 失败：" + text);
    }
};

}  // namespace ostrel
