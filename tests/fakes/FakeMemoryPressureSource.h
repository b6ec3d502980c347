#pragma once
// A memory-pressure source a test drives by hand. Notifications are delivered on Scheduler::main(),
// as the system's arrive on the main loop; install a ManualScheduler and advance it to deliver them.
#include "platform/MemoryPressureSource.h"
#include "platform/Scheduler.h"

#include <memory>
#include <utility>

namespace ostrel::fakes {

// What the test keeps after handing the source to its owner.
class FakeMemoryPressureControl : public std::enable_shared_from_this<FakeMemoryPressureControl> {
public:
    int startCount = 0;
    bool cancelled = false;
    MemoryPressureSource::Handler handler;
    MemoryPressureEvents pending;

    // Queues a notification. One queued before the source was cancelled is still delivered, as a
    // notification racing the cancellation would be, so owners must cope with it.
    void notify(MemoryPressureEvents events) {
        Scheduler::main().post([self = shared_from_this(), events] {
            if (!self->handler) return;
            self->pending = events;
            auto handler = self->handler;
            handler();
        });
    }
};

class FakeMemoryPressureSource : public MemoryPressureSource {
public:
    FakeMemoryPressureSource() : control_(std::make_shared<FakeMemoryPressureControl>()) {}
    ~FakeMemoryPressureSource() override { control_->cancelled = true; }

    std::shared_ptr<FakeMemoryPressureControl> control() const { return control_; }

    void start(Handler handler) override {
        ++control_->startCount;
        if (!control_->handler) control_->handler = std::move(handler);
    }
    MemoryPressureEvents pendingEvents() const override { return control_->pending; }

private:
    std::shared_ptr<FakeMemoryPressureControl> control_;
};

}  // namespace ostrel::fakes
