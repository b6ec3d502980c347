#pragma once
// Turns periodic pressure readings and the desktop's low-memory warnings into notifications: a rise is
// reported at once, a fall only once the lower level has held for a while, so a level that hovers at
// a threshold does not wake and sleep tabs on every reading.
#include "core/memory/MemoryPressureMonitor.h"

#include <optional>

namespace ostrel {

class MemoryPressureTracker {
public:
    // How long readings must stay below the reported level before it falls (the span of the kernel's
    // shortest stall average).
    static constexpr double settleSeconds = 10.0;

    // A reading taken at `now` (monotonic seconds). Returns the new level when it changes.
    std::optional<MemoryPressureLevel> observe(MemoryPressureLevel reading, double now);

    // A warning raised by the desktop: lifts the level to at least `level` and restarts the settling
    // time, but is never a reason to fall. Returns the new level when it changes.
    std::optional<MemoryPressureLevel> warn(MemoryPressureLevel level);

    MemoryPressureLevel level() const { return level_; }

private:
    MemoryPressureLevel level_ = MemoryPressureLevel::nominal;
    // Since when readings have been below level_, and the highest of them meanwhile.
    std::optional<double> calmSince_;
    MemoryPressureLevel calmPeak_ = MemoryPressureLevel::nominal;
};

}  // namespace ostrel
