#pragma once
// What the extension manager window and its cards show, as plain values: the chips and their rule,
// the search, the header counts, the banner and every text of a card. The GTK views draw these.
#include "core/extensions/ExtensionModel.h"
#include "ui/model/ExtensionColorHelper.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::ui::extensionview {

enum class FilterCategory { all, enabled, builtIn, custom };
inline constexpr FilterCategory kAllFilterCategories[] = {FilterCategory::all, FilterCategory::enabled,
                                                          FilterCategory::builtIn, FilterCategory::custom};
// The chip's title, which is also the case's identity.
std::string rawValue(FilterCategory category);
std::optional<FilterCategory> filterCategoryFromRaw(const std::string& raw);
bool passes(const InstalledExtension& e, FilterCategory category);

// The records to show, in registry order: the category first, then the search (name, description, id).
std::vector<InstalledExtension> filteredExtensions(const std::vector<InstalledExtension>& all, FilterCategory category,
                                                   const std::string& searchQuery);
// The clear button looks at the text as typed.
inline bool showsSearchClearButton(const std::string& searchQuery) { return !searchQuery.empty(); }

// "已安装 N 个扩展 · R 个正在运行 · P 个已固定至工具栏", over the whole list.
std::string countsLine(const std::vector<InstalledExtension>& all);

struct Banner {
    std::string text;
    bool isFailure = false;
    std::string symbol;  // "checkmark.circle.fill", or "exclamationmark.triangle.fill" for a failure
    bool operator==(const Banner&) const = default;
};
std::optional<Banner> banner(const std::optional<std::string>& lastOperationBanner);

inline constexpr const char* kEmptyTitle = "没有找到匹配的扩展程序";
inline constexpr const char* kEmptyHint =
    "您可以点击上方按钮加载已解压的 Chrome 扩展目录、导入 .crx/.zip/.user.js，或直接新建自定义脚本。";
inline constexpr const char* kFooterText =
    "支持 Chrome Manifest V3 / V2 扩展目录、.crx / .zip 扩展包及 Tampermonkey .user.js 脚本";

// One card.
struct Card {
    std::string id;
    std::string name;
    std::string versionBadge;          // "v" + version
    std::string manifestVersionBadge;  // "MV" + n
    std::string sourceLine;            // source kind's name
    std::string accessLine;            // host access's short label
    std::string description;           // or "暂无描述"
    bool isEnabled = false;
    std::optional<RGBColor> accent;  // none: the theme's accent
    std::string symbol;              // the fallback symbol
    // Developer row.
    bool showsDeveloperRow = false;
    std::string idLine;                        // "ID: " + id
    std::optional<std::string> scriptsLine;    // "注入脚本: N 组" when there are content scripts
    std::optional<std::string> loadErrorLine;  // "⚠️ " + lastLoadError
    bool showsOptions = false;
    bool isPinned = false;
    std::string pinSymbol;  // "pin" / "pin.fill"
    std::string pinTitle;   // "固定到工具栏" / "已固定"
    bool showsFolderButton = false;
    bool showsUninstall = false;
    std::string directoryPath;
};
Card card(const InstalledExtension& e, bool isDeveloperMode);

}  // namespace ostrel::ui::extensionview
