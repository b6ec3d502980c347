/*
 * Gives a test a throwaway home under /tmp and runs the browser executable in it as a child
 * process. BrowserHome makes the folders and an environment that points to them, which the
 * BrowserProcess constructor hands to execve. After that, running() and wait() may each collect
 * the exit status; whichever does so sets reaped_, and from then on the pid is left alone. Declare
 * the home before the process, since its destructor deletes the folders.
 */
#include "integration/support/BrowserProcess.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ostrel::itest {

namespace fs = std::filesystem;

BrowserHome::BrowserHome() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/ostrel-home-XXXXXX";
    root = fs::path(::mkdtemp(tmpl));
    for (const char* d : {"home", "data", "cache", "config"}) fs::create_directories(root / d);
    fs::create_directories(root / "runtime");
    // The XDG specification requires mode 0700 on the runtime folder.
    fs::permissions(root / "runtime", fs::perms::owner_all);
}

BrowserHome::~BrowserHome() {
    // With an error_code, a failed delete can't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

fs::path BrowserHome::appFolder() const { return root / "data" / "OstrelBrowserMac"; }
fs::path BrowserHome::preferencesFolder() const { return root / "config" / "OstrelBrowserMac"; }

std::vector<std::string> BrowserHome::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        for (const char* drop :
             {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="}) {
            // Matches at the start only: "HOME=/a" is dropped here, "MYHOME=/a" is kept.
            if (s.rfind(drop, 0) == 0) s.clear();
        }
        if (!s.empty()) env.push_back(s);
    }
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
    return env;
}

BrowserProcess::BrowserProcess(const BrowserHome& home, std::vector<std::string> args,
                               std::vector<std::string> extraEnv, const fs::path& stderrFile) {
    std::vector<std::string> env = home.environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    args.insert(args.begin(), OSTREL_BROWSER_EXECUTABLE);
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (!stderrFile.empty()) {
            // O_CLOEXEC closes this descriptor at execve, while the copy dup2 puts on stderr stays
            // open.
            int fd = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

BrowserProcess::~BrowserProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void BrowserProcess::signal(int sig) const {
    // Once reaped, the number may belong to another process, so nothing is sent.
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool BrowserProcess::running() {
    if (reaped_) return false;
    // A process found ended is reaped here, so its status is kept for wait().
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

// Polls every 20 ms. Exit status 3 gives 3, death by SIGKILL gives -9, and a failed execve shows
// up as 127. A timeout leaves the child running, so wait() can be called again.
int BrowserProcess::wait(double timeoutSeconds) {
    if (reaped_) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return INT_MIN;
}

bool waitFor(const std::function<bool()>& pred, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One last check counts a condition that came true during the final sleep.
    return pred();
}

}  // namespace ostrel::itest
