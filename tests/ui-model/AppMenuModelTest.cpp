/*
 * Checks the menus that buildAppMenus makes from a browser session, a download manager, the set of
 * available panels and two hooks. A built menu is a snapshot: its items, titles and enabled flags
 * are those of the moment it was built, so tests build again after changing the session. The run
 * function of an entry works on the live session instead, which is how an entry built earlier can
 * meet tabs that have changed since. MenuFixture owns the session and the counters behind the
 * hooks, and lookups return references or pointers into the menus they are given.
 */
#include "app/AppMenuModel.h"

#include "BrowserSessionTestSupport.h"
#include "core/downloads/DownloadManager.h"

#include "core/extensions/ExtensionManager.h"

#include <gtest/gtest.h>

#include <set>

using namespace ostrel;
using namespace ostrel::app;
using testsupport::SessionHarness;

namespace {

// A session with an empty library and one start-page tab, plus the helpers that build menus from
// it and find entries in them.
struct MenuFixture {
    MenuFixture() {
        // Start from an empty library, whatever the first-run seed holds.
        std::set<std::string> ids;
        // The ids are collected first and removed in one call, so the list does not change while
        // it is being walked.
        for (const auto& b : h.s().bookmarks.get()) ids.insert(b.id);
        h.s().removeBookmarks(ids);
        // A copy on purpose: each removal changes the session's own folder list, which must not be
        // the one this loop walks.
        auto folders = h.s().bookmarkFolders.get();
        for (const auto& f : folders) h.s().removeBookmarkFolder(f.id, true);
        h.s().clearHistory();
    }
    // By default no panel counts as available, so entries that open one are marked unavailable
    // unless a test passes flags.
    std::vector<Menu> build(PanelAvailability panels = {}) {
        AppMenuHooks hooks;
        // The hooks capture this fixture, so entries that call them must not be run after it is
        // gone.
        hooks.focusAddressField = [this] { ++focusRequests; };
        hooks.quit = [this] { ++quitRequests; };
        return buildAppMenus(h.s(), downloads, panels, hooks);
    }
    // Returns a reference into the given menus, so they must stay alive while it is used. A
    // missing title throws, which fails the test with that title in the message.
    static const Menu& menu(const std::vector<Menu>& menus, const std::string& title) {
        for (const auto& m : menus) {
            if (m.title == title) return m;
        }
        throw std::runtime_error("no menu " + title);
    }
    // Goes through the flattened items, so entries of any menu are found by action alone. The
    // first match wins, and an unknown action gives null for the caller to check.
    static const MenuEntry* byAction(const std::vector<Menu>& menus, const std::string& action) {
        for (const auto* e : allItems(menus)) {
            if (e->action == action) return e;
        }
        return nullptr;
    }
    // Separators are shown as a dash, so a comparison of titles also covers where the separators
    // stand.
    static std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.kind == MenuEntry::Kind::separator ? "—" : e.title);
        return out;
    }
    // Stands in for a key press: the menus are built anew, so the lookup sees the session as it is
    // now. A key without a matching entry does nothing.
    void press(const Shortcut& key) {
        auto menus = build();
        if (const MenuEntry* e = itemForShortcut(menus, key)) e->run();
    }
    std::string activeURL() { return h.s().activeTab()->url; }

    SessionHarness h;
    DownloadManager downloads{DownloadManagerOptions{}};
    int focusRequests = 0;
    int quitRequests = 0;
};

// The flags after the key name start with ctrl and shift. Letters are given in lower case even
// where the menu shows a capital, so ctrlShift("t") is the item displayed as Ctrl+Shift+T.
Shortcut ctrl(const std::string& k) { return {k, true, false, false}; }
Shortcut ctrlShift(const std::string& k) { return {k, true, true, false}; }

}  // namespace

