/*
 * Converts the installed extensions to and from the JSON store file. encode and decode handle one
 * record, and their key names have to agree; serialize and load wrap the list with the
 * developer-mode flag. Reading is tolerant by level: a bad field takes its default, a bad record
 * is skipped, and a file that is no JSON object is moved aside and gives empty contents. serialize
 * returns text and writes nothing, so whoever saves it has to heed writeBlocked first.
 */
#include "core/extensions/ExtensionRegistry.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ManifestParser.h"
#include "core/foundation/FileIO.h"

namespace ostrel::extensionregistry {

using nlohmann::json;

namespace {

// A missing key and a value of the wrong type both give the fallback, since get throws on the
// latter: "isEnabled": "yes" reads as true. String literals need value<std::string>, or T would be
// deduced as const char*.
template <typename T>
T value(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    try {
        return it->get<T>();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

json encode(const InstalledExtension& e) {
    json j{{"id", e.id},
           {"manifest", e.manifest.toJSON()},
           {"sourceKind", rawValue(e.sourceKind)},
           {"directoryPath", e.directoryPath},
           {"isEnabled", e.isEnabled},
           {"isPinnedToToolbar", e.isPinnedToToolbar},
           {"allowInPrivateBrowsing", e.allowInPrivateBrowsing},
           {"hostAccessMode", rawValue(e.hostAccessMode)},
           {"customAllowedHosts", e.customAllowedHosts},
           {"blockedHosts", e.blockedHosts},
           {"sfSymbolFallback", e.sfSymbolFallback},
           {"accentColorHex", e.accentColorHex},
           {"actionState",
            {{"titleOverride", e.actionState.titleOverride},
             {"popupOverride", e.actionState.popupOverride ? json(*e.actionState.popupOverride) : json(nullptr)},
             {"defaultBadgeText", e.actionState.defaultBadgeText},
             {"defaultBadgeColorHex", e.actionState.defaultBadgeColorHex}}},
           {"installedAt", e.installedAt},
           {"updatedAt", e.updatedAt}};
    if (e.lastLoadError) j["lastLoadError"] = *e.lastLoadError;
    return j;
}

std::optional<InstalledExtension> decode(const json& j) {
    if (!j.is_object()) return std::nullopt;
    InstalledExtension e;
    e.id = value<std::string>(j, "id", "");
    e.directoryPath = value<std::string>(j, "directoryPath", "");
    if (!extensionid::isValid(e.id) || e.directoryPath.empty() || !j.contains("manifest")) return std::nullopt;
    try {
        // dump() turns the stored object back into text because the parser takes text; anything
        // thrown here costs this one record.
        e.manifest = manifestparser::parse(j["manifest"].dump(), ExtensionLocales{});
    } catch (...) {
        return std::nullopt;
    }
    e.sourceKind = sourceKindFromRaw(value<std::string>(j, "sourceKind", "")).value_or(ExtensionSourceKind::unpacked);
    e.isEnabled = value(j, "isEnabled", true);
    e.isPinnedToToolbar = value(j, "isPinnedToToolbar", false);
    e.allowInPrivateBrowsing = value(j, "allowInPrivateBrowsing", false);
    e.hostAccessMode = hostAccessModeFromRaw(value<std::string>(j, "hostAccessMode", ""))
                           .value_or(ExtensionHostAccessMode::onAllSites);
    e.customAllowedHosts = value(j, "customAllowedHosts", std::vector<std::string>{});
    e.blockedHosts = value(j, "blockedHosts", std::vector<std::string>{});
    e.sfSymbolFallback = value<std::string>(j, "sfSymbolFallback", "puzzlepiece.extension");
    // The fallback is worked out from the id, so this has to come after e.id is set and checked.
    e.accentColorHex = value<std::string>(j, "accentColorHex", accentColorForID(e.id));
    if (auto a = j.find("actionState"); a != j.end() && a->is_object()) {
        e.actionState.titleOverride = value<std::string>(*a, "titleOverride", "");
        // A stored null stays nullopt (no override), while "" is kept as a string and so still
        // means no popup.
        if (auto p = a->find("popupOverride"); p != a->end() && p->is_string())
            e.actionState.popupOverride = p->get<std::string>();
        e.actionState.defaultBadgeText = value<std::string>(*a, "defaultBadgeText", "");
        e.actionState.defaultBadgeColorHex = value<std::string>(*a, "defaultBadgeColorHex", "");
    }
    if (auto l = j.find("lastLoadError"); l != j.end() && l->is_string()) e.lastLoadError = l->get<std::string>();
    e.installedAt = value(j, "installedAt", 0.0);
    e.updatedAt = value(j, "updatedAt", 0.0);
    return e;
}

std::string serialize(const Contents& c) {
    json list = json::array();
    for (const auto& e : c.extensions) list.push_back(encode(e));
    return json{{"isDeveloperMode", c.isDeveloperMode}, {"extensions", std::move(list)}}.dump(2);
}

Contents load(const std::filesystem::path& file) {
    Contents c;
    auto read = fileio::readFileAtMost(file, fileio::kMaxStoreFileBytes);
    // writeBlocked stays false here, so a first save can create the file.
    if (read.status == fileio::BoundedRead::Status::missing) return c;
    json j;
    // With exceptions off, bad text gives a discarded value, and an oversized or unreadable file
    // leaves j null; neither is an object, so both end in the branch below.
    if (read.status == fileio::BoundedRead::Status::read) j = json::parse(read.bytes, nullptr, false);
    if (!j.is_object()) {
        c.writeBlocked = !fileio::moveAsideCorrupt(file);
        return c;
    }
    c.isDeveloperMode = value(j, "isDeveloperMode", false);
    if (auto list = j.find("extensions"); list != j.end() && list->is_array())
        for (const auto& r : *list)
            if (auto e = decode(r)) c.extensions.push_back(std::move(*e));
    return c;
}

}  // namespace ostrel::extensionregistry
