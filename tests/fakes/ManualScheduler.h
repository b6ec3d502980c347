#pragma once
// A scheduler whose clock moves only when a test advances it; due tasks run in time order.
#include "platform/Scheduler.h"

#include <map>
#include <mutex>
#include <utility>

namespace ostrel::fakes {

class ManualScheduler : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    TaskId post(std::function<void()> work) override;
    TaskId postAfter(Duration delay, std::function<void()> work) override;
    void cancel(TaskId id) override;
    double monotonicNow() const override { return static_cast<double>(now_) / 1e9; }
    double wallNow() const override { return wallBase_ + monotonicNow(); }
    bool runUntil(const std::function<bool()>& pred, Duration timeout) override;

    // Moves the clock forward, running every task that falls due on the way (tasks posted by
    // tasks included, when they fall due inside the window).
    void advance(Duration by);
    // Runs the tasks due now without moving the clock.
    void runPending();
    size_t pendingCount() const;
    void setWallBase(double secondsSince1970) { wallBase_ = secondsSince1970; }

private:
    bool runOneDue(int64_t limit);
    static int64_t toNanos(Duration d);

    int64_t now_ = 0;  // nanoseconds, so sums of delays compare exactly
    double wallBase_ = 1'800'000'000.0;
    TaskId next_ = 1;
    // (due time, sequence) -> task
    std::map<std::pair<int64_t, TaskId>, std::function<void()>> tasks_;
    mutable std::recursive_mutex mutex_;
};

// Installs a ManualScheduler as Scheduler::main() for a test's lifetime.
class ScopedManualScheduler {
public:
    ScopedManualScheduler() { Scheduler::setMain(&scheduler); }
    ~ScopedManualScheduler() { Scheduler::setMain(nullptr); }
    ManualScheduler scheduler;
};

}  // namespace ostrel::fakes
