#pragma once
// The system's memory-pressure level as the live-page budget sees it, and the monitor that follows it.
#include "platform/MemoryPressureSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Ordered by raw value: nominal < warning < critical.
enum class MemoryPressureLevel { nominal = 0, warning = 1, critical = 2 };

struct MemoryPressureLevels {
    static int rawValue(MemoryPressureLevel level) { return static_cast<int>(level); }
    // nullopt outside 0...2.
    static std::optional<MemoryPressureLevel> fromRawValue(int raw);
    static const std::vector<MemoryPressureLevel>& allCases();
};

// "正常", "偏高", "紧张": the memory-saver badge shows it.
std::string displayName(MemoryPressureLevel level);

// Follows the system's notifications and tells its one listener when the level changes. Not told
// about the state the process starts in: the level stays nominal until the first notification.
class MemoryPressureMonitor {
public:
    // The app attaches the system source to it once at start-up; nothing is attached under unit tests.
    static MemoryPressureMonitor& shared();

    // Listens from the moment a source is attached.
    MemoryPressureMonitor();
    // Listens at once.
    explicit MemoryPressureMonitor(std::unique_ptr<MemoryPressureSource> source);
    // Cancels the source and drops the callback.
    ~MemoryPressureMonitor();
    MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
    MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

    // The last level reported; nominal until the system says otherwise.
    MemoryPressureLevel level() const { return level_; }
    MemoryPressureLevel currentLevel() const { return level_; }

    // Called on the main thread with each new level; never for a repeated one, never on setting it.
    std::function<void(MemoryPressureLevel)> onChange;

    // Takes the system source and starts listening. A monitor that has a source already keeps it and
    // drops the new one (false), so attaching twice is harmless.
    bool attach(std::unique_ptr<MemoryPressureSource> source);
    bool isListening() const { return source_ != nullptr; }

    // critical wins over warning; a notification with neither means nominal.
    static MemoryPressureLevel levelForEvents(const MemoryPressureEvents& events);

private:
    void startMonitoring();
    void update(MemoryPressureLevel level);

    MemoryPressureLevel level_ = MemoryPressureLevel::nominal;
    std::unique_ptr<MemoryPressureSource> source_;
    // The source's handler holds this weakly, so a notification racing the monitor's end does nothing.
    std::shared_ptr<MemoryPressureMonitor*> self_ = std::make_shared<MemoryPressureMonitor*>(this);
};

}  // namespace ostrel
