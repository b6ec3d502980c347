/*
 * Turns extension records and the active tab into plain display models for the toolbar and its
 * menus. The functions keep no state: each works from its arguments and returns a fresh value, so
 * a caller has to ask again after a record or the tab changes. The current host is passed in as a
 * string, and an empty one means there is no site to pause or resume. Badge texts and colours are
 * looked up by tab id, with no id standing for no active tab.
 */
#include "ui/model/ExtensionToolbarModel.h"

#include "core/common/URLPolicy.h"

#include <algorithm>

namespace ostrel::ui {

namespace {

// A manifest that names an empty options page counts as having none, so no menu entry is made for
// it.
bool hasOptionsPage(const InstalledExtension& e) { return e.manifest.optionsPage && !e.manifest.optionsPage->empty(); }

bool blocksExactly(const InstalledExtension& e, const std::string& host) {
    return !host.empty() && std::find(e.blockedHosts.begin(), e.blockedHosts.end(), host) != e.blockedHosts.end();
}

}  // namespace

std::string extensionCurrentHost(const std::optional<BrowserTab>& activeTab) {
    return activeTab ? URLPolicy::rawHost(activeTab->url) : std::string();
}

std::string firstCharacters(const std::string& text, size_t n) {
    size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xE5 >> 4 is 0xE, so three bytes. A stray
        // continuation byte matches no pattern and counts as one character, which keeps the loop
        // moving on malformed text.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off at the end of the text would carry i past it; the clamp keeps i
        // within the size.
        i = std::min(text.size(), i + len);
        ++count;
    }
    return text.substr(0, i);
}

PuzzleButtonModel puzzleButton(const std::vector<InstalledExtension>& extensions, bool menuShown) {
    auto enabled = std::count_if(extensions.begin(), extensions.end(), [](const auto& e) { return e.isEnabled; });
    PuzzleButtonModel m;
    m.symbol = enabled > 0 ? "puzzlepiece.extension.fill" : "puzzlepiece.extension";
    if (enabled > 0) m.countBadge = std::to_string(enabled);
    m.highlighted = menuShown;
    m.help = "扩展程序菜单 · 已启用 " + std::to_string(enabled) + " 个扩展 (Ctrl+Shift+E)";
    return m;
}

PinnedButtonModel pinnedButton(const InstalledExtension& e, const std::optional<BrowserTab>& activeTab) {
    PinnedButtonModel m;
    m.id = e.id;
    m.symbol = e.sfSymbolFallback;
    m.accent = ExtensionColorHelper::color(e.accentColorHex);
    // Without an active tab the badge is asked for with no tab id.
    std::optional<std::string> tabID = activeTab ? std::optional<std::string>(activeTab->id) : std::nullopt;
    std::string text = e.actionState.badgeText(tabID);
    // The cut counts code points, not bytes: "12345" becomes "1234", and four Chinese characters
    // stay whole although they take twelve bytes.
    if (!text.empty()) m.badge = firstCharacters(text, 4);
    m.badgeColor = ExtensionColorHelper::color(e.actionState.badgeColorHex(tabID));
    // The accent stands in when the badge has no usable colour. Both can be none, so accent must
    // be set before this line.
    if (!m.badgeColor) m.badgeColor = m.accent;
    // The dot shows what the extension may do on its own here, never a grant a click gave.
    bool canRun = activeTab && !activeTab->isHome() && e.canRunOn(activeTab->url, activeTab->isPrivate, false);
    // A badge takes the dot's place, so m.badge has to be settled first.
    m.runDot = !m.badge && canRun;
    m.help = e.displayTitle() + " (v" + e.manifest.version + ")";
    return m;
}

