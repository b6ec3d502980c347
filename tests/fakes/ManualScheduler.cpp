/*
 * Keeps posted work in a map ordered by due time and then id, and runs it on whichever thread
 * moves the clock. advance, runPending and runUntil all loop over runOneDue, so work that a task
 * posts joins the same loop if it falls due in time. The clock jumps between due times without
 * real waiting.
 */
#include "fakes/ManualScheduler.h"

#include <cmath>

namespace ostrel::fakes {

ManualScheduler::ManualScheduler() = default;
ManualScheduler::~ManualScheduler() = default;

int64_t ManualScheduler::toNanos(Duration d) { return static_cast<int64_t>(std::llround(d.count() * 1e9)); }

Scheduler::TaskId ManualScheduler::post(std::function<void()> work) { return postAfter(Duration(0), std::move(work)); }

Scheduler::TaskId ManualScheduler::postAfter(Duration delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    TaskId id = next_++;
    // A negative delay counts as zero. Tasks with equal due times run in posting order, because
    // the rising id breaks the tie.
    tasks_.emplace(std::make_pair(now_ + std::max<int64_t>(0, toNanos(delay)), id), std::move(work));
    return id;
}

void ManualScheduler::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->first.second == id) {
            tasks_.erase(it);
            return;
        }
    }
}

bool ManualScheduler::runOneDue(int64_t limit) {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || tasks_.begin()->first.first > limit) return false;
        auto it = tasks_.begin();
        if (it->first.first > now_) now_ = it->first.first;
        task = std::move(it->second);
        tasks_.erase(it);
    }
    // Called after the lock is released, so other threads can post or cancel while the task runs.
    task();
    return true;
}

void ManualScheduler::advance(Duration by) {
    int64_t target = now_ + toNanos(by);
    while (runOneDue(target)) {}
    std::lock_guard lock(mutex_);  // other threads read the clock when they post
    now_ = target;
}

void ManualScheduler::runPending() {
    while (runOneDue(now_)) {}
}

size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

bool ManualScheduler::runUntil(const std::function<bool()>& pred, Duration timeout) {
    int64_t deadline = now_ + toNanos(timeout);
    runPending();
    while (!pred()) {
        // Nothing is left by the deadline: the clock moves there and pred gets one last look.
        if (!runOneDue(deadline)) {
            {
                std::lock_guard lock(mutex_);
                now_ = deadline;
            }
            return pred();
        }
    }
    return true;
}

}  // namespace ostrel::fakes
