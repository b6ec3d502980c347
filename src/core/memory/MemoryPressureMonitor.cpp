/*
 * Turns the notifications of an attached source into level changes for one listener. attach takes
 * ownership of the source and starts it with a handler; each run of that handler reads the
 * source's pending events, reduces them to one level and hands it to update, which stores it and
 * calls onChange only if it differs. The handler reaches the monitor through a shared pointer cell
 * that the destructor clears.
 */
#include "core/memory/MemoryPressureMonitor.h"

#include <utility>

namespace ostrel {

std::optional<MemoryPressureLevel> MemoryPressureLevels::fromRawValue(int raw) {
    switch (raw) {
        case 0: return MemoryPressureLevel::nominal;
        case 1: return MemoryPressureLevel::warning;
        case 2: return MemoryPressureLevel::critical;
        default: return std::nullopt;
    }
}

const std::vector<MemoryPressureLevel>& MemoryPressureLevels::allCases() {
    static const std::vector<MemoryPressureLevel> all{MemoryPressureLevel::nominal, MemoryPressureLevel::warning,
                                                      MemoryPressureLevel::critical};
    return all;
}

std::string displayName(MemoryPressureLevel level) {
    switch (level) {
        case MemoryPressureLevel::nominal: return "正常";
        case MemoryPressureLevel::warning: return "偏高";
        case MemoryPressureLevel::critical: return "紧张";
    }
    return "正常";
}

MemoryPressureMonitor& MemoryPressureMonitor::shared() {
    static MemoryPressureMonitor monitor;
    return monitor;
}

MemoryPressureMonitor::MemoryPressureMonitor() = default;

MemoryPressureMonitor::MemoryPressureMonitor(std::unique_ptr<MemoryPressureSource> source) {
    attach(std::move(source));
}

// The cell is cleared before the source goes, so a handler that runs during the teardown finds a
// null pointer and returns without touching the monitor.
MemoryPressureMonitor::~MemoryPressureMonitor() {
    *self_ = nullptr;
    source_.reset();
    onChange = nullptr;
}

bool MemoryPressureMonitor::attach(std::unique_ptr<MemoryPressureSource> source) {
    // A null source is refused too, which leaves the monitor free for a later attach.
    if (source_ || !source) return false;
    source_ = std::move(source);
    startMonitoring();
    return true;
}

MemoryPressureLevel MemoryPressureMonitor::levelForEvents(const MemoryPressureEvents& events) {
    if (events.critical) return MemoryPressureLevel::critical;
    if (events.warning) return MemoryPressureLevel::warning;
    return MemoryPressureLevel::nominal;
}

void MemoryPressureMonitor::startMonitoring() {
    std::weak_ptr<MemoryPressureMonitor*> weakSelf = self_;
    source_->start([weakSelf] {
        auto self = weakSelf.lock();
        if (!self || !*self) return;
        MemoryPressureMonitor& monitor = **self;
        if (!monitor.source_) return;
        monitor.update(levelForEvents(monitor.source_->pendingEvents()));
    });
}

void MemoryPressureMonitor::update(MemoryPressureLevel level) {
    if (level == level_) return;
    // Stored before the callback runs, so a listener that reads level() already gets the new
    // value.
    level_ = level;
    // A copy, so a listener that replaces itself does not destroy the function while it runs.
    if (auto callback = onChange) callback(level);
}

}  // namespace ostrel
