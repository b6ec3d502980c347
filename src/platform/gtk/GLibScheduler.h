#pragma once
// Scheduler on the GLib default main context.
#include "platform/Scheduler.h"

#include <mutex>
#include <unordered_map>

namespace ostrel::gtk {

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

private:
    struct Task;
    static int dispatch(void* data);
    static void destroyTask(void* data);

    std::mutex mutex_;
    TaskId next_ = 1;
    std::unordered_map<TaskId, unsigned> sources_;
};

}  // namespace ostrel::gtk
