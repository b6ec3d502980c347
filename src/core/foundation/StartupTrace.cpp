/*
 * Appends timestamped labels to a trace file opened on first use. The descriptor is a
 * function-local static, so the environment variable is read once and later changes to it have no
 * effect. markOnce filters labels through a locked set before handing them to mark.
 */
#include "core/foundation/StartupTrace.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace ostrel::startup_trace {

namespace {
int traceFile() {
    static const int fd = [] {
        const char* path = std::getenv("OSTREL_STARTUP_TRACE_FILE");
        if (!path || !*path) return -1;
        // A failed open gives -1 as well, which turns tracing off just like an unset variable.
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}
}  // namespace

bool enabled() { return traceFile() >= 0; }

void mark(std::string_view label) {
    int fd = traceFile();
    if (fd < 0) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::string line = std::to_string(ts.tv_sec * 1000000000LL + ts.tv_nsec);
    line += ' ';
    line += label;
    line += '\n';
    // One small append per mark, only while a benchmark asks for the trace.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
}

void markOnce(std::string_view label) {
    if (!enabled()) return;
    static std::mutex mutex;
    static std::set<std::string, std::less<>> seen;
    {
        std::lock_guard lock(mutex);
        // The set is locked only for this test; the write happens after the lock is released.
        if (!seen.emplace(label).second) return;
    }
    mark(label);
}

}  // namespace ostrel::startup_trace