TEST(AppMenuModel, EveryFixedItemWithShortcutActionAndStateOnTheStartPage) {
    MenuFixture f;
    auto menus = f.build();
    std::vector<std::string> order;
    for (const auto& m : menus) order.push_back(m.title);
    EXPECT_EQ(order, (std::vector<std::string>{"Ostrel浏览器", "文件", "浏览", "书签", "历史", "扩展"}));

    // One expected entry. Enabled and available are separate: the settings entry is enabled but
    // unavailable while its panel is missing, and the copy-address entry is available but disabled
    // on a start page.
    struct Row {
        const char* title;
        const char* action;
        std::string shortcut;  // the one shown; empty: none
        bool enabled;
        bool available;
    };
    // One start-page tab, nothing closed, empty library, no panels built yet.
    const Row rows[] = {
        {"偏好设置...", "show-settings", "Ctrl+,", true, false},
        {"退出", "quit", "Ctrl+Q", true, true},
        {"新建标签页", "new-tab", "Ctrl+T", true, true},
        {"新建无痕标签页", "new-private-tab", "Ctrl+Shift+N", true, true},
        {"重新打开最后关闭的标签页", "reopen-closed-tab", "Ctrl+Shift+T", false, true},
        {"关闭标签页", "close-tab", "Ctrl+W", true, true},
        {"关闭其他标签页", "close-other-tabs", "Ctrl+Alt+W", false, true},
        {"后退", "go-back", "Ctrl+[", false, true},
        {"前进", "go-forward", "Ctrl+]", false, true},
        {"前往主页", "go-home", "Ctrl+Shift+H", false, true},
        {"重新载入此页", "reload", "Ctrl+R", false, true},
        {"从原始位置重新载入", "reload-from-origin", "Ctrl+Alt+R", false, true},
        {"强制重新载入此页 (忽略缓存)", "force-reload", "Ctrl+Shift+R", false, true},
        {"停止载入", "stop-loading", "Ctrl+.", false, true},
        {"聚焦地址栏", "focus-address-field", "Ctrl+L", true, true},
        {"拷贝当前网页链接", "copy-page-address", "Ctrl+Shift+C", false, true},
        {"显示下载内容", "toggle-downloads", "Ctrl+Shift+L", true, false},
        {"实际大小", "zoom-reset", "Ctrl+0", false, true},
        {"放大", "zoom-in", "Ctrl+=", false, true},
        {"缩小", "zoom-out", "Ctrl+-", false, true},
        {"显示上一个标签页", "previous-tab", "Ctrl+Shift+[", false, true},
        {"显示下一个标签页", "next-tab", "Ctrl+Shift+]", false, true},
        {"切换到标签 1", "select-tab-1", "Ctrl+1", true, true},
        {"切换到最后一个标签页", "select-last-tab", "Ctrl+9", true, true},
        {"添加/编辑当前页书签...", "bookmark-page", "Ctrl+D", false, false},
        {"书签管理器...", "bookmark-manager", "Ctrl+Alt+B", true, false},
        {"显示书签快捷弹窗", "library-bookmarks", "Ctrl+Shift+B", true, false},
        {"导入书签 (HTML)...", "import-bookmarks", "", true, true},
        {"导出书签 (HTML)...", "export-bookmarks", "", true, true},
        {"显示所有历史记录", "library-history", "Ctrl+Y", true, false},
        {"清空所有历史记录...", "clear-history", "", false, true},
        {"管理扩展程序...", "extension-manager", "Ctrl+Shift+E", true, false},
        {"新建自定义脚本 / 扩展...", "extension-creator", "Ctrl+Alt+E", true, false},
        {"加载已解压的扩展程序...", "extension-load-unpacked", "", true, false},
        {"安装扩展程序包 (.crx / .zip / .user.js)...", "extension-install-package", "", true, false},
        {"重新加载全部扩展", "extension-reload-all", "", true, false},
    };
    auto items = allItems(menus);
    // Fatal, because the loop below indexes the rows by the position of the item. Comparing by
    // position also makes the order of the entries part of what is checked.
    ASSERT_EQ(items.size(), std::size(rows));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& r = rows[i];
        const MenuEntry& e = *items[i];
        EXPECT_EQ(e.title, r.title) << i;
        EXPECT_EQ(e.action, r.action) << r.title;
        // Only the first shortcut is the displayed one. An entry can have more, such as
        // Ctrl+Page_Up for the previous tab.
        EXPECT_EQ(e.shortcuts.empty() ? "" : e.shortcuts.front().text(), r.shortcut) << r.title;
        EXPECT_EQ(e.enabled, r.enabled) << r.title;
        EXPECT_EQ(e.available, r.available) << r.title;
        // Disabled and unavailable entries have a run function too, so whoever shows the menu must
        // look at the flags and not at whether run is set.
        EXPECT_TRUE(e.run) << r.title;
        // The flag marks titles that come from the user's own data, such as folder and bookmark
        // names. Fixed titles never carry it.
        EXPECT_FALSE(e.userText) << r.title;
    }
    // With no folders, bookmarks or history, the two menus end with their fixed items.
    EXPECT_EQ(MenuFixture::titles(MenuFixture::menu(menus, "书签").entries).back(), "导出书签 (HTML)...");
    // With no history the menu has just its two fixed items: the separators and the heading for
    // recent pages appear only along with entries.
    EXPECT_EQ(MenuFixture::titles(MenuFixture::menu(menus, "历史").entries),
              (std::vector<std::string>{"显示所有历史记录", "清空所有历史记录..."}));

    // Panels that exist make their items available.
    PanelAvailability all{true, true, true, true, true, true};
    for (const auto* e : allItems(f.build(all))) EXPECT_TRUE(e->available) << e->title;
}

