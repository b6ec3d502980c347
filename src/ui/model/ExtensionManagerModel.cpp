/*
 * Turns installed extension records into the texts and flags a view draws, changing no record and
 * keeping nothing between calls. filteredExtensions lets passes judge the category before it runs
 * the search, while card, countsLine and banner each work from their arguments alone. Category
 * titles double as keys: filterCategoryFromRaw compares against what rawValue returns, so a
 * retitled category stops matching its old text.
 */
#include "ui/model/ExtensionManagerModel.h"

#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryText.h"

namespace ostrel::ui::extensionview {

std::string rawValue(FilterCategory category) {
    switch (category) {
        case FilterCategory::all: return "全部扩展";
        case FilterCategory::enabled: return "已启用";
        case FilterCategory::builtIn: return "内置精选";
        case FilterCategory::custom: return "第三方与脚本";
    }
    return "全部扩展";
}

std::optional<FilterCategory> filterCategoryFromRaw(const std::string& raw) {
    for (auto c : kAllFilterCategories)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

bool passes(const InstalledExtension& e, FilterCategory category) {
    switch (category) {
        case FilterCategory::all: return true;
        case FilterCategory::enabled: return e.isEnabled;
        case FilterCategory::builtIn: return e.sourceKind == ExtensionSourceKind::builtIn;
        // Defined as the opposite of builtIn, so a source kind added later lands here without a
        // change.
        case FilterCategory::custom: return e.sourceKind != ExtensionSourceKind::builtIn;
    }
    return true;
}

std::vector<InstalledExtension> filteredExtensions(const std::vector<InstalledExtension>& all, FilterCategory category,
                                                   const std::string& searchQuery) {
    // Query and fields are both lowercased, so case doesn't matter. A query that trims to nothing
    // skips the search.
    const std::string q = librarytext::lowercased(librarytext::trim(searchQuery));
    auto contains = [&](const std::string& field) {
        return librarytext::lowercased(field).find(q) != std::string::npos;
    };
    std::vector<InstalledExtension> out;
    for (const auto& e : all) {
        if (!passes(e, category)) continue;
        // One matching field is enough to keep a record; an absent description counts as a miss.
        if (!q.empty() && !contains(e.manifest.name) &&
            !(e.manifest.description && contains(*e.manifest.description)) && !contains(e.id))
            continue;
        out.push_back(e);
    }
    return out;
}

std::string countsLine(const std::vector<InstalledExtension>& all) {
    size_t running = 0, pinned = 0;
    for (const auto& e : all) {
        if (e.isEnabled) ++running;
        // A pinned but disabled extension is left out: three installed and pinned, two of them
        // enabled, gives 3, 2 and 2.
        if (e.isEnabled && e.isPinnedToToolbar) ++pinned;
    }
    return "已安装 " + std::to_string(all.size()) + " 个扩展 · " + std::to_string(running) + " 个正在运行 · " +
           std::to_string(pinned) + " 个已固定至工具栏";
}

std::optional<Banner> banner(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Success or failure is judged from the message text alone, so rewording a message can change
    // its symbol.
    bool failure = ExtensionManager::isFailureBanner(*text);
    return Banner{*text, failure, failure ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"};
}

Card card(const InstalledExtension& e, bool dev) {
    Card c;
    c.id = e.id;
    c.name = e.manifest.name;
    c.versionBadge = "v" + e.manifest.version;
    c.manifestVersionBadge = "MV" + std::to_string(e.manifest.manifestVersion);
    c.sourceLine = displayName(e.sourceKind);
    c.accessLine = shortLabel(e.hostAccessMode);
    c.description = e.manifest.description.value_or("暂无描述");
    c.isEnabled = e.isEnabled;
    // Malformed colour text leaves this empty instead of failing the card.
    c.accent = ExtensionColorHelper::color(e.accentColorHex);
    c.symbol = e.sfSymbolFallback;
    c.showsDeveloperRow = dev;
    c.idLine = "ID: " + e.id;
    if (!e.manifest.contentScripts.empty())
        c.scriptsLine = "注入脚本: " + std::to_string(e.manifest.contentScripts.size()) + " 组";
    if (e.lastLoadError) c.loadErrorLine = "⚠️ " + *e.lastLoadError;
    c.showsOptions = e.manifest.optionsPage.has_value();
    c.isPinned = e.isPinnedToToolbar;
    c.pinSymbol = e.isPinnedToToolbar ? "pin.fill" : "pin";
    c.pinTitle = e.isPinnedToToolbar ? "已固定" : "固定到工具栏";
    c.showsFolderButton = dev;
    // Compares the source kind's raw text, not the enum value that passes tests, so changing that
    // text changes which cards offer uninstalling.
    c.showsUninstall = rawValue(e.sourceKind) != "built_in";
    c.directoryPath = e.directoryPath;
    return c;
}

}  // namespace ostrel::ui::extensionview
