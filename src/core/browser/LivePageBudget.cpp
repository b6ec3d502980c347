/*
 * Turns the tab list, the settings and the current pressure into sleep orders, and keeps the
 * published counters. A plan is worked out afresh on each call; what lasts between calls is the
 * set of pages falling asleep and the published values. Both the orders and the live count consult
 * that set, so a caller must bracket a capture with beginSleep and forget.
 */
#include "core/browser/LivePageBudget.h"

#include <algorithm>

namespace ostrel {

MemoryBudgetPolicy::Plan LivePageBudget::plan(const std::vector<BrowserTab>& tabs,
                                              const std::optional<std::string>& selectedID,
                                              const Limits& limits) const {
    return MemoryBudgetPolicy::evaluate(tabs, selectedID, limits.budget, pressure.get(), limits.hibernationEnabled);
}

std::vector<LivePageBudget::SleepOrder> LivePageBudget::sleepOrders(
    const std::vector<BrowserTab>& tabs, const std::optional<std::string>& selectedID, const Limits& limits,
    const std::function<bool(const std::string&)>& hasLivePage) const {
    std::vector<SleepOrder> orders;
    for (const auto& id : plan(tabs, selectedID, limits).tabsToHibernate) {
        // An empty selectedID equals no string, so without a selection nothing is skipped here.
        if (selectedID == id) continue;
        auto t = std::find_if(tabs.begin(), tabs.end(), [&](const BrowserTab& tab) { return tab.id == id; });
        // An id without a tab leaves this null: it can still be captured if it has a live page,
        // but is never marked asleep.
        const BrowserTab* record = t == tabs.end() ? nullptr : &*t;
        // A private page exists only in its web view; putting it to sleep would lose it.
        if (record && record->isPrivate) continue;
        if (hasLivePage(id)) {
            // Nothing is added to the set here: until the caller runs beginSleep, a second call
            // orders the same capture again.
            if (!isFallingAsleep(id)) orders.push_back({id, Sleep::captureThenRelease});
        } else if (record && !record->isHome()) {
            orders.push_back({id, Sleep::markAsleep});
        }
    }
    return orders;
}

bool LivePageBudget::loadsInBackground(const MemoryBudgetPolicy::Plan& plan, const std::string& id, size_t livePages) {
    // The comparison is strict: with livePages already at the ceiling the answer is false.
    return plan.tabsToKeepAlive.count(id) && livePages < size_t(MemoryBudgetPolicy::maxLivePages);
}

void LivePageBudget::noteWake(bool hadLivePage, bool wasAsleep, bool restoresSnapshot) {
    if (hadLivePage) {
        // A tab marked asleep counts as rebuilt, even while its capture still holds the page.
        if (wasAsleep) {
            rebuildCount = rebuildCount.get() + 1;
        } else {
            reuseCount = reuseCount.get() + 1;
        }
    } else if (wasAsleep || restoresSnapshot) {
        rebuildCount = rebuildCount.get() + 1;
    }
}

void LivePageBudget::countLivePages(const std::vector<std::string>& pageIDs) {
    // Three ids with one falling asleep give 2.
    int live = 0;
    for (const auto& id : pageIDs) {
        if (!isFallingAsleep(id)) ++live;
    }
    livePageCount.setIfChanged(live);
}

}  // namespace ostrel