TEST(AppMenuModel, StateOnALoadingPageWithTwoTabs) {
    MenuFixture f;
    auto page = f.h.s().createTab("https://a.example/", false, true).id;
    // The state is set directly on the tab, so no page has to load. canGoForward is left alone,
    // which is why going forward is the one disabled row below.
    f.h.s().updateTab(page, [](BrowserTab& t) {
        t.isLoading = true;
        t.canGoBack = true;
    });
    // Built only after the tab was changed, since the enabled flags are worked out while building.
    auto menus = f.build();
    struct Row {
        const char* action;
        bool enabled;
    };
    // Entries that were disabled on the lone start page. A web address, the loading state, a page
    // to go back to and a second tab together enable all of them except going forward.
    const Row rows[] = {{"go-back", true},      {"go-forward", false},        {"go-home", true},
                        {"reload", true},       {"reload-from-origin", true}, {"force-reload", true},
                        {"stop-loading", true}, {"copy-page-address", true},  {"zoom-in", true},
                        {"zoom-out", true},     {"zoom-reset", true},         {"previous-tab", true},
                        {"next-tab", true},     {"close-other-tabs", true},   {"bookmark-page", true}};
    for (const auto& r : rows) {
        const MenuEntry* e = MenuFixture::byAction(menus, r.action);
        ASSERT_NE(e, nullptr) << r.action;
        EXPECT_EQ(e->enabled, r.enabled) << r.action;
    }
}

