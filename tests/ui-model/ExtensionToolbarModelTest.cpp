// What the extension strip, its context menus, the extensions menu and the popup header show.
#include "ui/model/ExtensionToolbarModel.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::ui;

namespace {

// By default the extension is enabled, pinned and has a valid accent, so a test only states what
// it wants to be different.
InstalledExtension ext(std::string id, std::string name = "Ext", bool enabled = true, bool pinned = true) {
    InstalledExtension e;
    e.id = std::move(id);
    e.manifest.name = std::move(name);
    e.manifest.version = "1.2";
    e.isEnabled = enabled;
    e.isPinnedToToolbar = pinned;
    e.accentColorHex = "#10B981";
    return e;
}

// The default id T1 is also the key used for the per-tab badge entries in the tests below.
BrowserTab tab(std::string url, bool isPrivate = false, std::string id = "T1") {
    BrowserTab t;
    t.id = std::move(id);
    t.url = std::move(url);
    t.isPrivate = isPrivate;
    return t;
}

// The same colour as the accent "#10B981" that ext() sets: 10 is 16, B9 is 185 and 81 is 129. A
// result of kGreen therefore means the accent was used.
const RGBColor kGreen{16 / 255.0, 185 / 255.0, 129 / 255.0, 1};
const RGBColor kRed{1, 0, 0, 1};

// Dividers become a dash, so a comparison of labels also checks where the groups are separated.
std::vector<std::string> labels(const std::vector<ExtensionContextMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind == ExtensionContextMenuItem::Kind::divider ? "—" : i.label);
    return out;
}

}  // namespace

TEST(ExtensionToolbarModelTest, PuzzleButtonCountsEnabledExtensionsPinnedOrNot) {
    auto none = puzzleButton({ext("a", "A", false)}, false);
    EXPECT_EQ(none.symbol, "puzzlepiece.extension");
    EXPECT_EQ(none.countBadge, std::nullopt);
    EXPECT_EQ(none.help, "扩展程序菜单 · 已启用 0 个扩展 (Ctrl+Shift+E)");
    // a and b count, although b is not pinned; c is pinned but disabled and does not. Hence the
    // badge says 2. With none enabled the badge is absent, while the help text still gives the
    // zero.
    auto some = puzzleButton({ext("a"), ext("b", "B", true, false), ext("c", "C", false, true)}, true);
    EXPECT_EQ(some.symbol, "puzzlepiece.extension.fill");
    EXPECT_EQ(some.countBadge, "2");
    EXPECT_TRUE(some.highlighted);
    EXPECT_EQ(some.help, "扩展程序菜单 · 已启用 2 个扩展 (Ctrl+Shift+E)");
}

TEST(ExtensionToolbarModelTest, PinnedButtonBadgeFollowsTheTabAndFallsBackInColour) {
    auto e = ext("a");
    // Six characters of three bytes each. The right cut keeps 12 bytes, while a cut after four
    // bytes would break the second character.
    e.actionState.defaultBadgeText = "默认徽标文字";
    e.actionState.defaultBadgeColorHex = "#FF0000";
    auto b = pinnedButton(e, tab("https://x.com/"));
    EXPECT_EQ(b.badge, "默认徽标");  // four characters, not bytes
    EXPECT_EQ(b.badgeColor, kRed);
    // The page and the access mode would allow the dot, but a visible badge takes its place.
    EXPECT_FALSE(b.runDot);
    EXPECT_EQ(b.help, "Ext (v1.2)");
    e.actionState.titleOverride = "Title";
    // The override replaces only the name, and the version is still added. No tab is needed for
    // the help text.
    EXPECT_EQ(pinnedButton(e, std::nullopt).help, "Title (v1.2)");

    // The tab's own empty text hides the default one, and the dot may show in its place.
    e.actionState.badgeTextByTab["T1"] = "";
    e.actionState.badgeColorHexByTab["T1"] = "";
    b = pinnedButton(e, tab("https://x.com/"));
    EXPECT_EQ(b.badge, std::nullopt);
    EXPECT_TRUE(b.runDot);
    // T2 has no entry of its own, so the default text applies there. An entry for one tab must not
    // leak into another.
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/", false, "T2")).badge, "默认徽标");
    e.actionState.badgeTextByTab["T1"] = "12345";
    // A tab's own text is cut to four characters like the default one.
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/")).badge, "1234");
    // Empty per-tab colour: the default; an unparseable default: the accent; no accent: the system's.
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/")).badgeColor, kRed);
    e.actionState.defaultBadgeColorHex = "#GG0000";
    // The tab's colour is empty and the default does not parse, so the search goes on to the
    // accent. Each step is tried only after the one before it gave no colour.
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/")).badgeColor, kGreen);
    e.accentColorHex = "#12345";
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/")).badgeColor, std::nullopt);
    EXPECT_EQ(pinnedButton(e, tab("https://x.com/")).accent, std::nullopt);
}