// Builds the menu top to bottom, so the order of the pushes is the order shown. The pause entry
// needs a host and the options entry needs an options page; the other entries are there for every
// extension.
std::vector<ExtensionContextMenuItem> pinnedContextMenu(const InstalledExtension& e, const std::string& currentHost) {
    using Kind = ExtensionContextMenuItem::Kind;
    using C = ExtensionContextCommand;
    std::vector<ExtensionContextMenuItem> items;
    // Appends one clickable entry to items. Its kind stays at the struct's default, command.
    auto command = [&](std::string label, C c, bool destructive = false) {
        ExtensionContextMenuItem i;
        i.label = std::move(label);
        i.command = c;
        i.destructive = destructive;
        items.push_back(std::move(i));
    };
    items.push_back({Kind::title, e.manifest.name + " v" + e.manifest.version});
    items.push_back({Kind::divider});
    if (!currentHost.empty())
        command(blocksExactly(e, currentHost) ? "在 " + currentHost + " 上恢复启用"
                                              : "在 " + currentHost + " 上暂停运行",
                C::toggleBlockHost);
    // The submenu's own command stays none; the choice is made by its entries, which share one
    // command and differ in the mode they carry.
    ExtensionContextMenuItem access{Kind::submenu, "网站访问权限 (" + shortLabel(e.hostAccessMode) + ")"};
    for (auto mode : kAllHostAccessModes) {
        ExtensionContextMenuItem i;
        i.label = displayName(mode);
        i.command = C::setHostAccessMode;
        i.mode = mode;
        // The check mark follows the stored mode, so the entries act as a radio group.
        i.checked = mode == e.hostAccessMode;
        access.submenu.push_back(std::move(i));
    }
    items.push_back(std::move(access));
    if (hasOptionsPage(e)) command("扩展选项 (Options)...", C::openOptions);
    command("从工具栏取消固定", C::unpin);
    command("重新加载扩展", C::reload);
    items.push_back({Kind::divider});
    command("管理扩展程序...", C::manage);
    // The one entry marked destructive.
    command("禁用此扩展", C::disable, true);
    return items;
}

std::string extensionsMenuCountLine(const std::vector<InstalledExtension>& extensions) {
    auto enabled = std::count_if(extensions.begin(), extensions.end(), [](const auto& e) { return e.isEnabled; });
    return std::to_string(enabled) + "/" + std::to_string(extensions.size()) + " 已启用";
}

std::string extensionStatusSubtitle(const InstalledExtension& e, const std::string& currentHost) {
    // The order matters: a disabled extension reads as disabled even when the current host is also
    // on its blocked list.
    if (!e.isEnabled) return "已禁用 · 点击启用";
    if (blocksExactly(e, currentHost)) return "已在 " + currentHost + " 暂停";
    return displayName(e.sourceKind) + " · " + shortLabel(e.hostAccessMode);
}

ExtensionsMenuRowModel extensionsMenuRow(const InstalledExtension& e, const std::optional<std::string>& activeTabID,
                                         const std::string& currentHost) {
    ExtensionsMenuRowModel m;
    m.id = e.id;
    m.name = e.manifest.name;
    m.symbol = e.sfSymbolFallback;
    m.color = ExtensionColorHelper::color(e.accentColorHex);
    m.enabled = e.isEnabled;
    m.tileOpacity = e.isEnabled ? 0.16 : 0.07;
    std::string badge = e.actionState.badgeText(activeTabID);
    // Unlike the pinned button, the row keeps the badge text at full length, and a disabled
    // extension shows none even if its action state still holds a text.
    if (e.isEnabled && !badge.empty()) m.badge = badge;
    m.status = extensionStatusSubtitle(e, currentHost);
    m.pinned = e.isPinnedToToolbar;
    m.pinSymbol = e.isPinnedToToolbar ? "pin.fill" : "pin";
    m.pinTooltip = e.isPinnedToToolbar ? "从工具栏取消固定" : "固定到工具栏";
    return m;
}

std::vector<ExtensionsMenuFooterItem> extensionsMenuFooter() {
    return {{"plus.square.on.square", "新建自定义脚本 / 扩展...", ""},
            {"square.and.arrow.down", "安装 CRX / ZIP / .user.js 脚本...", ""},
            {"gearshape.2", "管理所有扩展程序...", "Ctrl+Shift+E"}};
}

std::optional<PopupPlacement> popupPlacement(const std::optional<std::string>& activePopupID,
                                             const std::vector<InstalledExtension>& extensions) {
    if (!activePopupID) return std::nullopt;
    auto it = std::find_if(extensions.begin(), extensions.end(), [&](const auto& e) { return e.id == *activePopupID; });
    // An id whose extension has been removed or disabled gives no placement, even while
    // activePopupID is still set.
    if (it == extensions.end() || !it->isEnabled) return std::nullopt;
    return PopupPlacement{it->id, it->isPinnedToToolbar};
}

PopupHostModel popupHost(const InstalledExtension& e, const std::optional<BrowserTab>& activeTab) {
    PopupHostModel m;
    m.symbol = e.sfSymbolFallback;
    m.headerColor = ExtensionColorHelper::color(e.accentColorHex);
    m.name = e.manifest.name;
    m.showsOptions = e.manifest.optionsPage.has_value();
    m.pageURL = e.popupURL();
    m.fallbackDescription = e.manifest.description.value_or("此扩展在后台或页面加载时自动运行。");
    // A private tab's id is passed on only if the extension is allowed in private browsing;
    // otherwise tabID stays empty, just as it does without a tab.
    if (activeTab && (!activeTab->isPrivate || e.allowInPrivateBrowsing)) m.tabID = activeTab->id;
    return m;
}

}  // namespace ostrel::ui
