#include "core/tabs/MemoryPressureMonitor.h"

namespace ostrel {

MemoryPressureMonitor& MemoryPressureMonitor::shared() {
    // The pressure source that feeds it (PSI polling) is wired by the tab-lifecycle work.
    static MemoryPressureMonitor monitor;
    return monitor;
}

void MemoryPressureMonitor::report(MemoryPressureLevel level) {
    if (level == level_) return;
    level_ = level;
    if (onChange) onChange(level);
}

}  // namespace ostrel
