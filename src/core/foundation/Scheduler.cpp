/*
 * Keeps the process's main scheduler as a plain pointer, which setMain() must set before main() is
 * used, and implements DelayedWork, which holds at most one pending callback on its scheduler.
 */
#include "platform/Scheduler.h"

#include <algorithm>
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
        // The token is tested before any member is touched, because this may be gone by then.
        // pending_ is cleared before work() so that the work can schedule again.
        if (alive.expired()) return;
        pending_ = 0;
        firstCallAt_ = -1;
        work();
    });
}

void DelayedWork::debounce(Scheduler::Duration delay, Scheduler::Duration maxWait, std::function<void()> work) {
    if (!scheduler_) scheduler_ = &Scheduler::main();
    const double now = scheduler_->monotonicNow();
    // With delay 0.3 and maxWait 1, a first call at 10.0 and another at 10.9 give latest = 11.0,
    // so the work runs after 0.1, not 0.3.
    const double firstCallAt = pending_ && firstCallAt_ >= 0 ? firstCallAt_ : now;
    const double latest = firstCallAt + maxWait.count();
    schedule(Scheduler::Duration(std::max(0.0, std::min(now + delay.count(), latest) - now)), std::move(work));
    // schedule() resets this through cancel(), so it is restored afterwards.
    firstCallAt_ = firstCallAt;
}

void DelayedWork::cancel() {
    if (pending_ && scheduler_) scheduler_->cancel(pending_);
    pending_ = 0;
    firstCallAt_ = -1;
}

}  // namespace ostrel
