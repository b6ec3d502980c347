/*
 * Checks how memorySaverBadge turns a MemorySaverBadgeInput (the saving switch, the pressure
 * level, tab counts and switch counters) into the texts, icons and colours of a badge. The tests
 * fill an input, build a model and compare rows by position: stateRows holds mode, total, live,
 * frozen and pressure in that order, and switchRows holds reuses and then rebuilds, so reordering
 * rows breaks them. The last test covers frozenTabCount, which takes the tab list itself.
 */
#include "ui/model/MemorySaverBadgeModel.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::ui;

TEST(MemorySaverBadgeModel, ColourModeAndPressureTable) {
    struct Case {
        bool saving;
        MemoryPressureLevel pressure;
        BadgeColor color;
        const char* mode;
        const char* icon;
        const char* pressureText;
    };
    // The saving switch outranks pressure: with it on, critical pressure still gives blue, though
    // the pressure text goes on saying 紧张. With it off the colour follows the pressure through
    // green, orange and red.
    const Case cases[] = {
        {true, MemoryPressureLevel::critical, BadgeColor::blue, "省内存", "leaf.fill", "紧张"},
        {true, MemoryPressureLevel::nominal, BadgeColor::blue, "省内存", "leaf.fill", "正常"},
        {false, MemoryPressureLevel::nominal, BadgeColor::green, "全部常驻", "square.stack.3d.up.fill", "正常"},
        {false, MemoryPressureLevel::warning, BadgeColor::orange, "全部常驻", "square.stack.3d.up.fill", "偏高"},
        {false, MemoryPressureLevel::critical, BadgeColor::red, "全部常驻", "square.stack.3d.up.fill", "紧张"},
    };
    for (const auto& c : cases) {
        MemorySaverBadgeInput in;
        in.tabHibernationEnabled = c.saving;
        in.memoryPressure = c.pressure;
        auto m = memorySaverBadge(in);
        EXPECT_EQ(m.statusColor, c.color);
        EXPECT_EQ(m.modeTitle, c.mode);
        EXPECT_EQ(m.modeIcon, c.icon);
        EXPECT_EQ(m.help, std::string("标签驻留状态：") + c.mode + "，点击查看切换诊断");
        // ASSERT ends the test on a wrong size, since the indexing below would otherwise read past
        // the end.
        ASSERT_EQ(m.stateRows.size(), 5u);
        // Mode and pressure values share the status colour.
        EXPECT_EQ(m.stateRows[0].value, c.mode);
        EXPECT_EQ(m.stateRows[0].color, c.color);
        EXPECT_EQ(m.stateRows[4].label, "系统内存压力");
        EXPECT_EQ(m.stateRows[4].value, c.pressureText);
        EXPECT_EQ(m.stateRows[4].color, c.color);
        // rfind from position 0 can match only at the very start, so a result of 0 means the
        // footnote begins with this text.
        EXPECT_EQ(m.footnote.rfind(c.saving ? "省内存模式：" : "全部标签常驻：", 0), 0u);
    }
}

TEST(MemorySaverBadgeModel, CountsAndTheirColours) {
    MemorySaverBadgeInput in;
    in.liveTabs = 3;
    in.totalTabs = 12;
    auto quiet = memorySaverBadge(in);
    EXPECT_EQ(quiet.countText, "3/12");
    EXPECT_EQ(quiet.stateRows[1].value, "12");
    EXPECT_EQ(quiet.stateRows[2].value, "3");
    EXPECT_EQ(quiet.stateRows[2].color, BadgeColor::green);
    EXPECT_EQ(quiet.stateRows[3].value, "0");
    EXPECT_EQ(quiet.stateRows[3].color, BadgeColor::secondary);
    EXPECT_EQ(quiet.switchRows[0].value, "0 次");
    EXPECT_EQ(quiet.switchRows[1].value, "0 次");
    EXPECT_EQ(quiet.switchRows[1].color, BadgeColor::secondary);

    // The same input is changed and used again, so liveTabs is still 3 and the count below reads
    // 3/1234.
    in.frozenTabs = 1;
    in.liveReuseCount = 41;
    in.pageRebuildCount = 1;
    in.totalTabs = 1234;
    auto busy = memorySaverBadge(in);
    EXPECT_EQ(busy.countText, "3/1234");  // no digit grouping
    EXPECT_EQ(busy.stateRows[3].color, BadgeColor::purple);
    EXPECT_EQ(busy.switchRows[0].value, "41 次");
    EXPECT_EQ(busy.switchRows[1].color, BadgeColor::orange);
}

TEST(MemorySaverBadgeModel, FrozenTabsWithEveryTabMeantLiveAreNamedInTheModeAndFootnote) {
    struct Case {
        bool saving;
        int frozen;
        const char* mode;
        const char* footnoteStart;
    };
    const Case cases[] = {
        {false, 0, "全部常驻", "全部标签常驻："},
        {false, 5, "部分常驻", "部分标签常驻："},
        {true, 5, "省内存", "省内存模式："},
    };
    for (const auto& c : cases) {
        MemorySaverBadgeInput in;
        in.tabHibernationEnabled = c.saving;
        in.frozenTabs = c.frozen;
        in.liveTabs = 16;
        in.totalTabs = 16 + c.frozen;
        auto m = memorySaverBadge(in);
        EXPECT_EQ(m.modeTitle, c.mode) << c.frozen;
        EXPECT_EQ(m.stateRows[0].value, c.mode);
        EXPECT_EQ(m.help, std::string("标签驻留状态：") + c.mode + "，点击查看切换诊断");
        EXPECT_EQ(m.footnote.rfind(c.footnoteStart, 0), 0u) << m.footnote;
        EXPECT_EQ(m.stateRows[3].value, std::to_string(c.frozen));
        // "All tabs stay live" is never said while some are frozen.
        if (c.frozen > 0) {
            EXPECT_EQ(m.footnote.find("全部标签常驻"), std::string::npos) << m.footnote;
        }
    }
    MemorySaverBadgeInput in;
    // The switch keeps its default here. Frozen tabs change the title to 部分常驻, but the icon stays
    // that of the all-live mode.
    in.frozenTabs = 2;
    EXPECT_NE(memorySaverBadge(in).footnote.find("最多 16 个"), std::string::npos) << "the ceiling is named";
    EXPECT_EQ(memorySaverBadge(in).modeIcon, "square.stack.3d.up.fill");
}

TEST(MemorySaverBadgeModel, FrozenTabsAreTheHibernatedOnes) {
    std::vector<BrowserTab> tabs(5);
    tabs[1].isHibernated = true;
    tabs[4].isHibernated = true;
    // A stale snapshot alone does not count as frozen, so only tabs 1 and 4 make up the expected
    // 2.
    tabs[2].isSnapshotStale = true;
    EXPECT_EQ(frozenTabCount(tabs), 2);
    EXPECT_EQ(frozenTabCount({}), 0);
}
