#pragma once
// The system's memory-pressure level as the live-page budget sees it.
#include <functional>
#include <string>

namespace ostrel {

enum class MemoryPressureLevel { nominal = 0, warning = 1, critical = 2 };

inline std::string displayName(MemoryPressureLevel level) {
    switch (level) {
        case MemoryPressureLevel::nominal: return "正常";
        case MemoryPressureLevel::warning: return "偏高";
        case MemoryPressureLevel::critical: return "紧张";
    }
    return "正常";
}

class MemoryPressureMonitor {
public:
    static MemoryPressureMonitor& shared();

    MemoryPressureLevel currentLevel() const { return level_; }
    // Called on the main thread with each new level.
    std::function<void(MemoryPressureLevel)> onChange;

    // The platform's pressure source reports here (main thread); equal levels are not repeated.
    void report(MemoryPressureLevel level);

private:
    MemoryPressureLevel level_ = MemoryPressureLevel::nominal;
};

}  // namespace ostrel
