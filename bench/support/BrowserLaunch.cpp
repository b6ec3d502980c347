/*
 * Starts the browser in a throwaway set of folders and times its first frame through a marker
 * file. BrowserHome creates the folders and builds an environment pointing to them,
 * launchBrowser() forks and executes with it, and waitForFirstFrame() polls the marker for a
 * stamp. The caller reads monotonicNanos() for the start and calls stopBrowser() before the
 * BrowserHome goes away.
 */
#include "BrowserLaunch.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ostrel::bench {

namespace fs = std::filesystem;

// The monotonic clock ignores changes to the wall clock and is common to all processes, so a stamp
// taken in another process can be compared with it.
int64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

BrowserHome::BrowserHome(const std::string& tempPattern, std::initializer_list<const char*> extraFolders) {
    // mkdtemp replaces the trailing XXXXXX in place, hence the writable copy.
    std::string tmpl = tempPattern;
    root = ::mkdtemp(tmpl.data());
    for (const char* d : {"home", "data", "cache", "config", "runtime"}) fs::create_directories(root / d);
    for (const char* d : extraFolders) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
}

BrowserHome::~BrowserHome() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::vector<std::string> BrowserHome::environment(const fs::path& marker) const {
    std::vector<std::string> env;
    // The first entry of a name wins, so the inherited folders must go before ours are added.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool ours = false;
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=",
                                 "OSTREL_FIRST_FRAME_FILE="}) {
            // The position 0 makes this a prefix test, and the '=' in each name keeps longer
            // variable names from matching.
            ours = ours || entry.rfind(name, 0) == 0;
        }
        if (!ours) env.push_back(entry);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    if (!marker.empty()) env.push_back("OSTREL_FIRST_FRAME_FILE=" + marker.string());
    return env;
}

pid_t BrowserHome::launch(const std::vector<std::string>& args, const fs::path& marker) const {
    return launchBrowser(args, environment(marker));
}

pid_t launchBrowser(const std::vector<std::string>& args, std::vector<std::string> environment) {
    // These pointers refer into the strings, so neither string vector may change before execve.
    // Both arrays are built before the fork, leaving the child nothing to allocate.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {OSTREL_BROWSER_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

double waitForFirstFrame(const fs::path& marker, int64_t start, std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds poll(5);
    // Counts polls, not elapsed time: 15 s gives 3000 rounds of 5 ms.
    for (int64_t i = 0; i < timeout / poll; ++i) {
        std::ifstream in(marker);
        long long stamp = 0;
        // A missing or empty file fails the read and is tried again. A stamp 350000000 after start
        // returns 0.35.
        if (in >> stamp && stamp > 0) return static_cast<double>(stamp - start) / 1e9;
        std::this_thread::sleep_for(poll);
    }
    return -1;
}

void stopBrowser(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace ostrel::bench
