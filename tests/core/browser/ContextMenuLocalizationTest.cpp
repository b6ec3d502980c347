/*
 * Runs the menu localizer over hand-built menu items and compares the titles it leaves behind. One
 * test covers the walk through a nested menu, the other looks titles up directly by identifier.
 */
#include "core/browser/ContextMenuLocalization.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ContextMenuLocalization, RetitlesKnownItemsAndVisitsSubmenusOnlyUnderIdentifiedItems) {
    std::vector<ContextMenuItem> menu = {
        {"WKMenuItemIdentifierOpenLinkInNewWindow", "Open Link in New Window", {}},
        {std::nullopt, "Custom", {{"WKMenuItemIdentifierReload", "Reload", {}}}},
        {"SomethingElse", "Other", {{"WKMenuItemIdentifierGoBack", "Back", {}}}},
        {"WKMenuItemIdentifierInspectElement", "Inspect Element", {}},
    };
    // The menu is edited in place. A parent needs an identifier for its submenu to be visited, but
    // not a known one: SomethingElse keeps the title Other, yet its child Back becomes 返回.
    ContextMenuLocalization::localize(menu);
    EXPECT_EQ(menu[0].title, "在新标签页中打开链接");
    EXPECT_EQ(menu[1].title, "Custom");
    EXPECT_EQ(menu[1].submenu[0].title, "Reload");  // not visited
    EXPECT_EQ(menu[2].title, "Other");
    EXPECT_EQ(menu[2].submenu[0].title, "返回");
    EXPECT_EQ(menu[3].title, "检查元素");
}

TEST(ContextMenuLocalization, EditingAndStopItemsHaveChineseTitles) {
    const std::pair<const char*, const char*> rows[] = {
        {"WKMenuItemIdentifierStop", "停止"},
        {"WKMenuItemIdentifierCopy", "拷贝"},
        {"WKMenuItemIdentifierCut", "剪切"},
        {"WKMenuItemIdentifierPaste", "粘贴"},
        {"WKMenuItemIdentifierSelectAll", "全选"},
        {"WKMenuItemIdentifierDelete", "删除"},
        {"WKMenuItemIdentifierInsertEmoji", "插入表情符号"},
    };
    // An identifier that has no title shows up as (none) in the failure.
    for (const auto& [id, title] : rows) EXPECT_EQ(ContextMenuLocalization::title(id).value_or("(none)"), title) << id;
}
