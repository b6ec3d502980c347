/*
 * Checks how a tab budget turns into a plan of pages to keep alive and pages to put to sleep. The
 * first test covers the budget number alone under each pressure level. The others pass whole tab
 * lists to evaluate() and compare the two resulting sets. The calls share no state, so each plan
 * follows from its arguments only.
 */
#include "core/tabs/MemoryBudgetPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
// A larger lastActive means more recently used; only the order of the values matters to these
// tests.
BrowserTab tab(std::string id, std::string url, double lastActive, bool asleep = false) {
    BrowserTab t;
    t.id = std::move(id);
    t.url = std::move(url);
    t.lastActiveTime = lastActive;
    t.isHibernated = asleep;
    return t;
}
using Set = std::set<std::string>;
}  // namespace

TEST(MemoryBudgetPolicy, EffectiveBudgetForEveryPressureLevel) {
    // Requests are held to 1 through 8, so 9 gives 8 and -5 gives 1. Warning then caps the result
    // at 3 and critical at 1; a request of 2 stays 2 under warning.
    struct Case { int requested; int nominal, warning, critical; } cases[] = {
        {0, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}, {3, 3, 3, 1}, {4, 4, 3, 1}, {8, 8, 3, 1}, {9, 8, 3, 1}, {-5, 1, 1, 1}};
    for (auto c : cases) {
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::nominal), c.nominal) << c.requested;
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::warning), c.warning) << c.requested;
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::critical), c.critical) << c.requested;
    }
}

TEST(MemoryBudgetPolicy, PlansKeepTheAnchorAndTheMostRecentPages) {
    const std::vector<BrowserTab> tabs = {tab("A", "ostrel://home", 0), tab("B", "https://b/", 10),
                                          tab("C", "https://c/", 30), tab("D", "https://d/", 20)};
    auto plan = MemoryBudgetPolicy::evaluate(tabs, std::string("A"), 2, MemoryPressureLevel::nominal, true);
    // A budget of 2 goes to C (30) and D (20), and the active home page A stays alive beside them.
    // B (10) is the oldest and sleeps.
    EXPECT_EQ(plan.tabsToKeepAlive, (Set{"A", "C", "D"}));
    EXPECT_EQ(plan.tabsToHibernate, Set{"B"});
    EXPECT_EQ(plan.effectiveBudget, 2);

    plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::critical, true);
    // Critical pressure leaves one slot, and the anchor B takes it although C and D were used
    // later. A is an internal page and appears in neither set.
    EXPECT_EQ(plan.tabsToKeepAlive, Set{"B"});
    EXPECT_EQ(plan.tabsToHibernate, (Set{"C", "D"}));

    // Hibernation off: nothing sleeps below critical pressure; at critical only the anchor stays.
    plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::warning, false);
    EXPECT_TRUE(plan.tabsToHibernate.empty());
    EXPECT_EQ(plan.effectiveBudget, 3);
    plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::critical, false);
    EXPECT_EQ(plan.tabsToKeepAlive, Set{"B"});
    EXPECT_EQ(plan.effectiveBudget, 1);

    // An unknown active id anchors on the first tab; no tabs give the requested budget as it is.
    plan = MemoryBudgetPolicy::evaluate(tabs, std::string("nope"), 1, MemoryPressureLevel::nominal, true);
    EXPECT_TRUE(plan.tabsToKeepAlive.count("A"));
    // The empty list bypasses the lower limit: 0 stays 0 here, while effectiveBudget(0) gives 1.
    EXPECT_EQ(MemoryBudgetPolicy::evaluate({}, std::nullopt, 0, MemoryPressureLevel::nominal, true).effectiveBudget, 0);
}

TEST(MemoryBudgetPolicy, ASleepingTabNeverTakesTheSlotOfALivePage) {
    // D was active more recently than C but is asleep: C keeps its live page.
    const std::vector<BrowserTab> tabs = {tab("B", "https://b/", 50), tab("C", "https://c/", 10),
                                          tab("D", "https://d/", 40, true)};
    // The anchor B takes the first of two slots. The second goes to C (10) over D (40), and D is
    // still listed for hibernation although it already sleeps.
    auto plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::nominal, true);
    EXPECT_EQ(plan.tabsToKeepAlive, (Set{"B", "C"}));
    EXPECT_EQ(plan.tabsToHibernate, Set{"D"});
}
