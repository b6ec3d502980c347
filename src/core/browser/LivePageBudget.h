#pragma once
// Which of the session's tabs keep a live page: the budget under the settings and the memory
// pressure, the tabs to put to sleep, the pages on their way to sleep, and the counts the memory
// badge shows (live pages, pages reused, pages rebuilt). It only decides and keeps count; the
// session builds, captures and destroys the pages. Main thread only.
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"
#include "core/memory/MemoryBudgetPolicy.h"
#include "core/memory/MemoryPressureMonitor.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class LivePageBudget {
public:
    // The two settings the budget follows.
    struct Limits {
        bool hibernationEnabled = false;
        int budget = MemoryBudgetPolicy::defaultLiveBudget;
    };

    // How a tab is put to sleep.
    enum class Sleep {
        captureThenRelease,  // its live page is captured first, then destroyed
        markAsleep,          // it has no page: only its record says it sleeps
    };
    struct SleepOrder {
        std::string id;
        Sleep how;
        bool operator==(const SleepOrder&) const = default;
    };

    Published<int, LivePageBudget> livePageCount{0};
    Published<MemoryPressureLevel, LivePageBudget> pressure{MemoryPressureLevel::nominal};
    Published<int, LivePageBudget> reuseCount{0};
    Published<int, LivePageBudget> rebuildCount{0};

    void setPressure(MemoryPressureLevel level) { pressure = level; }

    // Which tabs the budget keeps live now, under the current pressure.
    MemoryBudgetPolicy::Plan plan(const std::vector<BrowserTab>& tabs, const std::optional<std::string>& selectedID,
                                  const Limits& limits) const;

    // The tabs to put to sleep, in id order. The selected tab, private tabs (their page exists only
    // in its web view), start pages and pages already on their way to sleep are never among them.
    std::vector<SleepOrder> sleepOrders(const std::vector<BrowserTab>& tabs,
                                        const std::optional<std::string>& selectedID, const Limits& limits,
                                        const std::function<bool(const std::string&)>& hasLivePage) const;

    // A tab opened in the background loads at once only when the budget keeps it and the live pages
    // stay under the ceiling.
    static bool loadsInBackground(const MemoryBudgetPolicy::Plan& plan, const std::string& id, size_t livePages);

    // A page being captured before it is released: it no longer counts as live.
    bool beginSleep(const std::string& id) { return fallingAsleep_.insert(id).second; }
    // Its capture ended, it was woken, closed or sent to the start page.
    void forget(const std::string& id) { fallingAsleep_.erase(id); }
    bool isFallingAsleep(const std::string& id) const { return fallingAsleep_.count(id) != 0; }

    // Counts a tab brought forward: its live page reused, or its page rebuilt when it slept or
    // comes back from a snapshot. A fresh page is neither.
    void noteWake(bool hadLivePage, bool wasAsleep, bool restoresSnapshot);

    // Publishes how many of these pages are live (those on their way to sleep are not).
    void countLivePages(const std::vector<std::string>& pageIDs);

private:
    std::set<std::string> fallingAsleep_;
};

}  // namespace ostrel
