#pragma once
// Scheduler on the GLib default main context.
//
// With quiet waits on (the app's scheduler), runUntil() is the wait of a synchronous termination
// step. WebKit answers only through the default main context, so the wait has to iterate it; while it
// does, tasks posted here are held back and run after it, web views tell their delegates nothing
// (isInQuietWait()), and the app keeps user input away from the window. Only the replies the step
// asked for arrive.
#include "platform/Scheduler.h"

#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ostrel::gtk {

// True on the main thread while a quiet GLibScheduler::runUntil() waits.
bool isInQuietWait();

class GLibScheduler : public Scheduler {
public:
    GLibScheduler();
    ~GLibScheduler() override;

    TaskId post(std::function<void()> work) override;
    TaskId postAfter(Duration delay, std::function<void()> work) override;
    void cancel(TaskId id) override;
    double monotonicNow() const override;
    double wallNow() const override;
    bool runUntil(const std::function<bool()>& pred, Duration timeout) override;
    void setQuietWaits(bool quiet) { quietWaits_ = quiet; }

private:
    struct Task;
    static int dispatch(void* data);
    static void destroyTask(void* data);
    void attach(TaskId id, Duration delay, std::function<void()> work);

    std::mutex mutex_;
    bool quietWaits_ = false;
    TaskId next_ = 1;
    std::unordered_map<TaskId, unsigned> sources_;
    // Tasks that came due during a quiet wait, in the order they did; run once it ends.
    std::map<TaskId, std::function<void()>> held_;
    std::vector<TaskId> heldOrder_;
};

}  // namespace ostrel::gtk
