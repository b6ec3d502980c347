/*
 * Runs posted work on the default GLib context, one source per task, with the source numbers kept
 * by task id so that a task can be cancelled until it starts. A task that comes due during a quiet
 * wait moves from sources_ to held_, and runUntil() attaches it again under the same id once the
 * outermost quiet wait is over. mutex_ guards these maps, and no work runs while it is held.
 */
#include "platform/gtk/GLibScheduler.h"

#include <glib.h>

#include <cmath>

namespace ostrel::gtk {

namespace {
int quietDepth = 0;  // main thread only
}  // namespace

bool isInQuietWait() { return quietDepth > 0; }

struct GLibScheduler::Task {
    GLibScheduler* owner;
    TaskId id;
    std::function<void()> work;
};

GLibScheduler::GLibScheduler() = default;

GLibScheduler::~GLibScheduler() {
    std::lock_guard lock(mutex_);
    for (auto& [id, source] : sources_) g_source_remove(source);
    sources_.clear();
}

int GLibScheduler::dispatch(void* data) {
    auto* task = static_cast<Task*>(data);
    {
        std::lock_guard lock(task->owner->mutex_);
        task->owner->sources_.erase(task->id);
        if (isInQuietWait()) {
            task->owner->held_[task->id] = std::move(task->work);
            task->owner->heldOrder_.push_back(task->id);
            return G_SOURCE_REMOVE;
        }
    }
    // Outside the lock, because the work may post or cancel, and std::mutex cannot be locked twice
    // by one thread.
    task->work();
    return G_SOURCE_REMOVE;
}

void GLibScheduler::destroyTask(void* data) { delete static_cast<Task*>(data); }

Scheduler::TaskId GLibScheduler::post(std::function<void()> work) { return postAfter(Duration(0), std::move(work)); }

Scheduler::TaskId GLibScheduler::postAfter(Duration delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    TaskId id = next_++;
    attach(id, delay, std::move(work));
    return id;
}

// Callers hold mutex_, so a source that fires at once, while another thread is still posting it,
// waits in dispatch() until its number is in sources_. A delay of 0.25 becomes a 250 ms timeout;
// zero or less becomes an idle source.
void GLibScheduler::attach(TaskId id, Duration delay, std::function<void()> work) {
    auto* task = new Task{this, id, std::move(work)};
    GSource* source = delay.count() <= 0 ? g_idle_source_new()
                                         : g_timeout_source_new(static_cast<guint>(std::lround(delay.count() * 1000)));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GLibScheduler::dispatch, task, &GLibScheduler::destroyTask);
    unsigned sid = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    sources_[id] = sid;
}

void GLibScheduler::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    // A held task has no source left. Its id stays in heldOrder_, where the loop in runUntil()
    // skips it.
    held_.erase(id);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    g_source_remove(it->second);
    sources_.erase(it);
}

double GLibScheduler::monotonicNow() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

double GLibScheduler::wallNow() const { return static_cast<double>(g_get_real_time()) / 1e6; }

bool GLibScheduler::runUntil(const std::function<bool()>& pred, Duration timeout) {
    double deadline = monotonicNow() + timeout.count();
    // Read once, so that switching quiet waits during the loop cannot unbalance the depth.
    int quiet = quietWaits_ ? 1 : 0;
    quietDepth += quiet;
    bool met = true;
    while (!pred()) {
        if (monotonicNow() >= deadline) {
            met = pred();
            break;
        }
        // Run the loop in short slices so a deadline is kept even when nothing arrives.
        g_main_context_iteration(nullptr, FALSE);
        if (!pred()) g_usleep(2000);
    }
    quietDepth -= quiet;
    if (quietDepth == 0 && !heldOrder_.empty()) {
        // What was held back runs on later turns, in the order it came due, with its own id, so
        // cancelling it still works.
        std::lock_guard lock(mutex_);
        for (TaskId id : heldOrder_) {
            auto it = held_.find(id);
            if (it == held_.end()) continue;
            attach(id, Duration(0), std::move(it->second));
            held_.erase(it);
        }
        heldOrder_.clear();
    }
    return met;
}

}  // namespace ostrel::gtk
