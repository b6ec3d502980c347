/*
 * Builds the browser's menus as a tree of plain entries from the session's present state, and
 * looks up the entry for a pressed key in that tree. Titles, enabled flags and tab counts are
 * fixed when buildAppMenus() runs, so the menus have to be built again after the session changes.
 * The actions run later and reach the session through captured pointers, so the session and the
 * download manager must outlive the menus. allItems() flattens the tree, and itemForShortcut()
 * searches that list for an entry that may run.
 */
#include "app/AppMenuModel.h"

#include "core/browser/BrowserSession.h"
#include "core/downloads/DownloadManager.h"
#include "core/extensions/ExtensionManager.h"

#include <algorithm>

namespace ostrel::app {

// Modifiers come out in the fixed order Ctrl, Alt, Shift. Only a single letter from a to z is
// raised: "t" with control and shift gives "Ctrl+Shift+T", while "Page_Up" with control stays
// "Ctrl+Page_Up".
std::string Shortcut::text() const {
    std::string out;
    if (control) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
        out += static_cast<char>(key[0] - 'a' + 'A');
    } else {
        out += key;
    }
    return out;
}

namespace {

// These helpers fill Shortcut by position, in the order key, control, shift, alt. Reordering its
// bool fields would still compile but silently change the keys.
Shortcut ctrl(std::string key) { return {std::move(key), true, false, false}; }
Shortcut ctrlShift(std::string key) { return {std::move(key), true, true, false}; }
Shortcut ctrlAlt(std::string key) { return {std::move(key), true, false, true}; }
Shortcut alt(std::string key) { return {std::move(key), false, false, true}; }
Shortcut plain(std::string key) { return {std::move(key), false, false, false}; }

MenuEntry item(std::string title, std::vector<Shortcut> keys, std::string action, bool enabled,
               std::function<void()> run) {
    MenuEntry e;
    e.title = std::move(title);
    e.shortcuts = std::move(keys);
    e.action = std::move(action);
    e.enabled = enabled;
    e.run = std::move(run);
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::separator;
    return e;
}

// For titles taken from bookmarks and history. Such an entry has no keys and is always enabled,
// and userText keeps an underscore in a page title from being read as a mnemonic.
MenuEntry userItem(std::string title, std::string action, std::function<void()> run) {
    MenuEntry e = item(std::move(title), {}, std::move(action), true, std::move(run));
    e.userText = true;
    return e;
}

// Marks the entry instead of leaving it out, so it stays in the model and in allItems(), while
// itemForShortcut() passes over it.
MenuEntry availableIf(bool available, MenuEntry e) {
    e.available = available;
    return e;
}

}  // namespace

