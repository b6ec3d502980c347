#pragma once
// Launching the browser executable for a benchmark: a fresh HOME and XDG folder set of its own, an
// environment that points there, and the wait for the first-frame marker the browser writes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace ostrel::bench {

int64_t monotonicNanos();

// A temporary folder with home, data, cache, config and runtime below it (and any extra folders
// named), removed again with the object.
struct BrowserHome {
    explicit BrowserHome(const std::string& tempPattern, std::initializer_list<const char*> extraFolders = {});
    ~BrowserHome();
    BrowserHome(const BrowserHome&) = delete;
    BrowserHome& operator=(const BrowserHome&) = delete;

    // This process's environment with HOME, XDG_* and the marker variable pointing into the folder;
    // no marker variable when marker is empty.
    std::vector<std::string> environment(const std::filesystem::path& marker) const;
    // Starts the browser with these arguments in environment(marker).
    pid_t launch(const std::vector<std::string>& args, const std::filesystem::path& marker) const;

    std::filesystem::path root;
};

// Starts the browser executable with these arguments and exactly this environment.
pid_t launchBrowser(const std::vector<std::string>& args, std::vector<std::string> environment);

// Seconds from start (monotonicNanos) to the stamp in the marker file, or -1 when none came in time.
double waitForFirstFrame(const std::filesystem::path& marker, int64_t start, std::chrono::milliseconds timeout);

// Ends the browser and reaps it.
void stopBrowser(pid_t pid);

}  // namespace ostrel::bench
