#include "platform/Scheduler.h"

#include <cassert>

namespace ostrel {

namespace {
Scheduler* gMain = nullptr;
}

Scheduler& Scheduler::main() {
    assert(gMain && "Scheduler::setMain was not called");
    return *gMain;
}

void Scheduler::setMain(Scheduler* scheduler) { gMain = scheduler; }

void DelayedWork::schedule(Scheduler::Duration delay, std::function<void()> work) {
    cancel();
    if (!scheduler_) scheduler_ = &Scheduler::main();
    std::weak_ptr<bool> alive = alive_;
    pending_ = scheduler_->postAfter(delay, [this, alive, work = std::move(work)] {
        if (alive.expired()) return;
        pending_ = 0;
        work();
    });
}

void DelayedWork::cancel() {
    if (pending_ && scheduler_) scheduler_->cancel(pending_);
    pending_ = 0;
}

}  // namespace ostrel
