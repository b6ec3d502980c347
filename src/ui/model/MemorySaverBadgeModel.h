#pragma once
// What the memory-saver badge and its popover show, computed from model state alone.
#include "core/common/BrowserTab.h"
#include "core/memory/MemoryBudgetPolicy.h"
#include "core/memory/MemoryPressureMonitor.h"

#include <string>
#include <vector>

namespace ostrel::ui {

// Named hues; the view maps them to its colours.
enum class BadgeColor { blue, green, orange, red, purple, primary, secondary };

struct MemorySaverBadgeInput {
    bool tabHibernationEnabled = false;
    MemoryPressureLevel memoryPressure = MemoryPressureLevel::nominal;
    int liveTabs = 0;
    int totalTabs = 0;
    int frozenTabs = 0;
    int liveReuseCount = 0;
    int pageRebuildCount = 0;
    int livePageCeiling = MemoryBudgetPolicy::maxLivePages;  // live pages at most, whatever the mode

    bool operator==(const MemorySaverBadgeInput&) const = default;
};

struct MemorySaverBadgeRow {
    std::string label;  // shown followed by ":"
    std::string value;
    BadgeColor color;
};

struct MemorySaverBadgeModel {
    std::string modeTitle;
    std::string modeIcon;  // a symbol name of the icon table
    BadgeColor statusColor;
    std::string countText;  // "live/total"
    std::string help;
    std::string popoverTitle;
    std::vector<MemorySaverBadgeRow> stateRows;
    std::vector<MemorySaverBadgeRow> switchRows;
    std::string footnote;
};

MemorySaverBadgeModel memorySaverBadge(const MemorySaverBadgeInput& input);
// Tabs whose page has been put to sleep.
int frozenTabCount(const std::vector<BrowserTab>& tabs);

}  // namespace ostrel::ui