// Each case changes one condition against the plain web page in the first row, apart from "private
// allowed", which adds the permission to the private tab. A failure therefore points at one rule.
TEST(ExtensionToolbarModelTest, RunDotOnlyWhereTheExtensionMayRunByItself) {
    struct Case {
        const char* name;
        std::optional<BrowserTab> tab;
        ExtensionHostAccessMode mode;
        bool allowPrivate;
        bool dot;
    } cases[] = {
        {"web page", tab("https://a.com/"), ExtensionHostAccessMode::onAllSites, false, true},
        {"no tab", std::nullopt, ExtensionHostAccessMode::onAllSites, false, false},
        {"start page", tab("ostrel://home"), ExtensionHostAccessMode::onAllSites, false, false},
        {"empty start page", tab(""), ExtensionHostAccessMode::onAllSites, false, false},
        {"private", tab("https://a.com/", true), ExtensionHostAccessMode::onAllSites, false, false},
        {"private allowed", tab("https://a.com/", true), ExtensionHostAccessMode::onAllSites, true, true},
        {"blocked parent", tab("https://sub.blocked.com/"), ExtensionHostAccessMode::onAllSites, false, false},
        {"on click", tab("https://a.com/"), ExtensionHostAccessMode::onClick, false, false},
    };
    for (const auto& c : cases) {
        auto e = ext("a");
        e.hostAccessMode = c.mode;
        e.allowInPrivateBrowsing = c.allowPrivate;
        // Every case carries this entry, but only the one on sub.blocked.com is affected: for the
        // dot, a blocked host also covers its subdomains. The extension has no badge text, which
        // would otherwise hide the dot.
        e.blockedHosts = {"blocked.com"};
        EXPECT_EQ(pinnedButton(e, c.tab).runDot, c.dot) << c.name;
    }
}