TEST(AppMenuModel, TabItemsAndTheirShortcuts) {
    MenuFixture f;
    auto first = f.h.activeID();
    // One tab: Ctrl+1 and Ctrl+9 are the same tab, Ctrl+2 has no item.
    auto menus = f.build();
    EXPECT_NE(itemForShortcut(menus, ctrl("1")), nullptr);
    EXPECT_EQ(itemForShortcut(menus, ctrl("2")), nullptr);
    EXPECT_NE(itemForShortcut(menus, ctrl("9")), nullptr);

    // Index i holds the tab at position i + 1, so ids[11] is the twelfth and last tab.
    std::vector<std::string> ids{first};
    for (int i = 1; i < 12; ++i)
        ids.push_back(f.h.s().createTab("https://t" + std::to_string(i) + ".example/", false, false).id);
    menus = f.build();
    std::vector<std::string> tabTitles;
    for (const auto* e : allItems(menus)) {
        // The prefix matches both the numbered entries and select-last-tab, so the list shows that
        // Ctrl+9 appears once and never as a ninth number.
        if (e->action.rfind("select-", 0) == 0) tabTitles.push_back(e->title + "|" + e->shortcuts.front().text());
    }
    EXPECT_EQ(tabTitles,
              (std::vector<std::string>{"切换到标签 1|Ctrl+1", "切换到标签 2|Ctrl+2", "切换到标签 3|Ctrl+3",
                                        "切换到标签 4|Ctrl+4", "切换到标签 5|Ctrl+5", "切换到标签 6|Ctrl+6",
                                        "切换到标签 7|Ctrl+7", "切换到标签 8|Ctrl+8", "切换到最后一个标签页|Ctrl+9"}));
    // With twelve tabs Ctrl+9 goes to the twelfth, not the ninth: the numbers stop at eight and
    // nine always means the last.
    f.press(ctrl("9"));
    EXPECT_EQ(f.h.activeID(), ids[11]);
    f.press(ctrl("3"));
    EXPECT_EQ(f.h.activeID(), ids[2]);
    // One step right from the third tab gives ids[3], and the step left that follows returns to
    // ids[2].
    f.press(ctrlShift("]"));
    EXPECT_EQ(f.h.activeID(), ids[3]);
    // A second shortcut of the entry displayed as Ctrl+Shift+[, so the lookup has to try all
    // shortcuts of an entry and not only the displayed one.
    f.press({"Page_Up", true, false, false});
    EXPECT_EQ(f.h.activeID(), ids[2]);

    // An item built earlier re-reads the tabs when it runs: position 8 gone, nothing happens.
    menus = f.build();
    const MenuEntry* eighth = itemForShortcut(menus, ctrl("8"));
    ASSERT_NE(eighth, nullptr);
    // Without an id the active tab is the one kept, here ids[2], so position 8 no longer exists
    // when the older entry runs.
    f.h.s().closeOtherTabs(std::nullopt);
    eighth->run();
    EXPECT_EQ(f.h.activeID(), ids[2]);
    EXPECT_EQ(f.h.s().tabs.get().size(), 1u);
}

TEST(AppMenuModel, ShortcutsRunTheirOperationsAndDisabledOnesDoNothing) {
    MenuFixture f;
    f.press(ctrl("t"));
    EXPECT_EQ(f.h.s().tabs.get().size(), 2u);
    EXPECT_EQ(f.activeURL(), "ostrel://home");
    f.press(ctrl("l"));
    EXPECT_EQ(f.focusRequests, 1);
    f.press(ctrlShift("t"));  // nothing closed yet
    EXPECT_EQ(f.h.s().tabs.get().size(), 2u);
    // The start page, the tab from Ctrl+T and this active one make three, so closing it leaves
    // two.
    auto page = f.h.s().createTab("https://closed.example/", false, true).id;
    f.press(ctrl("w"));
    EXPECT_EQ(f.h.s().tabs.get().size(), 2u);
    EXPECT_FALSE(f.h.s().tab(page));
    // Now there is a closed tab to bring back, and it returns as the active one.
    f.press(ctrlShift("t"));
    EXPECT_EQ(f.activeURL(), "https://closed.example/");
    // Closing the last tab leaves a fresh start page.
    f.h.s().closeOtherTabs(std::nullopt);
    f.press(ctrl("w"));
    ASSERT_EQ(f.h.s().tabs.get().size(), 1u);
    EXPECT_EQ(f.activeURL(), "ostrel://home");
    // Settings is not built yet: its key does nothing.
    f.press(ctrl(","));
    EXPECT_FALSE(f.h.s().isShowingSettings.get());
    f.press(ctrl("q"));
    EXPECT_EQ(f.quitRequests, 1);
    f.press(ctrlShift("n"));
    EXPECT_TRUE(f.h.s().activeTab()->isPrivate);
}

