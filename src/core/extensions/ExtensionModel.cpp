/*
 * Converts the extension enums to raw strings and labels, turns a manifest into permission lines
 * and JSON, and answers what one installed extension may do and show. canRunOn is the gate for
 * running on a page: outright refusals come first, then a granted tab, then the host access mode.
 * A title or popup set in actionState wins over the manifest's, and a tab's own badge wins over
 * the default one. The methods only read their record and return new values.
 */
#include "core/extensions/ExtensionModel.h"

#include "core/extensions/MatchPattern.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"

#include <algorithm>

namespace ostrel {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII text would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Matches the rule's own host and its subdomains. The character before the suffix must be a dot:
// for the rule "evil.com", "a.evil.com" matches and "notevil.com" does not. An empty rule matches
// nothing, not even an empty host.
bool hostIsOrUnder(const std::string& host, const std::string& rule) {
    if (rule.empty()) return false;
    return host == rule ||
           (host.size() > rule.size() && host.compare(host.size() - rule.size(), rule.size(), rule) == 0 &&
            host[host.size() - rule.size() - 1] == '.');
}

std::string trimLower(const std::string& s) { return lower(std::string(text::trimWhitespaceAndNewlines(s))); }

}  // namespace

std::string rawValue(ExtensionSourceKind kind) {
    switch (kind) {
        case ExtensionSourceKind::builtIn: return "built_in";
        case ExtensionSourceKind::unpacked: return "unpacked";
        case ExtensionSourceKind::packaged: return "packaged";
        case ExtensionSourceKind::userScript: return "user_script";
    }
    // Reached only when the value is none of the enumerators, for instance after a cast from an
    // integer.
    return "unpacked";
}

std::string displayName(ExtensionSourceKind kind) {
    switch (kind) {
        case ExtensionSourceKind::builtIn: return "内置精选";
        case ExtensionSourceKind::unpacked: return "开发者目录";
        case ExtensionSourceKind::packaged: return "扩展程序包";
        case ExtensionSourceKind::userScript: return "用户脚本";
    }
    return "";
}

