/*
 * Holds one reported level that rises at once and falls only after a settling time; observe and
 * warn share the start of that time and the highest level seen during it.
 */
#include "core/memory/MemoryPressureTracker.h"

#include <algorithm>

namespace ostrel {

std::optional<MemoryPressureLevel> MemoryPressureTracker::observe(MemoryPressureLevel reading, double now) {
    if (reading >= level_) {
        calmSince_.reset();
        if (reading == level_) return std::nullopt;
        level_ = reading;
        return level_;
    }
    if (!calmSince_) {
        calmSince_ = now;
        calmPeak_ = reading;
    } else {
        calmPeak_ = std::max(calmPeak_, reading);
    }
    // From critical, readings of nominal at 0 s, warning at 4 s and nominal at 10 s fall to
    // warning; the next lower reading starts a new settling time.
    if (now - *calmSince_ < settleSeconds) return std::nullopt;
    // Fall to the highest level seen while settling; the next readings may take it further down.
    level_ = calmPeak_;
    calmSince_.reset();
    return level_;
}

std::optional<MemoryPressureLevel> MemoryPressureTracker::warn(MemoryPressureLevel level) {
    if (level < level_) {
        // A lower warning does not restart the settling, but it limits how far the level can fall
        // at its end.
        if (calmSince_) calmPeak_ = std::max(calmPeak_, level);
        return std::nullopt;
    }
    calmSince_.reset();
    if (level == level_) return std::nullopt;
    level_ = level;
    return level_;
}

}  // namespace ostrel