TEST(AppMenuModel, PanelItemsSetTheirFlags) {
    MenuFixture f;
    PanelAvailability all{true, true, true, true, true, true};
    // Builds the menus for each step, because the step before may have changed what is enabled. A
    // missing action ends only this lambda, after recording the failure, and the test goes on.
    auto run = [&](const std::string& action) {
        auto menus = f.build(all);
        const MenuEntry* e = MenuFixture::byAction(menus, action);
        ASSERT_NE(e, nullptr) << action;
        e->run();
    };
    run("show-settings");
    EXPECT_TRUE(f.h.s().isShowingSettings.get());
    run("toggle-downloads");
    EXPECT_TRUE(f.downloads.isShowingPopover.get());
    // The same entry closes the popover again: it reads the flag when it runs instead of setting a
    // fixed value.
    run("toggle-downloads");
    EXPECT_FALSE(f.downloads.isShowingPopover.get());
    run("library-history");
    EXPECT_TRUE(f.h.s().isShowingLibraryManager.get());
    // Tab 1 of the library manager is the history.
    EXPECT_EQ(f.h.s().librarySelectedTab.get(), 1);
    run("bookmark-manager");
    // The managers replace one another: opening the bookmark manager closed the library, and the
    // extension manager next closes the bookmark manager.
    EXPECT_FALSE(f.h.s().isShowingLibraryManager.get());
    EXPECT_TRUE(f.h.s().isShowingBookmarkManager.get());
    run("extension-manager");
    EXPECT_FALSE(f.h.s().isShowingBookmarkManager.get());
    EXPECT_TRUE(f.h.s().extensionManager().isShowingExtensionManager.get());
    // Closed by hand, so that the check after the next step proves that the creator entry opens
    // the manager itself.
    f.h.s().extensionManager().setShowingExtensionManager(false);
    run("extension-creator");  // the manager opens with its creator sheet already up
    EXPECT_TRUE(f.h.s().extensionManager().isShowingCreatorSheet.get());
    EXPECT_TRUE(f.h.s().extensionManager().isShowingExtensionManager.get());
    std::vector<std::string> asked;
    // Stands in for the file dialog: it notes the title and never calls the callback it is given,
    // so no extension is loaded or installed.
    f.h.s().extensionManager().presentOpenPanel = [&](const ExtensionManager::FilePanelOptions& o, auto) {
        asked.push_back(o.title);
    };
    run("extension-load-unpacked");
    run("extension-install-package");
    EXPECT_EQ(asked, (std::vector<std::string>{ExtensionManager::loadUnpackedPanelOptions().title,
                                               ExtensionManager::installPackagePanelOptions().title}));
    // The function refers to the local list of titles, so it is taken out again once the two
    // dialogs have been asked for.
    f.h.s().extensionManager().presentOpenPanel = nullptr;
    run("extension-reload-all");
    // A test for a prefix, since the rest of the message may vary. With no banner the text is
    // empty, the search finds nothing and the check fails.
    EXPECT_EQ(f.h.s().extensionManager().lastOperationBanner.get().value_or("").rfind("已重新加载", 0), 0u);
    // The bookmark entry is disabled on a start page, so an ordinary page has to be active first.
    f.h.s().createTab("https://mark.example/", false, true);
    run("bookmark-page");
    EXPECT_TRUE(f.h.s().isBookmarked("https://mark.example/"));
    EXPECT_TRUE(f.h.s().isShowingOmniboxBookmarkPopover.get());
}