// Compares against rawValue, so both directions share one spelling. A new kind has to join this
// list as well, or its string reads back as none.
std::optional<ExtensionSourceKind> sourceKindFromRaw(const std::string& raw) {
    for (auto k : {ExtensionSourceKind::builtIn, ExtensionSourceKind::unpacked, ExtensionSourceKind::packaged,
                   ExtensionSourceKind::userScript})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

std::string rawValue(ExtensionHostAccessMode mode) {
    switch (mode) {
        case ExtensionHostAccessMode::onAllSites: return "on_all_sites";
        case ExtensionHostAccessMode::onSpecificSites: return "on_specific_sites";
        case ExtensionHostAccessMode::onClick: return "on_click";
    }
    return "on_all_sites";
}

std::string displayName(ExtensionHostAccessMode mode) {
    switch (mode) {
        case ExtensionHostAccessMode::onAllSites: return "在所有匹配的网站上允许";
        case ExtensionHostAccessMode::onSpecificSites: return "仅在指定网站上允许";
        case ExtensionHostAccessMode::onClick: return "点击扩展图标时生效";
    }
    return "";
}

std::string shortLabel(ExtensionHostAccessMode mode) {
    switch (mode) {
        case ExtensionHostAccessMode::onAllSites: return "所有匹配站点";
        case ExtensionHostAccessMode::onSpecificSites: return "指定站点";
        case ExtensionHostAccessMode::onClick: return "点击时生效";
    }
    return "";
}

std::optional<ExtensionHostAccessMode> hostAccessModeFromRaw(const std::string& raw) {
    for (auto m : kAllHostAccessModes)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

std::string rawValue(ExtensionRunAt runAt) {
    switch (runAt) {
        case ExtensionRunAt::documentStart: return "document_start";
        case ExtensionRunAt::documentEnd: return "document_end";
        case ExtensionRunAt::documentIdle: return "document_idle";
    }
    return "document_idle";
}

std::optional<ExtensionRunAt> runAtFromRaw(const std::string& raw) {
    for (auto r : {ExtensionRunAt::documentStart, ExtensionRunAt::documentEnd, ExtensionRunAt::documentIdle})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

bool ExtensionManifest::hasPermission(const std::string& permission) const {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

std::vector<std::string> ExtensionManifest::humanReadablePermissions() const {
    std::vector<std::string> lines;
    // Drops repeated lines and keeps first-seen order, so a host named both in the host
    // permissions and in a script's matches is listed once.
    auto add = [&](const std::string& line) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    };
    std::vector<std::string> hostPatterns = hostPermissions;
    std::vector<std::string> named;
    for (const auto& p : permissions) {
        if (p == "<all_urls>" || p.find("://") != std::string::npos) hostPatterns.push_back(p);
        else named.push_back(p);
    }
    for (const auto& cs : contentScripts) hostPatterns.insert(hostPatterns.end(), cs.matches.begin(), cs.matches.end());
    bool all = false;
    for (const auto& p : hostPatterns) {
        auto parsed = MatchPattern::parse(p);
        if (!parsed) continue;
        // One pattern covering all hosts replaces every per-host line below, since the broad line
        // already includes them.
        if (parsed->matchesAllHosts()) all = true;
    }
    if (all) {
        add("读取和更改您在所有网站上的数据");
    } else {
        for (const auto& p : hostPatterns) {
            auto parsed = MatchPattern::parse(p);
            if (parsed && !parsed->host().empty()) add("读取和更改您在 " + parsed->displayHost() + " 上的数据");
        }
    }
    for (const auto& p : named) {
        if (p == "tabs") add("读取您的标签页地址与标题");
        else if (p == "activeTab") add("在您点击扩展时访问当前标签页");
        else if (p == "storage") add("存储扩展自身的数据");
        else if (p == "contextMenus") add("在右键菜单中添加项目");
        else if (p == "scripting") add("向网页注入脚本与样式");
        else add("使用权限：" + p);
    }
    // Callers get at least one line, so a permission list on screen is not blank.
    if (lines.empty()) lines.push_back("无需特殊系统权限（仅在您调用时运行）");
    return lines;
}

// Members that are unset or empty are left out instead of being written as null or empty lists;
// the manifest version, name and version are written unconditionally.
nlohmann::json ExtensionManifest::toJSON() const {
    nlohmann::json j;
    j["manifest_version"] = manifestVersion;
    j["name"] = name;
    j["version"] = version;
    if (description) j["description"] = *description;
    if (!icons.empty()) j["icons"] = icons;
    if (!contentScripts.empty()) {
        auto arr = nlohmann::json::array();
        for (const auto& cs : contentScripts) {
            nlohmann::json c{{"matches", cs.matches},
                             {"js", cs.js},
                             {"css", cs.css},
                             {"run_at", rawValue(cs.runAt)},
                             {"all_frames", cs.allFrames}};
            if (!cs.excludeMatches.empty()) c["exclude_matches"] = cs.excludeMatches;
            if (!cs.includeGlobs.empty()) c["include_globs"] = cs.includeGlobs;
            if (!cs.excludeGlobs.empty()) c["exclude_globs"] = cs.excludeGlobs;
            arr.push_back(std::move(c));
        }
        j["content_scripts"] = std::move(arr);
    }
    if (optionsPage) j["options_page"] = *optionsPage;
    if (action) {
        // A default-constructed json is null. Starting from an object means an action without any
        // fields is still written as {}, which keeps its presence visible.
        nlohmann::json a = nlohmann::json::object();
        if (!action->defaultPopup.empty()) a["default_popup"] = action->defaultPopup;
        if (!action->defaultTitle.empty()) a["default_title"] = action->defaultTitle;
        if (!action->defaultIcon.empty()) a["default_icon"] = action->defaultIcon;
        j["action"] = std::move(a);
    }
    if (background) j["background"] = background->raw;
    if (!permissions.empty()) j["permissions"] = permissions;
    if (!hostPermissions.empty()) j["host_permissions"] = hostPermissions;
    if (!optionalPermissions.empty()) j["optional_permissions"] = optionalPermissions;
    if (!webAccessibleResources.empty()) {
        auto arr = nlohmann::json::array();
        for (const auto& w : webAccessibleResources) {
            nlohmann::json e{{"resources", w.resources}};
            // The allPages flag has no key of its own: it is expressed as the "<all_urls>"
            // pattern, and w.matches is then not written.
            e["matches"] = w.allPages ? std::vector<std::string>{"<all_urls>"} : w.matches;
            arr.push_back(std::move(e));
        }
        j["web_accessible_resources"] = std::move(arr);
    }
    if (defaultLocale) j["default_locale"] = *defaultLocale;
    if (key) j["key"] = *key;
    return j;
}

std::string ExtensionActionState::badgeText(const std::optional<std::string>& tabID) const {
    if (tabID) {
        auto it = badgeTextByTab.find(*tabID);
        // An entry for the tab wins even when its text is empty, so one tab can show no badge
        // while the default has text.
        if (it != badgeTextByTab.end()) return it->second;
    }
    return defaultBadgeText;
}

std::string ExtensionActionState::badgeColorHex(const std::optional<std::string>& tabID) const {
    if (tabID) {
        auto it = badgeColorHexByTab.find(*tabID);
        // Unlike the text, an empty colour counts as unset and falls back to the default.
        if (it != badgeColorHexByTab.end() && !it->second.empty()) return it->second;
    }
    return defaultBadgeColorHex;
}

bool InstalledExtension::canRunOn(const std::string& url, bool isPrivateTab, bool hasActiveTabGrant) const {
    if (!isEnabled) return false;
    if (isPrivateTab && !allowInPrivateBrowsing) return false;
    if (url.empty() || url == "ostrel://home") return false;
    for (auto prefix : {"ostrel://", "chrome://", "ostrel-extension://"})
        if (startsWith(lower(url), prefix)) return false;
    // The parser's host, not a text prefix: "a.com:1@evil.com" is evil.com.
    auto parsed = Url::parseAbsolute(url);
    // A URL that does not parse leaves the host empty. No block or allow entry matches that, so
    // the grant or the mode decides.
    std::string host = parsed ? lower(parsed->host()) : "";
    // Blocked hosts are checked before the grant, so clicking the extension does not open a
    // blocked site. Entries are trimmed and lower-cased here, so their stored form may vary.
    for (const auto& blocked : blockedHosts)
        if (hostIsOrUnder(host, trimLower(blocked))) return false;
    // The grant overrides the access mode. Under onClick it is the only way to get true; under
    // onSpecificSites it admits a host that is not listed.
    if (hasActiveTabGrant) return true;
    switch (hostAccessMode) {
        case ExtensionHostAccessMode::onAllSites: return true;
        case ExtensionHostAccessMode::onSpecificSites:
            for (const auto& allowed : customAllowedHosts)
                if (hostIsOrUnder(host, trimLower(allowed))) return true;
            return false;
        case ExtensionHostAccessMode::onClick: return false;
    }
    return false;
}

std::string InstalledExtension::displayTitle() const {
    // An empty override means none is set, so the manifest's action title and then its name are
    // tried.
    if (!actionState.titleOverride.empty()) return actionState.titleOverride;
    if (manifest.action && !manifest.action->defaultTitle.empty()) return manifest.action->defaultTitle;
    return manifest.name;
}

std::optional<std::string> InstalledExtension::effectivePopupRelativePath() const {
    // The override has three states: unset uses the manifest's popup, an empty string means no
    // popup at all, and other text replaces the manifest's path.
    if (actionState.popupOverride) {
        if (actionState.popupOverride->empty()) return std::nullopt;
        return actionState.popupOverride;
    }
    if (manifest.action && !manifest.action->defaultPopup.empty()) return manifest.action->defaultPopup;
    return std::nullopt;
}

std::optional<std::string> InstalledExtension::popupURL() const {
    auto path = effectivePopupRelativePath();
    if (!path) return std::nullopt;
    std::string p = *path;
    // One leading slash is dropped because the URL adds its own: "/popup.html" and "popup.html"
    // give the same address.
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    std::string url = "ostrel-extension://" + id + "/" + p;
    if (!Url::parseAbsolute(url)) return std::nullopt;
    return url;
}

// The first letter picks the colour, so an id keeps its colour between runs. Letters a to p wrap
// over eight entries: 'k' is 10, 10 % 8 is 2, giving "#F59E0B", the same as 'c'. An empty id or
// another first character gets the first colour.
std::string accentColorForID(const std::string& id) {
    static const char* const colors[] = {"#6366F1", "#10B981", "#F59E0B", "#EF4444",
                                         "#3B82F6", "#8B5CF6", "#EC4899", "#14B8A6"};
    if (id.empty() || id[0] < 'a' || id[0] > 'p') return colors[0];
    return colors[(id[0] - 'a') % 8];
}

}  // namespace ostrel
