#pragma once
// Starts the browser executable with its own HOME and XDG folders, for process-level tests.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::itest {

struct BrowserHome {
    BrowserHome();
    ~BrowserHome();
    std::filesystem::path root;
    std::filesystem::path appFolder() const;          // XDG_DATA_HOME/OstrelBrowserMac
    std::filesystem::path preferencesFolder() const;  // XDG_CONFIG_HOME/OstrelBrowserMac
    std::vector<std::string> environment() const;
};

class BrowserProcess {
public:
    // A non-empty stderrFile receives what the process writes to stderr.
    BrowserProcess(const BrowserHome& home, std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                   const std::filesystem::path& stderrFile = {});
    ~BrowserProcess();
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits for the process to end; the exit status, or -signal when a signal ended it, or
    // std::nullopt-equivalent INT_MIN on timeout.
    int wait(double timeoutSeconds);
    bool running();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Waits (polling the file system) until pred holds; for conditions in another process.
bool waitFor(const std::function<bool()>& pred, double timeoutSeconds);

}  // namespace ostrel::itest
