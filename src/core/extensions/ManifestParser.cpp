/*
 * Turns the text of manifest.json into an ExtensionManifest, throwing as soon as a required value
 * is missing or a checked one is bad. load runs the whole path: it bounds the file size, reads the
 * text, takes default_locale from it, loads the locales and hands both to parse. That order
 * matters because parse needs the locales to resolve the name before it can judge it. The small
 * helpers treat a value of the wrong type as absent, while paths and content script patterns are
 * checked strictly.
 */
#include "core/extensions/ManifestParser.h"

#include "core/extensions/ExtensionPaths.h"
#include "core/extensions/MatchPattern.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/TextTrim.h"

namespace ostrel::manifestparser {

namespace {

using nlohmann::json;

// Gives an empty list when the key is absent or isn't an array, and drops elements that aren't
// strings: ["a", 1, "b"] yields a and b. A caller that must tell a missing list from an empty one
// looks at the key itself, as contentScriptsOf does for matches.
std::vector<std::string> stringList(const json& j, const char* key) {
    std::vector<std::string> out;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::optional<std::string> optString(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Returns the stripped path, and that form is what gets stored. Slashes go first and then "./"
// prefixes, so "/./popup.html" becomes "popup.html". The error shows the path as the manifest
// wrote it.
std::string checkedPath(const std::string& p) {
    std::string_view rel = p;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);  // "/popup.html" means the root's file
    while (rel.substr(0, 2) == "./") rel.remove_prefix(2);
    if (!extensionpaths::isSafeRelativePath(rel)) throw ExtensionPackageError::invalidManifest("路径越界：" + p);
    return std::string(rel);
}

std::vector<std::string> checkedPaths(const std::vector<std::string>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(checkedPath(p));
    return out;
}

std::vector<std::string> checkedPatterns(const std::vector<std::string>& ps) {
    for (const auto& p : ps)
        if (!MatchPattern::isValid(p)) throw ExtensionPackageError::invalidManifest("无效的匹配规则：" + p);
    return ps;
}

// A single icon string is stored under the empty key, as it comes with no key of its own. Other
// JSON types than string and object give an empty map.
std::map<std::string, std::string> iconMap(const json& j) {
    std::map<std::string, std::string> out;
    if (j.is_string()) out[""] = checkedPath(j.get<std::string>());
    else if (j.is_object())
        for (auto& [k, v] : j.items())
            if (v.is_string()) out[k] = checkedPath(v.get<std::string>());
    return out;
}

bool blank(const std::string& s) { return text::trimWhitespaceAndNewlines(s).empty(); }

}  // namespace

std::optional<std::string> defaultLocaleOf(const std::string& text) {
    // The last argument turns off parse exceptions, so broken text yields a discarded value that
    // fails is_object. load relies on this: the same text goes to parse afterwards, which reports
    // the error.
    auto j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return optString(j, "default_locale");
}

namespace {

std::vector<ExtensionContentScriptSpec> contentScriptsOf(const json& j) {
    std::vector<ExtensionContentScriptSpec> scripts;
    auto cs = j.find("content_scripts");
    if (cs == j.end() || !cs->is_array()) return scripts;
    for (const auto& entry : *cs) {
        if (!entry.is_object()) continue;
        ExtensionContentScriptSpec script;
        // A missing matches key rejects the whole manifest, while an empty array passes and gives
        // a script that matches no URL. The contains test comes first because operator[] on a
        // const json requires the key to exist.
        if (!entry.contains("matches") || !entry["matches"].is_array())
            throw ExtensionPackageError::invalidManifest("content_scripts 缺少 matches");
        script.matches = checkedPatterns(stringList(entry, "matches"));
        script.excludeMatches = checkedPatterns(stringList(entry, "exclude_matches"));
        script.includeGlobs = stringList(entry, "include_globs");
        script.excludeGlobs = stringList(entry, "exclude_globs");
        script.js = checkedPaths(stringList(entry, "js"));
        script.css = checkedPaths(stringList(entry, "css"));
        // An unknown run_at value falls back to documentIdle instead of failing.
        if (auto r = optString(entry, "run_at")) script.runAt = runAtFromRaw(*r).value_or(ExtensionRunAt::documentIdle);
        if (auto af = entry.find("all_frames"); af != entry.end() && af->is_boolean())
            script.allFrames = af->get<bool>();
        scripts.push_back(std::move(script));
    }
    return scripts;
}

// The first of the three action keys that holds an object.
std::optional<ExtensionActionSpec> actionOf(const json& j, const ExtensionLocales& locales) {
    for (const char* key : {"action", "browser_action", "page_action"}) {
        auto a = j.find(key);
        // "action": null is passed over and still lets browser_action apply, but an empty object
        // ends the search with a default action.
        if (a == j.end() || !a->is_object()) continue;
        ExtensionActionSpec action;
        if (auto p = optString(*a, "default_popup"); p && !p->empty()) action.defaultPopup = checkedPath(*p);
        if (auto t = optString(*a, "default_title")) action.defaultTitle = locales.substitute(*t);
        if (a->contains("default_icon")) action.defaultIcon = iconMap((*a)["default_icon"]);
        return action;
    }
    return std::nullopt;
}

// Accepts both shapes of entry. Plain strings are gathered into one allPages entry appended last,
// so "a.js", an object and "b.js" give the object's entry first, then one holding a.js and b.js.
std::vector<ExtensionWebAccessibleResource> webAccessibleResourcesOf(const json& j) {
    std::vector<ExtensionWebAccessibleResource> out;
    auto war = j.find("web_accessible_resources");
    if (war == j.end() || !war->is_array()) return out;
    ExtensionWebAccessibleResource legacy;
    legacy.allPages = true;
    for (const auto& e : *war) {
        if (e.is_string()) {
            legacy.resources.push_back(checkedPath(e.get<std::string>()));
        } else if (e.is_object()) {
            ExtensionWebAccessibleResource r;
            r.resources = checkedPaths(stringList(e, "resources"));
            r.matches = stringList(e, "matches");
            // An invalid pattern is only removed here, whereas in content_scripts it rejects the
            // manifest.
            std::erase_if(r.matches, [](const std::string& p) { return !MatchPattern::isValid(p); });
            if (!r.resources.empty()) out.push_back(std::move(r));
        }
    }
    if (!legacy.resources.empty()) out.push_back(std::move(legacy));
    return out;
}

}  // namespace

ExtensionManifest parse(const std::string& text, const ExtensionLocales& locales) {
    if (text.size() > kMaxManifestBytes) throw ExtensionPackageError::invalidManifest("文件过大");
    if (!text::isValidUTF8(text)) throw ExtensionPackageError::invalidManifest("不是 UTF-8 文本");
    auto j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw ExtensionPackageError::invalidManifest("不是有效的 JSON");
    if (!j.is_object()) throw ExtensionPackageError::invalidManifest("顶层必须是对象");

    ExtensionManifest m;
    auto mv = j.find("manifest_version");
    // The type test must precede get, which would throw on a string. It also rules out 3.0, which
    // JSON parsing stores as a float.
    if (mv == j.end() || !mv->is_number_integer() || (mv->get<int64_t>() != 2 && mv->get<int64_t>() != 3))
        throw ExtensionPackageError::invalidManifest("manifest_version 必须为 2 或 3");
    m.manifestVersion = int(mv->get<int64_t>());

    // Substitution comes before the blank test, so a name whose message resolves to whitespace is
    // rejected like a missing one.
    m.name = locales.substitute(optString(j, "name").value_or(""));
    if (blank(m.name)) throw ExtensionPackageError::invalidManifest("缺少 name");
    m.version = optString(j, "version").value_or("");
    if (blank(m.version)) throw ExtensionPackageError::invalidManifest("缺少 version");
    if (auto d = optString(j, "description")) m.description = locales.substitute(*d);
    if (j.contains("icons")) m.icons = iconMap(j["icons"]);

    m.contentScripts = contentScriptsOf(j);
    if (auto action = actionOf(j, locales)) m.action = std::move(*action);

    // A non-empty options_page wins over options_ui; an empty one counts as unset and lets
    // options_ui.page decide.
    if (auto o = optString(j, "options_page"); o && !o->empty()) m.optionsPage = checkedPath(*o);
    else if (auto ui = j.find("options_ui"); ui != j.end() && ui->is_object())
        if (auto p = optString(*ui, "page"); p && !p->empty()) m.optionsPage = checkedPath(*p);

    if (auto bg = j.find("background"); bg != j.end() && bg->is_object()) m.background = ExtensionBackgroundSpec{*bg};

    m.permissions = stringList(j, "permissions");
    m.hostPermissions = stringList(j, "host_permissions");
    m.optionalPermissions = stringList(j, "optional_permissions");

    m.webAccessibleResources = webAccessibleResourcesOf(j);
    m.defaultLocale = optString(j, "default_locale");
    m.key = optString(j, "key");
    return m;
}

ExtensionManifest load(const std::filesystem::path& folder) {
    auto path = folder / "manifest.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw ExtensionPackageError("未找到 manifest.json");
    // Checked before reading so that an oversized file isn't pulled into memory. When file_size
    // fails it returns the largest uintmax_t, so that case is refused here too.
    if (std::filesystem::file_size(path, ec) > kMaxManifestBytes)
        throw ExtensionPackageError::invalidManifest("文件过大");
    auto text = fileio::readFile(path);
    if (!text) throw ExtensionPackageError("未找到 manifest.json");
    auto locales = ExtensionLocales::load(folder, defaultLocaleOf(*text));
    auto manifest = parse(*text, locales);
    // A symlink inside the folder may still point outside it.
    auto check = [&](const std::string& p) {
        if (!extensionpaths::resolveInside(folder, p)) throw ExtensionPackageError::invalidManifest("路径越界：" + p);
    };
    for (const auto& cs : manifest.contentScripts) {
        for (const auto& p : cs.js) check(p);
        for (const auto& p : cs.css) check(p);
    }
    if (manifest.action && !manifest.action->defaultPopup.empty()) check(manifest.action->defaultPopup);
    if (manifest.optionsPage) check(*manifest.optionsPage);
    return manifest;
}

}  // namespace ostrel::manifestparser