std::vector<Menu> buildAppMenus(BrowserSession& session, DownloadManager& downloads, const PanelAvailability& panels,
                                const AppMenuHooks& hooks) {
    // The lambdas capture this pointer by value, since they run long after this function has
    // returned.
    BrowserSession* s = &session;
    const auto tab = session.activeTab();
    // True without an active tab and also on the home page. Commands that need a real web page are
    // switched off in both cases.
    const bool noPage = !tab || tab->isHome();
    const size_t tabCount = session.tabs.get().size();
    std::vector<Menu> menus;

    // Application menu: settings, and the desktop's usual way out.
    menus.push_back({"Ostrel浏览器",
                     {availableIf(panels.settings, item("偏好设置...", {ctrl(",")}, "show-settings", true,
                                                        [s] { s->setShowingSettings(true); })),
                      separator(), item("退出", {ctrl("q")}, "quit", true, hooks.quit)}});

    menus.push_back({"文件",
                     {item("新建标签页", {ctrl("t")}, "new-tab", true,
                           [s] { s->createTab(BrowserSession::kHomeURL, false, true); }),
                      item("新建无痕标签页", {ctrlShift("n")}, "new-private-tab", true,
                           [s] { s->createTab(BrowserSession::kHomeURL, true, true); }),
                      item("重新打开最后关闭的标签页", {ctrlShift("t")}, "reopen-closed-tab",
                           session.canReopenClosedTab.get(), [s] { s->reopenLastClosedTab(); }),
                      separator(),
                      item("关闭标签页", {ctrl("w")}, "close-tab", true,
                           [s] {
                               // The active tab is looked up when the command runs, not when the
                               // menu was built, so a menu built earlier still closes the tab in
                               // front. Without an active tab nothing happens.
                               if (auto id = s->activeTabID.get()) s->closeTab(*id);
                           }),
                      item("关闭其他标签页", {ctrlAlt("w")}, "close-other-tabs", tabCount >= 2,
                           [s] { s->closeOtherTabs(std::nullopt); })}});

    Menu browse{"浏览", {}};
    auto& b = browse.entries;
    // The test for tab comes first because there may be no active tab, and then the item is merely
    // disabled.
    b.push_back(
        item("后退", {ctrl("["), alt("Left")}, "go-back", tab && tab->canGoBack, [s] { s->goBackActiveTab(); }));
    b.push_back(item("前进", {ctrl("]"), alt("Right")}, "go-forward", tab && tab->canGoForward,
                     [s] { s->goForwardActiveTab(); }));
    b.push_back(item("前往主页", {ctrlShift("h")}, "go-home", !noPage, [s] { s->goHomeActiveTab(); }));
    b.push_back(separator());
    b.push_back(item("重新载入此页", {ctrl("r"), plain("F5")}, "reload", !noPage, [s] { s->reloadActiveTab(); }));
    b.push_back(item("从原始位置重新载入", {ctrlAlt("r")}, "reload-from-origin", !noPage,
                     [s] { s->reloadActiveTabFromOrigin(); }));
    // Runs the same session call as the item above; the two differ in title, key and action name.
    b.push_back(item("强制重新载入此页 (忽略缓存)", {ctrlShift("r")}, "force-reload", !noPage,
                     [s] { s->reloadActiveTabFromOrigin(); }));
    b.push_back(
        item("停止载入", {ctrl(".")}, "stop-loading", tab && tab->isLoading, [s] { s->stopLoadingActiveTab(); }));
    b.push_back(separator());
    b.push_back(item("聚焦地址栏", {ctrl("l")}, "focus-address-field", true, hooks.focusAddressField));
    b.push_back(
        item("拷贝当前网页链接", {ctrlShift("c")}, "copy-page-address", !noPage, [s] { s->copyActiveTabURL(); }));
    // Ctrl+Alt+L locks the screen on the Linux desktops: Ctrl+Shift+L instead.
    b.push_back(availableIf(panels.downloads, item("显示下载内容", {ctrlShift("l")}, "toggle-downloads", true,
                                                   [&downloads] { downloads.togglePopover(); })));
    b.push_back(separator());
    b.push_back(item("实际大小", {ctrl("0")}, "zoom-reset", !noPage, [s] { s->resetZoomActiveTab(); }));
    b.push_back(item("放大", {ctrl("="), ctrl("+")}, "zoom-in", !noPage, [s] { s->zoomInActiveTab(); }));
    b.push_back(item("缩小", {ctrl("-")}, "zoom-out", !noPage, [s] { s->zoomOutActiveTab(); }));
    b.push_back(separator());
    // The desktop's own ways as well: Ctrl+Page Up/Down and Ctrl+(Shift+)Tab.
    b.push_back(item("显示上一个标签页", {ctrlShift("["), ctrl("Page_Up"), ctrlShift("Tab")}, "previous-tab",
                     tabCount >= 2, [s] { s->selectPreviousTab(); }));
    b.push_back(item("显示下一个标签页", {ctrlShift("]"), ctrl("Page_Down"), ctrl("Tab")}, "next-tab", tabCount >= 2,
                     [s] { s->selectNextTab(); }));
    b.push_back(separator());
    // Ctrl+1 to Ctrl+8 select by position, and Ctrl+9 is kept for the last tab. With 3 tabs there
    // are entries 1 to 3 plus the last-tab entry; with 12 tabs there are entries 1 to 8, and
    // Ctrl+9 reaches the twelfth.
    for (size_t i = 0; i < std::min<size_t>(tabCount, 8); ++i) {
        std::string n = std::to_string(i + 1);
        b.push_back(item("切换到标签 " + n, {ctrl(n)}, "select-tab-" + n, true, [s, i] {
            // The position was captured, not the tab's id, so the command takes whichever tab
            // stands there now. The bounds test covers tabs closed since the menu was built.
            const auto& tabs = s->tabs.get();
            if (i < tabs.size()) s->selectTab(tabs[i].id);
        }));
    }
    if (tabCount > 0) {
        b.push_back(item("切换到最后一个标签页", {ctrl("9")}, "select-last-tab", true, [s] { s->selectLastTab(); }));
    }
    menus.push_back(std::move(browse));

    Menu marks{"书签", {}};
    auto& m = marks.entries;
    m.push_back(availableIf(panels.omniboxBookmarkPopover,
                            item("添加/编辑当前页书签...", {ctrl("d")}, "bookmark-page", !noPage, [s] {
                                // The bookmark is ensured before the popover opens, so that there
                                // is one to edit.
                                s->ensureActiveTabBookmarked(std::nullopt);
                                s->setShowingOmniboxBookmarkPopover(true);
                            })));
    m.push_back(availableIf(panels.bookmarkManager, item("书签管理器...", {ctrlAlt("b")}, "bookmark-manager", true,
                                                         [s] { s->openBookmarkManager(std::nullopt); })));
    // The number picks the library's section: 0 here for bookmarks, 1 in the history menu.
    m.push_back(availableIf(panels.library, item("显示书签快捷弹窗", {ctrlShift("b")}, "library-bookmarks", true,
                                                 [s] { s->openLibrary(0); })));
    m.push_back(separator());
    m.push_back(item("导入书签 (HTML)...", {}, "import-bookmarks", true, [s] { s->importBookmarksFromPanel(); }));
    m.push_back(item("导出书签 (HTML)...", {}, "export-bookmarks", true, [s] { s->exportBookmarksToPanel(); }));
    const auto ungrouped = session.ungroupedBookmarks();
    // A reference into the session's state, good only while the menus are being built. The actions
    // below therefore copy the ids and URLs they need.
    const auto& folders = session.bookmarkFolders.get();
    // The separator is added only when a folder or a loose bookmark follows it.
    if (!folders.empty() || !ungrouped.empty()) {
        m.push_back(separator());
        for (const auto& folder : folders) {
            MenuEntry sub;
            sub.kind = MenuEntry::Kind::submenu;
            sub.title = folder.name;
            sub.userText = true;
            auto inside = session.bookmarksInFolder(folder.id);
            if (inside.empty()) {
                // An empty folder still opens to one disabled line, which has neither an action
                // name nor a function to run.
                sub.children.push_back(item("暂无书签", {}, {}, false, {}));
            } else {
                for (const auto& bm : inside) {
                    sub.children.push_back(
                        userItem(bm.displayTitle(), "open-bookmark", [s, url = bm.url] { s->navigate(url); }));
                }
                sub.children.push_back(separator());
                // The count in the title dates from the build, while the action passes the
                // folder's id and not the list counted here.
                sub.children.push_back(item("全部在新标签页中打开 (" + std::to_string(inside.size()) + ")", {},
                                            "open-folder", true, [s, id = folder.id] { s->openAllBookmarks(id); }));
            }
            m.push_back(std::move(sub));
        }
        // Loose bookmarks stop at 15 to keep the menu short: of 20, the first 15 appear. Folders
        // and their contents have no such limit.
        for (size_t i = 0; i < std::min<size_t>(ungrouped.size(), 15); ++i) {
            m.push_back(userItem(ungrouped[i].displayTitle(), "open-bookmark",
                                 [s, url = ungrouped[i].url] { s->navigate(url); }));
        }
    }
    menus.push_back(std::move(marks));

    Menu hist{"历史", {}};
    auto& h = hist.entries;
    h.push_back(availableIf(panels.library, item("显示所有历史记录", {ctrl("y")}, "library-history", true,
                                                 [s] { s->openLibrary(1); })));
    const auto& history = session.history.get();
    if (!history.empty()) {
        h.push_back(separator());
        // The heading carries its entries as children, so the section stays one unit and collect()
        // still reaches them.
        MenuEntry recent;
        recent.kind = MenuEntry::Kind::header;
        recent.title = "最近访问";
        // At most ten entries, taken from the front of the list. Each action holds its own copy of
        // the entry, so it does not depend on the history list staying unchanged.
        for (size_t i = 0; i < std::min<size_t>(history.size(), 10); ++i) {
            recent.children.push_back(userItem(history[i].displayTitle(), "open-history-entry",
                                               [s, entry = history[i]] { s->openHistoryEntry(entry); }));
        }
        h.push_back(std::move(recent));
        h.push_back(separator());
    }
    // The item stays visible with an empty history but is disabled.
    h.push_back(item("清空所有历史记录...", {}, "clear-history", !history.empty(), [s] { s->clearHistory(); }));
    menus.push_back(std::move(hist));

    // The enabled-extension section comes with the toolbar's extension buttons.
    ExtensionManager* x = &session.extensionManager();
    const bool ext = panels.extensionManager;
    menus.push_back(
        {"扩展",
         {availableIf(ext, item("管理扩展程序...", {ctrlShift("e")}, "extension-manager", true,
                                [s] { s->openExtensionManager(); })),
          availableIf(ext, item("新建自定义脚本 / 扩展...", {ctrlAlt("e")}, "extension-creator", true,
                                [s, x] {
                                    // The flag is set before the manager opens, so the manager
                                    // finds the creator sheet already requested.
                                    x->setShowingCreatorSheet(true);
                                    s->openExtensionManager();
                                })),
          separator(),
          availableIf(ext, item("加载已解压的扩展程序...", {}, "extension-load-unpacked", true,
                                [x] { x->promptLoadUnpackedExtension(); })),
          availableIf(ext, item("安装扩展程序包 (.crx / .zip / .user.js)...", {}, "extension-install-package", true,
                                [x] { x->promptInstallExtensionPackage(); })),
          availableIf(ext,
                      item("重新加载全部扩展", {}, "extension-reload-all", true, [x] { x->reloadAllExtensions(); }))}});
    return menus;
}