TEST(ExtensionToolbarModelTest, ContextMenuItemsForTheSiteAndTheExtension) {
    auto e = ext("a", "Probe");
    e.manifest.optionsPage = "options.html";
    e.hostAccessMode = ExtensionHostAccessMode::onSpecificSites;
    e.blockedHosts = {"blocked.com"};
    // The host is a subdomain of the blocked one. The menu still offers to pause the extension
    // here, because its site item looks for an entry with this exact host.
    auto menu = pinnedContextMenu(e, "sub.blocked.com");
    EXPECT_EQ(labels(menu),
              (std::vector<std::string>{"Probe v1.2", "—", "在 sub.blocked.com 上暂停运行", "网站访问权限 (指定站点)",
                                        "扩展选项 (Options)...", "从工具栏取消固定", "重新加载扩展", "—",
                                        "管理扩展程序...", "禁用此扩展"}));
    EXPECT_EQ(menu[0].kind, ExtensionContextMenuItem::Kind::title);
    EXPECT_TRUE(menu.back().destructive);
    EXPECT_EQ(menu.back().command, ExtensionContextCommand::disable);
    // The access item is at index 3 because the site item comes before it at index 2. Without a
    // host, everything after the first divider moves up by one.
    const auto& access = menu[3].submenu;
    ASSERT_EQ(access.size(), 3u);
    EXPECT_EQ(access[0].label, "在所有匹配的网站上允许");
    EXPECT_EQ(access[2].label, "点击扩展图标时生效");
    EXPECT_EQ(access[2].mode, ExtensionHostAccessMode::onClick);
    // Exactly one entry is ticked, the one for the extension's current mode.
    EXPECT_EQ((std::vector<bool>{access[0].checked, access[1].checked, access[2].checked}),
              (std::vector<bool>{false, true, false}));

    // Here the host is itself in the list, so the same position offers to resume. Compare the run
    // dot, which is already off on a subdomain.
    EXPECT_EQ(pinnedContextMenu(e, "blocked.com")[2].label, "在 blocked.com 上恢复启用");
    e.manifest.optionsPage.reset();
    // Two things are gone at once: the site item for want of a host and the options item for want
    // of a page. The ten labels become eight and both dividers stay.
    auto noHost = labels(pinnedContextMenu(e, ""));
    EXPECT_EQ(noHost, (std::vector<std::string>{"Probe v1.2", "—", "网站访问权限 (指定站点)", "从工具栏取消固定",
                                                "重新加载扩展", "—", "管理扩展程序...", "禁用此扩展"}));
    // The host comes back in lower case and without its port. An internal page or no tab gives an
    // empty host, the value that removes the site item above.
    EXPECT_EQ(extensionCurrentHost(tab("https://Sub.Example.com:8080/x")), "sub.example.com");
    EXPECT_EQ(extensionCurrentHost(tab("ostrel://home")), "");
    EXPECT_EQ(extensionCurrentHost(std::nullopt), "");
}

TEST(ExtensionToolbarModelTest, MenuRowsCountsAndStatusLines) {
    // The first number counts the enabled extensions and the second all of them; an empty list
    // still gives a line.
    EXPECT_EQ(extensionsMenuCountLine({}), "0/0 已启用");
    auto on = ext("a", "On", true, true);
    on.sourceKind = ExtensionSourceKind::builtIn;
    on.actionState.defaultBadgeText = "9";
    on.actionState.badgeTextByTab["T2"] = "T2!";
    auto off = ext("b", "Off", false, false);
    off.actionState.defaultBadgeText = "x";
    EXPECT_EQ(extensionsMenuCountLine({on, off}), "1/2 已启用");

    // The tab id picks the badge: T2 has its own text, while T1 has none and falls back to the
    // default "9" below.
    auto row = extensionsMenuRow(on, "T2", "a.com");
    EXPECT_EQ(row.badge, "T2!");
    EXPECT_EQ(row.status, "内置精选 · 所有匹配站点");
    EXPECT_EQ(row.pinSymbol, "pin.fill");
    EXPECT_EQ(row.pinTooltip, "从工具栏取消固定");
    EXPECT_DOUBLE_EQ(row.tileOpacity, 0.16);
    EXPECT_EQ(extensionsMenuRow(on, "T1", "").badge, "9");

    auto dim = extensionsMenuRow(off, "T1", "a.com");
    EXPECT_FALSE(dim.enabled);
    // The default text "x" is set, but a disabled extension shows no badge.
    EXPECT_EQ(dim.badge, std::nullopt);
    // For a disabled extension this text replaces the source and the access mode. The host does
    // not matter then.
    EXPECT_EQ(dim.status, "已禁用 · 点击启用");
    EXPECT_DOUBLE_EQ(dim.tileOpacity, 0.07);
    EXPECT_EQ(dim.pinSymbol, "pin");
    EXPECT_EQ(dim.pinTooltip, "固定到工具栏");

    // Only an exact entry pauses it here.
    on.sourceKind = ExtensionSourceKind::userScript;
    on.hostAccessMode = ExtensionHostAccessMode::onClick;
    on.blockedHosts = {"a.com"};
    // The pause replaces the usual line of source and access mode, and on a.com itself it wins
    // over the on-click mode.
    EXPECT_EQ(extensionStatusSubtitle(on, "a.com"), "已在 a.com 暂停");
    EXPECT_EQ(extensionStatusSubtitle(on, "x.a.com"), "用户脚本 · 点击时生效");
    // An empty host matches no entry, so the usual line is shown.
    EXPECT_EQ(extensionStatusSubtitle(on, ""), "用户脚本 · 点击时生效");
    auto footer = extensionsMenuFooter();
    ASSERT_EQ(footer.size(), 3u);
    EXPECT_EQ(footer[0].label, "新建自定义脚本 / 扩展...");
    EXPECT_EQ(footer[1].label, "安装 CRX / ZIP / .user.js 脚本...");
    EXPECT_EQ(footer[2].label, "管理所有扩展程序...");
}

