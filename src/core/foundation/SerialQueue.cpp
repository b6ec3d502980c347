/*
 * Runs closures one at a time on a single worker thread fed from a mutex-guarded deque. async()
 * appends, run() takes from the front, and sync() and drain() queue a closure and wait for it.
 */
#include "core/foundation/SerialQueue.h"

#include <future>

namespace ostrel {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void SerialQueue::sync(std::function<void()> work) {
    // Waiting on the worker itself would deadlock, so the work runs at once, ahead of tasks still
    // queued.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    future.wait();
}

void SerialQueue::drain() {
    sync([] {});
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Stopping alone does not end the loop; the queue must be empty too, which is how the
            // destructor gets the remaining tasks run.
            if (tasks_.empty()) return;  // stopping and nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so a task may call async() on its own queue.
        task();
    }
}

}  // namespace ostrel