TEST(AppMenuModel, BookmarkAndHistorySections) {
    MenuFixture f;
    // The underscore and the markup in the folder names must reach the titles unchanged. The
    // userText flag tells whoever draws the menu that the title is data.
    auto empty = f.h.s().createBookmarkFolder("空_文件夹", "folder");
    auto full = f.h.s().createBookmarkFolder("<b>工作</b>", "folder");
    ASSERT_TRUE(empty && full);
    // Each number is above a limit or tests that there is none: 30 bookmarks in one folder all
    // appear, while of 20 loose ones 15 do, and of 25 history entries 10.
    for (int i = 0; i < 30; ++i) {
        f.h.s().addBookmark("https://w" + std::to_string(i) + ".example/", "W" + std::to_string(i), full->id,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }
    for (int i = 0; i < 20; ++i)
        f.h.s().addBookmark("https://u" + std::to_string(i) + ".example/", "U_" + std::to_string(i));
    for (int i = 0; i < 25; ++i)
        f.h.s().recordHistory("https://h" + std::to_string(i) + ".example/", "H" + std::to_string(i));

    auto menus = f.build();
    const auto& marks = MenuFixture::menu(menus, "书签").entries;
    // fixed items, separator, two folders, 15 ungrouped bookmarks
    ASSERT_EQ(marks.size(), 6u + 1u + 2u + 15u);
    // The 24 entries are six fixed ones at 0 to 5, this separator, the folders at 7 and 8 and the
    // loose bookmarks at 9 to 23.
    EXPECT_EQ(marks[6].kind, MenuEntry::Kind::separator);
    const MenuEntry& emptyMenu = marks[7];
    EXPECT_EQ(emptyMenu.kind, MenuEntry::Kind::submenu);
    EXPECT_EQ(emptyMenu.title, "空_文件夹");
    EXPECT_TRUE(emptyMenu.userText);
    // An empty folder still opens, on a single disabled line saying there are no bookmarks.
    ASSERT_EQ(emptyMenu.children.size(), 1u);
    EXPECT_EQ(emptyMenu.children[0].title, "暂无书签");
    EXPECT_FALSE(emptyMenu.children[0].enabled);
    const MenuEntry& fullMenu = marks[8];
    EXPECT_EQ(fullMenu.title, "<b>工作</b>");
    // 30 bookmarks at 0 to 29, a separator at 30 and the entry that opens them all at 31, whose
    // title carries the count.
    ASSERT_EQ(fullMenu.children.size(), 32u);
    EXPECT_EQ(fullMenu.children[30].kind, MenuEntry::Kind::separator);
    EXPECT_EQ(fullMenu.children[31].title, "全部在新标签页中打开 (30)");
    EXPECT_TRUE(marks[9].userText);
    EXPECT_EQ(marks[9].title, f.h.s().ungroupedBookmarks()[0].displayTitle());

    const auto& hist = MenuFixture::menu(menus, "历史").entries;
    // The heading is one entry and holds the recent pages as its children, so ten pages add
    // nothing to the length of this list.
    ASSERT_EQ(hist.size(), 5u);
    EXPECT_EQ(hist[1].kind, MenuEntry::Kind::separator);
    EXPECT_EQ(hist[2].kind, MenuEntry::Kind::header);
    EXPECT_EQ(hist[2].title, "最近访问");
    ASSERT_EQ(hist[2].children.size(), 10u);
    EXPECT_EQ(hist[2].children[0].title, f.h.s().history.get()[0].displayTitle());
    EXPECT_EQ(hist[4].title, "清空所有历史记录...");
    EXPECT_TRUE(hist[4].enabled);

    // A bookmark item loads its address in the active tab; clearing history asks nothing.
    f.h.s().createTab("https://start.example/", false, true);
    // The entry was built before the page above was opened, yet it loads into that page's tab: the
    // active tab is looked up when the entry runs.
    marks[9].run();
    EXPECT_EQ(f.h.viewOf(f.h.activeID())->loads.back().url, f.h.s().ungroupedBookmarks()[0].url);
    // The start page and the page opened above make two tabs, and each of the folder's 30
    // bookmarks adds one more.
    fullMenu.children[31].run();
    EXPECT_EQ(f.h.s().tabs.get().size(), 2u + 30u);
    hist[4].run();
    EXPECT_TRUE(f.h.s().history.get().empty());
}
