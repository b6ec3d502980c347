#pragma once
// How many tabs may keep a live page, and which.
#include "core/common/BrowserTab.h"
#include "core/memory/MemoryPressureMonitor.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

struct MemoryBudgetPolicy {
    static constexpr int defaultLiveBudget = 4;
    static constexpr int minLiveBudget = 1;
    static constexpr int maxLiveBudget = 8;
    static constexpr int warningBudget = 3;
    static constexpr int criticalBudget = 1;
    // However hibernation is set, no more pages than this stay live: every live page costs a web
    // process. Live private pages count toward it (and toward any budget) but never sleep: their
    // page exists only in its web view.
    static constexpr int maxLivePages = 16;

    struct Plan {
        std::set<std::string> tabsToKeepAlive;
        std::set<std::string> tabsToHibernate;
        int effectiveBudget = 0;
        bool operator==(const Plan&) const = default;
    };

    static int effectiveBudget(int requested, MemoryPressureLevel pressure);
    static Plan evaluate(const std::vector<BrowserTab>& tabs, const std::optional<std::string>& activeTabID, int budget,
                         MemoryPressureLevel pressure, bool hibernationEnabled);
};

}  // namespace ostrel
