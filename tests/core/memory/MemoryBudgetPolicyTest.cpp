#include "core/memory/MemoryBudgetPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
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
    struct Case {
        int requested;
        int nominal, warning, critical;
    } cases[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}, {3, 3, 3, 1},
                 {4, 4, 3, 1}, {8, 8, 3, 1}, {9, 8, 3, 1}, {-5, 1, 1, 1}};
    for (auto c : cases) {
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::nominal), c.nominal)
            << c.requested;
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::warning), c.warning)
            << c.requested;
        EXPECT_EQ(MemoryBudgetPolicy::effectiveBudget(c.requested, MemoryPressureLevel::critical), c.critical)
            << c.requested;
    }
}

TEST(MemoryBudgetPolicy, PlansKeepTheAnchorAndTheMostRecentPages) {
    const std::vector<BrowserTab> tabs = {tab("A", "ostrel://home", 0), tab("B", "https://b/", 10),
                                          tab("C", "https://c/", 30), tab("D", "https://d/", 20)};
    auto plan = MemoryBudgetPolicy::evaluate(tabs, std::string("A"), 2, MemoryPressureLevel::nominal, true);
    EXPECT_EQ(plan.tabsToKeepAlive, (Set{"A", "C", "D"}));
    EXPECT_EQ(plan.tabsToHibernate, Set{"B"});
    EXPECT_EQ(plan.effectiveBudget, 2);

    plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::critical, true);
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
    EXPECT_EQ(MemoryBudgetPolicy::evaluate({}, std::nullopt, 0, MemoryPressureLevel::nominal, true).effectiveBudget, 0);
}

TEST(MemoryBudgetPolicy, ASleepingTabNeverTakesTheSlotOfALivePage) {
    // D was active more recently than C but is asleep: C keeps its live page.
    const std::vector<BrowserTab> tabs = {tab("B", "https://b/", 50), tab("C", "https://c/", 10),
                                          tab("D", "https://d/", 40, true)};
    auto plan = MemoryBudgetPolicy::evaluate(tabs, std::string("B"), 2, MemoryPressureLevel::nominal, true);
    EXPECT_EQ(plan.tabsToKeepAlive, (Set{"B", "C"}));
    EXPECT_EQ(plan.tabsToHibernate, Set{"D"});
}

TEST(MemoryBudgetPolicy, HardCeilingAndLivePrivatePagesBoundEveryPlan) {
    // Tabs "w0".."wN" active at 0..N (w0 the least recent), private ones "p0"..; "h" a start page.
    auto make = [](int webCount, int privateCount, bool homeAnchor) {
        std::vector<BrowserTab> tabs;
        if (homeAnchor) tabs.push_back(tab("h", "ostrel://home", 0));
        for (int i = 0; i < webCount; ++i) tabs.push_back(tab("w" + std::to_string(i), "https://w/", i));
        for (int i = 0; i < privateCount; ++i) {
            tabs.push_back(tab("p" + std::to_string(i), "https://p/", -1));
            tabs.back().isPrivate = true;
        }
        return tabs;
    };
    struct Case {
        const char* name;
        int web, priv;
        bool homeAnchor, hibernation;
        MemoryPressureLevel pressure;
        int budget;
        size_t keep;
        int effective;
        std::vector<std::string> mustSleep, mustKeep;
    } cases[] = {
        // Hibernation off still stops at the ceiling; the least recent pages sleep.
        {"off, 20 pages", 20, 0, false, false, MemoryPressureLevel::nominal, 4, 16, 16, {"w0", "w3"}, {"w4", "w19"}},
        {"off, 10 pages and a start page", 10, 0, true, false, MemoryPressureLevel::warning, 4, 11, 11, {}, {"w0"}},
        // Private pages take slots under the ceiling: fewer ordinary pages stay live.
        {"off, 16 pages and 2 private",
         16,
         2,
         false,
         false,
         MemoryPressureLevel::nominal,
         4,
         16,
         16,
         {"w0", "w1"},
         {"p0", "p1", "w2"}},
        // Critical pressure with hibernation off: the anchor, and private pages, only.
        {"off, critical", 5, 1, false, false, MemoryPressureLevel::critical, 4, 2, 1, {"w0", "w3"}, {"w4", "p0"}},
        // A budget of 2: the anchor and one private page fill it.
        {"on, budget 2, 1 private",
         4,
         1,
         false,
         true,
         MemoryPressureLevel::nominal,
         2,
         2,
         2,
         {"w0", "w1", "w2"},
         {"w3", "p0"}},
        // Private pages never sleep, even past the ceiling.
        {"off, 18 private", 1, 18, false, false, MemoryPressureLevel::nominal, 4, 19, 19, {}, {"p17", "w0"}},
    };
    for (const auto& c : cases) {
        auto tabs = make(c.web, c.priv, c.homeAnchor);
        std::string active = c.homeAnchor ? "h" : "w" + std::to_string(c.web - 1);
        auto plan = MemoryBudgetPolicy::evaluate(tabs, active, c.budget, c.pressure, c.hibernation);
        EXPECT_EQ(plan.tabsToKeepAlive.size(), c.keep) << c.name;
        EXPECT_EQ(plan.effectiveBudget, c.effective) << c.name;
        EXPECT_TRUE(plan.tabsToKeepAlive.count(active)) << c.name;
        for (const auto& id : c.mustSleep) EXPECT_TRUE(plan.tabsToHibernate.count(id)) << c.name << " " << id;
        for (const auto& id : c.mustKeep) EXPECT_TRUE(plan.tabsToKeepAlive.count(id)) << c.name << " " << id;
        for (const auto& t : tabs) {
            if (t.isPrivate) {
                EXPECT_FALSE(plan.tabsToHibernate.count(t.id)) << c.name << " " << t.id;
            }
        }
    }
}
