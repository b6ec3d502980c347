#pragma once
// What the toolbar's extension strip, its buttons' context menus, the extensions menu and the popup's
// header show, worked out from the extension records and the active tab, without a toolkit.
#include "core/common/BrowserTab.h"
#include "core/extensions/ExtensionModel.h"
#include "ui/model/ExtensionColorHelper.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::ui {

// The host of the active tab's address; empty without a tab or for an address without a host.
std::string extensionCurrentHost(const std::optional<BrowserTab>& activeTab);

// The first n characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n);

struct PuzzleButtonModel {
    std::string symbol;
    std::optional<std::string> countBadge;  // the number of enabled extensions, none while it is 0
    bool highlighted = false;               // the menu is shown
    std::string help;
};
PuzzleButtonModel puzzleButton(const std::vector<InstalledExtension>& extensions, bool menuShown);

struct PinnedButtonModel {
    std::string id;
    std::string symbol;                  // the fallback symbol when there is no icon image
    std::optional<RGBColor> accent;      // none: the system accent colour
    std::optional<std::string> badge;    // at most 4 characters; none when empty
    std::optional<RGBColor> badgeColor;  // none: the system accent colour
    bool runDot = false;                 // no badge and the extension may run on this tab
    std::string help;
};
PinnedButtonModel pinnedButton(const InstalledExtension& e, const std::optional<BrowserTab>& activeTab);

enum class ExtensionContextCommand {
    none,
    toggleBlockHost,
    setHostAccessMode,
    openOptions,
    unpin,
    reload,
    manage,
    disable,
};

struct ExtensionContextMenuItem {
    enum class Kind { title, divider, command, submenu } kind = Kind::command;
    std::string label;
    ExtensionContextCommand command = ExtensionContextCommand::none;
    ExtensionHostAccessMode mode = ExtensionHostAccessMode::onAllSites;  // setHostAccessMode
    bool checked = false;
    bool destructive = false;
    std::vector<ExtensionContextMenuItem> submenu;
};
std::vector<ExtensionContextMenuItem> pinnedContextMenu(const InstalledExtension& e, const std::string& currentHost);

// "3/5 已启用"
std::string extensionsMenuCountLine(const std::vector<InstalledExtension>& extensions);
std::string extensionStatusSubtitle(const InstalledExtension& e, const std::string& currentHost);

struct ExtensionsMenuRowModel {
    std::string id;
    std::string name;
    std::string symbol;
    std::optional<RGBColor> color;     // none: the system accent colour
    bool enabled = false;              // name and symbol dimmed when false
    double tileOpacity = 0;            // of the colour behind the icon
    std::optional<std::string> badge;  // only for an enabled extension with a badge text
    std::string status;
    bool pinned = false;
    std::string pinSymbol;
    std::string pinTooltip;
};
ExtensionsMenuRowModel extensionsMenuRow(const InstalledExtension& e, const std::optional<std::string>& activeTabID,
                                         const std::string& currentHost);

// The three commands at the menu's foot, top to bottom.
struct ExtensionsMenuFooterItem {
    std::string symbol;
    std::string label;
    std::string hint;
};
inline constexpr const char* kExtensionsMenuTitle = "扩展程序 (Extensions)";
std::vector<ExtensionsMenuFooterItem> extensionsMenuFooter();

// Where the open popup shows: under its pinned button, or, for one that has no button in the strip,
// under the extensions button, so the person sees what the click opened.
struct PopupPlacement {
    std::string id;
    bool underPinnedButton = false;
};
std::optional<PopupPlacement> popupPlacement(const std::optional<std::string>& activePopupID,
                                             const std::vector<InstalledExtension>& extensions);

struct PopupHostModel {
    std::string symbol;
    std::optional<RGBColor> headerColor;  // none: the system accent colour
    std::string name;
    bool showsOptions = false;
    std::optional<std::string> pageURL;  // none: the fallback card
    std::string fallbackDescription;
    // The tab the popup's messages go with: none when it is a private tab the extension may not enter.
    std::optional<std::string> tabID;
};
inline constexpr const char* kPopupOptionsHelp = "打开扩展选项页";
inline constexpr const char* kPopupReloadHelp = "重新加载此扩展";
inline constexpr const char* kPopupDetailsHelp = "查看扩展权限与详情";
PopupHostModel popupHost(const InstalledExtension& e, const std::optional<BrowserTab>& activeTab);

}  // namespace ostrel::ui
