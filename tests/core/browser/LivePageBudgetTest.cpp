// The live-page budget on its own: which tabs are put to sleep, and the counts it publishes.
#include "core/browser/LivePageBudget.h"

#include <gtest/gtest.h>

#include <set>

using namespace ostrel;
using Sleep = LivePageBudget::Sleep;
using Order = LivePageBudget::SleepOrder;

namespace {
// By default an awake, ordinary page. A larger lastActive means it was used more recently.
BrowserTab webTab(const std::string& id, double lastActive, bool isPrivate = false, bool asleep = false) {
    BrowserTab t;
    t.id = id;
    t.url = "https://" + id + ".example/";
    t.title = id;
    t.isPrivate = isPrivate;
    t.isHibernated = asleep;
    t.lastActiveTime = lastActive;
    return t;
}
// Differs from webTab in its address alone, which is what takes the tab out of the budget.
BrowserTab homeTab(const std::string& id, double lastActive) {
    BrowserTab t = webTab(id, lastActive);
    t.url = "ostrel://home";
    return t;
}
}  // namespace

TEST(LivePageBudget, SleepOrdersFollowTheSettingsThePressureAndWhatIsLive) {
    // One call of sleepOrders and what surrounds it. The limits read {hibernation on, page
    // budget}, live holds the tabs that have a page, and fallingAsleep holds those whose sleep
    // began earlier.
    struct Case {
        const char* name;
        std::vector<BrowserTab> tabs;
        std::optional<std::string> selected;
        LivePageBudget::Limits limits;
        MemoryPressureLevel pressure;
        std::set<std::string> live;
        std::set<std::string> fallingAsleep;
        std::vector<Order> expected;
    };
    // In the first row the budget is 2: the selected b takes one slot and c, used at 30, the
    // other, so a and d sleep. In the private row p fills the second slot although it is the
    // oldest at 5, which pushes out c at 30. In the row with z, the live a at 10 beats the
    // sleeping z at 35. In the last row the selected start page h uses no slot, so b at 40 keeps
    // the single one and only a sleeps.
    const std::vector<Case> cases = {
        {"the least recently used pages beyond the budget sleep",
         {webTab("a", 10), webTab("b", 40), webTab("c", 30), webTab("d", 20)},
         "b",
         {true, 2},
         MemoryPressureLevel::nominal,
         {"a", "b", "c", "d"},
         {},
         {{"a", Sleep::captureThenRelease}, {"d", Sleep::captureThenRelease}}},
        {"hibernation off keeps every page under nominal pressure",
         {webTab("a", 10), webTab("b", 40), webTab("c", 30)},
         "b",
         {false, 1},
         MemoryPressureLevel::nominal,
         {"a", "b", "c"},
         {},
         {}},
        {"hibernation off still keeps only the selected page under critical pressure",
         {webTab("a", 10), webTab("b", 40), webTab("c", 30)},
         "b",
         {false, 8},
         MemoryPressureLevel::critical,
         {"a", "b", "c"},
         {},
         {{"a", Sleep::captureThenRelease}, {"c", Sleep::captureThenRelease}}},
        {"warning pressure lowers a large budget to three",
         {webTab("a", 10), webTab("b", 50), webTab("c", 40), webTab("d", 30), webTab("e", 20)},
         "b",
         {true, 8},
         MemoryPressureLevel::warning,
         {"a", "b", "c", "d", "e"},
         {},
         {{"a", Sleep::captureThenRelease}, {"e", Sleep::captureThenRelease}}},
        {"a private page takes a slot but never sleeps",
         {webTab("a", 10), webTab("p", 5, true), webTab("b", 40), webTab("c", 30)},
         "b",
         {true, 2},
         MemoryPressureLevel::nominal,
         {"a", "p", "b", "c"},
         {},
         {{"a", Sleep::captureThenRelease}, {"c", Sleep::captureThenRelease}}},
        {"a tab without a page is only marked; start pages are left alone",
         {homeTab("h", 1), webTab("a", 10), webTab("b", 40), homeTab("k", 50)},
         "b",
         {true, 1},
         MemoryPressureLevel::nominal,
         {"b"},
         {},
         {{"a", Sleep::markAsleep}}},
        {"a page already on its way to sleep is not ordered again",
         {webTab("a", 10), webTab("b", 40), webTab("c", 30)},
         "b",
         {true, 1},
         MemoryPressureLevel::nominal,
         {"a", "b", "c"},
         {"a"},
         {{"c", Sleep::captureThenRelease}}},
        {"a live page keeps its slot over a sleeping tab used more recently",
         {webTab("a", 10), webTab("b", 40), webTab("z", 35, false, true)},
         "b",
         {true, 2},
         MemoryPressureLevel::nominal,
         {"a", "b"},
         {},
         {{"z", Sleep::markAsleep}}},
        {"with nothing selected the first tab is the one kept",
         {webTab("a", 10), webTab("b", 40)},
         std::nullopt,
         {true, 1},
         MemoryPressureLevel::nominal,
         {"a", "b"},
         {},
         {{"b", Sleep::captureThenRelease}}},
        {"the selected tab never sleeps, even as a start page anchor",
         {homeTab("h", 50), webTab("a", 10), webTab("b", 40)},
         "h",
         {true, 1},
         MemoryPressureLevel::nominal,
         {"a", "b"},
         {},
         {{"a", Sleep::captureThenRelease}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh budget for each row, so no pressure or half-finished sleep carries over. Both
        // have to be in place before the orders are asked for.
        LivePageBudget budget;
        budget.setPressure(c.pressure);
        for (const auto& id : c.fallingAsleep) EXPECT_TRUE(budget.beginSleep(id));
        // The callback decides the kind of order: a tab with a page has to be captured before its
        // page is released, while one without a page needs just the mark.
        auto orders = budget.sleepOrders(c.tabs, c.selected, c.limits,
                                         [&](const std::string& id) { return c.live.count(id) != 0; });
        EXPECT_EQ(orders, c.expected);
    }
}

TEST(LivePageBudget, WakingCountsReusedAndRebuiltPages) {
    // The first three fields describe the tab as it wakes. The last two are what a single wake
    // adds to each counter; a row never adds to both.
    struct Case {
        bool hadLivePage, wasAsleep, restoresSnapshot;
        int reused, rebuilt;
    };
    const Case cases[] = {
        {true, false, false, 1, 0},   // the page was still there
        {true, true, false, 0, 1},    // marked asleep while its capture held the page
        {false, true, false, 0, 1},   // slept: built again
        {false, false, true, 0, 1},   // comes back from a snapshot
        {false, true, true, 0, 1},    // counted once
        {false, false, false, 0, 0},  // a fresh page is neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hadLivePage << c.wasAsleep << c.restoresSnapshot);
        LivePageBudget budget;
        int announced = 0;
        // Registering an observer does not call it, otherwise the total checked at the end would
        // be higher than the number of counted wakes.
        ScopedConnection a = budget.reuseCount.observe([&](const int&) { ++announced; });
        ScopedConnection b = budget.rebuildCount.observe([&](const int&) { ++announced; });
        budget.noteWake(c.hadLivePage, c.wasAsleep, c.restoresSnapshot);
        // The same wake again has to count again: the counters add up wakes and do not remember
        // tabs. A page that was still there gives a reuse count of 2 and two announcements, a
        // fresh page gives none.
        budget.noteWake(c.hadLivePage, c.wasAsleep, c.restoresSnapshot);
        EXPECT_EQ(budget.reuseCount.get(), 2 * c.reused);
        EXPECT_EQ(budget.rebuildCount.get(), 2 * c.rebuilt);
        EXPECT_EQ(announced, 2 * (c.reused + c.rebuilt));
    }
}

TEST(LivePageBudget, PagesOnTheirWayToSleepDoNotCountAsLive) {
    LivePageBudget budget;
    std::vector<int> announced;
    ScopedConnection c = budget.livePageCount.observe([&](const int& n) { announced.push_back(n); });
    // The published counts run 3, then 2 while b is falling asleep although its page is still
    // listed, then 3 once b is forgotten. The repeated count in between adds nothing.
    budget.countLivePages({"a", "b", "c"});
    EXPECT_TRUE(budget.beginSleep("b"));
    // The false return tells a caller that this tab's sleep is already under way.
    EXPECT_FALSE(budget.beginSleep("b"));
    EXPECT_TRUE(budget.isFallingAsleep("b"));
    budget.countLivePages({"a", "b", "c"});
    budget.countLivePages({"a", "b", "c"});  // unchanged: no announcement
    budget.forget("b");
    EXPECT_FALSE(budget.isFallingAsleep("b"));
    // Forgetting a tab that never began to sleep is allowed and leaves the count at 3.
    budget.forget("never-asleep");
    budget.countLivePages({"a", "b", "c"});
    EXPECT_EQ(announced, (std::vector<int>{3, 2, 3}));
    EXPECT_EQ(budget.livePageCount.get(), 3);
}

TEST(LivePageBudget, BackgroundTabsLoadOnlyWhenKeptAndUnderTheCeiling) {
    LivePageBudget budget;
    std::vector<BrowserTab> tabs = {webTab("a", 30), webTab("b", 20), webTab("c", 10)};
    // With two slots the selected a takes one and b, used at 20, beats c at 10 for the other.
    auto plan = budget.plan(tabs, "a", {true, 2});
    EXPECT_EQ(plan.tabsToKeepAlive, (std::set<std::string>{"a", "b"}));
    const size_t ceiling = MemoryBudgetPolicy::maxLivePages;
    // A tab must be in the keep set, and the number of live pages must be strictly below the
    // ceiling. One below it still leaves room for b; at the ceiling b has to wait.
    EXPECT_TRUE(LivePageBudget::loadsInBackground(plan, "b", ceiling - 1));
    EXPECT_FALSE(LivePageBudget::loadsInBackground(plan, "b", ceiling));
    // Room alone is not enough: c is outside the keep set, so it does not load even with no live
    // page at all.
    EXPECT_FALSE(LivePageBudget::loadsInBackground(plan, "c", 0));

    // The plan follows the pressure the budget was last told.
    budget.setPressure(MemoryPressureLevel::critical);
    // Under critical pressure the same limit of two shrinks to the selected tab.
    EXPECT_EQ(budget.plan(tabs, "a", {true, 2}).tabsToKeepAlive, (std::set<std::string>{"a"}));
    EXPECT_EQ(budget.pressure.get(), MemoryPressureLevel::critical);
}