TEST(ExtensionToolbarModelTest, OpenPopupOfAnUnpinnedExtensionShowsUnderTheExtensionsButton) {
    // One pinned and enabled, one only enabled, one only pinned. These are the combinations that
    // decide where a popup may appear.
    std::vector<InstalledExtension> list{ext("a", "A", true, true), ext("b", "B", true, false),
                                         ext("c", "C", false, true)};
    EXPECT_EQ(popupPlacement(std::nullopt, list), std::nullopt);
    auto pinned = popupPlacement("a", list);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(pinned->underPinnedButton);
    auto unpinned = popupPlacement("b", list);
    ASSERT_TRUE(unpinned);
    EXPECT_EQ(unpinned->id, "b");
    EXPECT_FALSE(unpinned->underPinnedButton);
    // Being pinned is not enough: a disabled extension has no placement, just like an id that is
    // not in the list.
    EXPECT_EQ(popupPlacement("c", list), std::nullopt);
    EXPECT_EQ(popupPlacement("gone", list), std::nullopt);
}

TEST(ExtensionToolbarModelTest, PopupHeaderPageOrFallbackCardAndTheTabItMaySee) {
    auto e = ext("abcdefghijklmnopabcdefghijklmnop", "P");
    e.sfSymbolFallback = "star";
    // The path starts with a slash and the page address below has just one after the id, so
    // joining the two must not double it.
    e.manifest.action = ExtensionActionSpec{"/popup.html", "", {}};
    auto m = popupHost(e, tab("https://a.com/", true));
    EXPECT_EQ(m.pageURL, "ostrel-extension://abcdefghijklmnopabcdefghijklmnop/popup.html");
    EXPECT_EQ(m.headerColor, kGreen);
    EXPECT_FALSE(m.showsOptions);
    // The popup itself still opens with its page and colour; only the tab's id is withheld until
    // the extension is allowed in private browsing.
    EXPECT_EQ(m.tabID, std::nullopt);  // private, not allowed there
    e.allowInPrivateBrowsing = true;
    EXPECT_EQ(popupHost(e, tab("https://a.com/", true)).tabID, "T1");
    e.manifest.optionsPage = "o.html";
    // A colour name is not six hex digits, so the header has no colour of its own.
    e.accentColorHex = "green";
    m = popupHost(e, tab("https://a.com/"));
    EXPECT_TRUE(m.showsOptions);
    EXPECT_EQ(m.headerColor, std::nullopt);
    EXPECT_EQ(m.tabID, "T1");

    // An empty override still counts as set and wins over the page in the manifest, so the popup
    // falls back to its card.
    e.actionState.popupOverride = "";  // no popup any more
    m = popupHost(e, std::nullopt);
    EXPECT_EQ(m.pageURL, std::nullopt);
    // The stock sentence stands in only for an absent description. An empty one is kept, as on the
    // manager's cards.
    EXPECT_EQ(m.fallbackDescription, "此扩展在后台或页面加载时自动运行。");
    e.manifest.description = "";
    EXPECT_EQ(popupHost(e, std::nullopt).fallbackDescription, "");
}
