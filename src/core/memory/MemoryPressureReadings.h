#pragma once
// What Linux tells about memory, read from /proc/pressure/memory and /proc/meminfo, and the pressure
// level those readings amount to.
#include "core/memory/MemoryPressureMonitor.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

// One line of a pressure-stall file: the share of time (percent) tasks were stalled on memory over the
// last 10, 60 and 300 seconds, and the total stall time in microseconds.
struct PressureStallLine {
    double avg10 = 0;
    double avg60 = 0;
    double avg300 = 0;
    uint64_t total = 0;

    bool operator==(const PressureStallLine&) const = default;
};

// "some": at least one task stalled; "full": every non-idle task stalled at once.
struct PressureStallReading {
    std::optional<PressureStallLine> some;
    std::optional<PressureStallLine> full;

    bool operator==(const PressureStallReading&) const = default;
};

struct MemoryAvailabilityReading {
    uint64_t availableKiB = 0;
    uint64_t totalKiB = 0;

    bool operator==(const MemoryAvailabilityReading&) const = default;
};

struct MemoryPressureReadings {
    // Stall time is the kernel's own measure of pressure; a falling MemAvailable covers kernels
    // built without it. "some" stall means pages are being reclaimed under allocation, "full" that the
    // whole system is thrashing; below 5 % available the OOM killer is near.
    static constexpr double warningSomeStallPercent = 10.0;
    static constexpr double criticalFullStallPercent = 10.0;
    static constexpr double warningAvailableFraction = 0.10;
    static constexpr double criticalAvailableFraction = 0.05;

    // Lines "some avg10=… avg60=… avg300=… total=…" and "full …". A line missing one of the four
    // fields, or with a value that is not a number in range, is left out; unknown fields are skipped.
    // nullopt when neither line is usable.
    static std::optional<PressureStallReading> parsePressureStall(std::string_view text);

    // MemAvailable and MemTotal (kB); nullopt when either is missing or malformed, MemTotal is 0 or
    // MemAvailable exceeds it.
    static std::optional<MemoryAvailabilityReading> parseMemInfo(std::string_view text);

    // The higher of what each reading says; nullopt when there is nothing to judge by.
    static std::optional<MemoryPressureLevel> classify(const std::optional<PressureStallReading>& stall,
                                                       const std::optional<MemoryAvailabilityReading>& memory);
};

}  // namespace ostrel
