#pragma once
// Memory pressure on Linux. The kernel's pressure-stall figures (/proc/pressure/memory) and
// MemAvailable (/proc/meminfo) are read every two seconds on the GLib main loop; the desktop's
// GMemoryMonitor warnings, where a low-memory daemon sends them, raise the level at once. Readings
// rise at once and fall after they have stayed lower for ten seconds (MemoryPressureTracker), which
// is how the return to normal is seen: GMemoryMonitor never says it.
//
// Thresholds (MemoryPressureReadings): warning when "some" avg10 >= 10 % or MemAvailable < 10 % of
// MemTotal; critical when "full" avg10 >= 10 % or MemAvailable < 5 %.
#include "core/memory/MemoryPressureTracker.h"
#include "platform/MemoryPressureSource.h"
#include "platform/gtk/GObjectPtr.h"

#include <gio/gio.h>

#include <string>

namespace ostrel::gtk {

class PSIMemoryPressureSource : public MemoryPressureSource {
public:
    static constexpr unsigned pollIntervalSeconds = 2;  // how often the kernel refreshes its averages

    // The paths are the kernel's files; other ones serve checks against prepared readings.
    explicit PSIMemoryPressureSource(std::string pressurePath = "/proc/pressure/memory",
                                     std::string memInfoPath = "/proc/meminfo");
    ~PSIMemoryPressureSource() override;
    PSIMemoryPressureSource(const PSIMemoryPressureSource&) = delete;
    PSIMemoryPressureSource& operator=(const PSIMemoryPressureSource&) = delete;

    void start(Handler handler) override;
    MemoryPressureEvents pendingEvents() const override { return pending_; }

private:
    static gboolean onTimer(gpointer self);
    static void onLowMemoryWarning(GMemoryMonitor* monitor, GMemoryMonitorWarningLevel level, gpointer self);
    void poll();
    void deliver(MemoryPressureLevel level);

    std::string pressurePath_;
    std::string memInfoPath_;
    Handler handler_;
    MemoryPressureEvents pending_;
    MemoryPressureTracker tracker_;
    unsigned timerId_ = 0;
    GObjectPtr<GMemoryMonitor> desktopMonitor_;
    SignalConnection warningConnection_;
};

}  // namespace ostrel::gtk
