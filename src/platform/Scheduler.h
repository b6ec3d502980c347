#pragma once
// The main thread as core sees it: post work, post it after a delay, cancel it, read the clocks.
// The GLib main loop implements it in the app; tests use a manual clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel {

class Scheduler {
public:
    using TaskId = uint64_t;
    using Duration = std::chrono::duration<double>;  // seconds

    virtual ~Scheduler() = default;

    // Runs on the main thread at a later turn of the loop; safe to call from any thread.
    virtual TaskId post(std::function<void()> work) = 0;
    virtual TaskId postAfter(Duration delay, std::function<void()> work) = 0;
    // Cancelling a task that ran or was cancelled does nothing.
    virtual void cancel(TaskId id) = 0;

    // Monotonic seconds, for intervals (never jumps with the wall clock).
    virtual double monotonicNow() const = 0;
    // Seconds since 1970, for stored times.
    virtual double wallNow() const = 0;

    // Runs the loop until pred holds or the timeout passes; used by synchronous termination steps.
    virtual bool runUntil(const std::function<bool()>& pred, Duration timeout) = 0;

    // The process-wide main scheduler; set once by the app (or by a test).
    static Scheduler& main();
    static void setMain(Scheduler* scheduler);
};

// A cancellable delayed work item: replacing or destroying it cancels what is pending.
class DelayedWork {
public:
    // The longest a debounced save lets a change wait while further changes keep coming, so that a
    // kill loses at most about this much.
    static constexpr double kSaveMaxWait = 1.0;

    DelayedWork() = default;
    explicit DelayedWork(Scheduler& s) : scheduler_(&s) {}
    ~DelayedWork() { cancel(); }
    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;

    void setScheduler(Scheduler& s) { scheduler_ = &s; }
    void schedule(Scheduler::Duration delay, std::function<void()> work);
    // Runs work `delay` after the last call, but never later than `maxWait` after the first call
    // since the work last ran or was cancelled: a steady stream of calls cannot put it off forever.
    void debounce(Scheduler::Duration delay, Scheduler::Duration maxWait, std::function<void()> work);
    void cancel();
    bool isPending() const { return pending_ != 0; }

private:
    Scheduler* scheduler_ = nullptr;
    Scheduler::TaskId pending_ = 0;
    double firstCallAt_ = -1;  // monotonic time of the first debounce() since the work last ran; -1: none
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