namespace {
// Walks depth first and descends into the children of every entry, whatever its kind, while only
// plain items are added. A submenu's items thus appear where the submenu stands.
void collect(const std::vector<MenuEntry>& entries, std::vector<const MenuEntry*>& out) {
    for (const auto& e : entries) {
        if (e.kind == MenuEntry::Kind::item) out.push_back(&e);
        collect(e.children, out);
    }
}
}  // namespace

// The pointers refer into menus, so they hold only while that vector is alive and unchanged;
// passing a temporary would leave them dangling. Disabled and unavailable items are included, and
// callers must check the flags themselves.
std::vector<const MenuEntry*> allItems(const std::vector<Menu>& menus) {
    std::vector<const MenuEntry*> out;
    for (const auto& menu : menus) collect(menu.entries, out);
    return out;
}

// Compares key and all three modifiers exactly, against every shortcut of an item and not just the
// one displayed. The first match in menu order wins. As with allItems(), the result points into
// menus.
const MenuEntry* itemForShortcut(const std::vector<Menu>& menus, const Shortcut& shortcut) {
    for (const MenuEntry* e : allItems(menus)) {
        // An item that cannot run is passed over without ending the search. With a single tab,
        // "next-tab" is disabled, so Ctrl+Tab finds nothing and returns nullptr.
        if (!e->available || !e->enabled || !e->run) continue;
        if (std::find(e->shortcuts.begin(), e->shortcuts.end(), shortcut) != e->shortcuts.end()) return e;
    }
    return nullptr;
}

}  // namespace ostrel::app
