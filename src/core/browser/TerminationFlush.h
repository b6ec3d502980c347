#pragma once
// Writes every store when the process ends, in the order that keeps the tab session last: popups
// closed, settings, cookies, sessionStorage, the tab session, queued library writes, the download
// list. It runs once: a second signal during or after the flush starts nothing, and must not end the
// process while the first flush is still under way (isRunning()).
#include <functional>

namespace ostrel {

class TerminationFlush {
public:
    struct Steps {
        std::function<void()> closePopups;
        std::function<void()> flushSettings;
        std::function<void()> persistCookies;
        std::function<void()> flushSessionStorage;
        std::function<void()> captureSession;
        std::function<void()> flushLibrary;
        std::function<void()> flushDownloads;
        std::function<void()> flushWallpapers;
    };

    explicit TerminationFlush(Steps steps) : steps_(std::move(steps)) {}

    // False when the flush already ran or is running.
    bool run();
    bool hasRun() const { return started_; }
    bool isRunning() const { return started_ && !finished_; }

private:
    Steps steps_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace ostrel
