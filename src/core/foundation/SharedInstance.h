#pragma once
// The process-wide instance behind a service's shared(): the application object installs it once at
// start with its real collaborators; a test installs its own and resets it before it ends, so no shared
// instance keeps a test's scheduler or thread alive. Never destroyed unless reset: services that live
// as long as the process must not be torn down by static destructors while their queues still run.
#include <memory>
#include <mutex>
#include <utility>

namespace ostrel {

template <typename T>
class SharedInstance {
public:
    // The installed instance, or one built by makeDefault() on first use when none was installed.
    template <typename Factory>
    T& get(Factory&& makeDefault) {
        std::lock_guard lock(mutex_);
        if (!instance_) instance_ = makeDefault().release();
        return *instance_;
    }

    void install(std::unique_ptr<T> instance) {
        T* old = nullptr;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(instance_, instance.release());
        }
        delete old;
    }

    void reset() { install(nullptr); }

    T* peek() {
        std::lock_guard lock(mutex_);
        return instance_;
    }

private:
    std::mutex mutex_;
    T* instance_ = nullptr;
};

}  // namespace ostrel
