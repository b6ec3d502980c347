#include "core/memory/MemoryBudgetPolicy.h"

#include <algorithm>

namespace ostrel {

int MemoryBudgetPolicy::effectiveBudget(int requested, MemoryPressureLevel pressure) {
    int b = std::clamp(requested, minLiveBudget, maxLiveBudget);
    switch (pressure) {
        case MemoryPressureLevel::nominal: return b;
        case MemoryPressureLevel::warning: return std::min(b, warningBudget);
        case MemoryPressureLevel::critical: return criticalBudget;
    }
    return b;
}

MemoryBudgetPolicy::Plan MemoryBudgetPolicy::evaluate(const std::vector<BrowserTab>& tabs,
                                                      const std::optional<std::string>& activeTabID, int budget,
                                                      MemoryPressureLevel pressure, bool hibernationEnabled) {
    Plan plan;
    if (tabs.empty()) {
        plan.effectiveBudget = budget;
        return plan;
    }
    const BrowserTab* anchor = &tabs.front();
    if (activeTabID) {
        for (const auto& t : tabs) {
            if (t.id == *activeTabID) {
                anchor = &t;
                break;
            }
        }
    }
    plan.tabsToKeepAlive.insert(anchor->id);
    std::vector<const BrowserTab*> web;
    for (const auto& t : tabs) {
        if (!t.isHome()) web.push_back(&t);
    }
    // The anchor and every private page hold a live page whatever the limit; each takes a slot.
    int taken = anchor->isHome() ? 0 : 1;
    for (auto* t : web) {
        if (t->isPrivate && plan.tabsToKeepAlive.insert(t->id).second) ++taken;
    }
    // Hibernation off keeps pages live up to the hard ceiling only, and under critical pressure
    // keeps just the anchor.
    bool unlimited = !hibernationEnabled && pressure != MemoryPressureLevel::critical;
    int e = unlimited ? maxLivePages : effectiveBudget(hibernationEnabled ? budget : 1, pressure);
    int freeSlots = e - taken;
    if (freeSlots > 0) {
        std::vector<const BrowserTab*> candidates;
        for (auto* t : web) {
            if (!plan.tabsToKeepAlive.count(t->id)) candidates.push_back(t);
        }
        // Live pages first: a sleeping tab never takes the slot of a page that is alive, so a pass
        // never trades a live page for one that would have to be rebuilt.
        std::stable_sort(candidates.begin(), candidates.end(), [](const BrowserTab* a, const BrowserTab* b) {
            if (a->isHibernated != b->isHibernated) return !a->isHibernated;
            return a->lastActiveTime > b->lastActiveTime;
        });
        for (int i = 0; i < freeSlots && i < static_cast<int>(candidates.size()); ++i) {
            plan.tabsToKeepAlive.insert(candidates[static_cast<size_t>(i)]->id);
        }
    }
    for (auto* t : web) {
        if (!plan.tabsToKeepAlive.count(t->id)) plan.tabsToHibernate.insert(t->id);
    }
    plan.effectiveBudget =
        unlimited ? static_cast<int>(std::max(plan.tabsToKeepAlive.size(), std::min(web.size(), size_t(maxLivePages))))
                  : e;
    return plan;
}

}  // namespace ostrel
