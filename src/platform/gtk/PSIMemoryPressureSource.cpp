#include "platform/gtk/PSIMemoryPressureSource.h"

#include "core/foundation/FileIO.h"
#include "core/memory/MemoryPressureReadings.h"

#include <utility>

namespace ostrel::gtk {

namespace {

double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

MemoryPressureEvents eventsFor(MemoryPressureLevel level) {
    MemoryPressureEvents events;
    switch (level) {
        case MemoryPressureLevel::nominal: events.normal = true; break;
        case MemoryPressureLevel::warning: events.warning = true; break;
        case MemoryPressureLevel::critical: events.critical = true; break;
    }
    return events;
}

}  // namespace

PSIMemoryPressureSource::PSIMemoryPressureSource(std::string pressurePath, std::string memInfoPath)
    : pressurePath_(std::move(pressurePath)), memInfoPath_(std::move(memInfoPath)) {}

PSIMemoryPressureSource::~PSIMemoryPressureSource() {
    if (timerId_) g_source_remove(timerId_);
    warningConnection_.disconnect();
}

void PSIMemoryPressureSource::start(Handler handler) {
    if (handler_ || !handler) return;
    handler_ = std::move(handler);
    // The first reading comes with the first tick, so a start under pressure is reported from the
    // main loop and never from inside start().
    timerId_ = g_timeout_add_seconds(pollIntervalSeconds, &PSIMemoryPressureSource::onTimer, this);
    // On GLib 2.74 this is the low-memory-monitor D-Bus client; without that daemon it stays silent.
    desktopMonitor_ = GObjectPtr<GMemoryMonitor>::adopt(g_memory_monitor_dup_default());
    if (desktopMonitor_) {
        gulong id = g_signal_connect(desktopMonitor_.get(), "low-memory-warning",
                                     G_CALLBACK(&PSIMemoryPressureSource::onLowMemoryWarning), this);
        warningConnection_ = SignalConnection(desktopMonitor_.get(), id);
    }
}

gboolean PSIMemoryPressureSource::onTimer(gpointer self) {
    static_cast<PSIMemoryPressureSource*>(self)->poll();
    return G_SOURCE_CONTINUE;
}

void PSIMemoryPressureSource::onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer self) {
    // The levels are ranges: from CRITICAL on the system is about to kill processes.
    auto mapped =
        level >= G_MEMORY_MONITOR_WARNING_LEVEL_CRITICAL ? MemoryPressureLevel::critical : MemoryPressureLevel::warning;
    auto* source = static_cast<PSIMemoryPressureSource*>(self);
    if (auto changed = source->tracker_.warn(mapped)) source->deliver(*changed);
}

void PSIMemoryPressureSource::poll() {
    std::optional<PressureStallReading> stall;
    if (auto text = fileio::readFile(pressurePath_)) stall = MemoryPressureReadings::parsePressureStall(*text);
    std::optional<MemoryAvailabilityReading> memory;
    if (auto text = fileio::readFile(memInfoPath_)) memory = MemoryPressureReadings::parseMemInfo(*text);
    auto reading = MemoryPressureReadings::classify(stall, memory);
    if (!reading) return;  // nothing readable this time: keep the level
    if (auto changed = tracker_.observe(*reading, monotonicSeconds())) deliver(*changed);
}

void PSIMemoryPressureSource::deliver(MemoryPressureLevel level) {
    pending_ = eventsFor(level);
    if (handler_) handler_();
}

}  // namespace ostrel::gtk
