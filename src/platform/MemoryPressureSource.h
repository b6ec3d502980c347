#pragma once
// The system's memory-pressure notifications. A source raises a notification whenever the system's
// pressure changes; each notification carries one or more of normal, warning and critical.
#include <functional>

namespace ostrel {

struct MemoryPressureEvents {
    bool normal = false;
    bool warning = false;
    bool critical = false;

    bool operator==(const MemoryPressureEvents&) const = default;
};

class MemoryPressureSource {
public:
    using Handler = std::function<void()>;

    // Cancels the source: the handler is not called after this.
    virtual ~MemoryPressureSource() = default;

    // Starts listening. The handler runs on the main thread, once per notification, and reads the
    // notification with pendingEvents(). Only the first call counts; starting never delivers by itself.
    virtual void start(Handler handler) = 0;

    // The events of the latest notification (none before the first one).
    virtual MemoryPressureEvents pendingEvents() const = 0;
};

}  // namespace ostrel
