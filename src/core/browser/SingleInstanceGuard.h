#pragma once
// One browser per user and data folder.
//
// The first instance holds an exclusive flock on <app folder>/.instance.lock (file 0600, folder 0700;
// the file holds the owner's pid and a line feed) and listens on the Unix stream socket
// <app folder>/.instance.sock. A later launch is refused the lock, hands its command-line URLs over
// the socket and exits with status 0 within about 0.1 s, before any other state is read or written
// (with status 1 and a line on stderr when the running instance did not take them all).
//
// How the macOS steps map onto Linux:
// - "running applications with our bundle identifier" becomes "the hand-over socket answers" (probed
//   with a connect before the lock is taken) or "another process holds the lock" (flock refusal);
//   there is no bundle identifier.
// - findAppFromLockFile() gives the live pid named in the lock file (kill(pid, 0)); a second instance
//   that was refused the lock while nothing answers on the socket yet (the first instance is still
//   starting) keeps trying the socket until its deadline only when that pid is alive.
// - "open the URLs with the target application and activate it" becomes one message on the socket;
//   the running instance runs the handler given to startListening() on the main thread, which
//   presents the window and opens each URL.
//
// Wire format: each URL as UTF-8 followed by "\n", then an empty line ("\n"); the listener accepts at
// most kMaxMessageBytes and kMaxHandOverURLs lines, and answers "OK\n" once the handler is posted. It
// serves only peers whose SO_PEERCRED uid passes the peer check (default: our own uid). A second launch
// whose addresses were not all taken says so on stderr and exits with status 1.
//
// Threading: the listener runs on its own thread (poll() on the socket, a wake pipe and every peer
// being served, each with kConnectionDeadline, at most kMaxPendingConnections at once) and posts the
// handler through the Scheduler that was Scheduler::main() when startListening() was called. Call
// stopListening() before that scheduler goes away; the destructor stops it too. The socket file is
// left in place when listening stops, like the lock file: the next first instance replaces it.
//
// From main(): enforceSingleInstanceOrExit(argc, argv) before anything else; startListening(handler)
// as soon as Scheduler::main() is set (a second launch waits only kHandOverBudget for the socket);
// at termination, after the flush, stopListening() and then releaseLock().
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ostrel {

class Scheduler;

class SingleInstanceGuard {
public:
    using URLHandler = std::function<void(std::vector<std::string> urls)>;
    using PeerCheck = std::function<bool(uid_t peerUid)>;

    static constexpr const char* kLockFileName = ".instance.lock";
    static constexpr const char* kSocketFileName = ".instance.sock";
    static constexpr size_t kMaxMessageBytes = 256 * 1024;
    static constexpr size_t kMaxHandOverURLs = 100;
    // A peer has this long to send its whole message; an idle one is dropped after it.
    static constexpr std::chrono::milliseconds kConnectionDeadline{500};
    static constexpr size_t kMaxPendingConnections = 32;
    // How long a second instance tries to reach the first before it exits anyway.
    static constexpr std::chrono::milliseconds kHandOverBudget{100};

    enum class LaunchRole {
        primary,     // this process is the one instance
        handedOver,  // another instance took the URLs
        noTarget,    // another instance holds the lock but could not be reached; URLs dropped
    };

    // appDirectory holds the lock file and the socket; empty means "no such folder" (no lock can be
    // taken, acquireLock answers true). peerCheck (called on the listener thread) defaults to "uid
    // equals getuid()".
    explicit SingleInstanceGuard(std::filesystem::path appDirectory, PeerCheck peerCheck = {});
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Built on paths::applicationSupportDirectory().
    static SingleInstanceGuard& shared();

    // Returns when this process may run as the one instance (at once under the unit-test harness);
    // otherwise hands the URLs of argv over and exits: 0 when all were taken, else 1 after saying so
    // on stderr.
    void enforceSingleInstanceOrExit(int argc, char** argv);
    void enforceSingleInstanceOrExit(const std::vector<std::string>& args);

    // The decision and the hand-over without the test-harness shortcut and without exiting; only the
    // primary role keeps the lock.
    LaunchRole enforceSingleInstance(const std::vector<std::string>& args);

    // Empty customLockPath: <appDirectory>/.instance.lock. True when this guard holds the lock, or when
    // no lock can be taken at all (no folder, the file cannot be opened, the file system has no
    // locks); false when another open file description holds it. While this guard holds a lock it
    // answers true without taking another.
    bool acquireLock(const std::filesystem::path& customLockPath, pid_t currentPID);
    void releaseLock();
    bool holdsLock() const { return lockFileDescriptor_ >= 0; }

    // The URL-like entries of a process argument list whose first entry is the program path.
    static std::vector<std::string> extractURLs(const std::vector<std::string>& args);
    // extractURLs, each made a URL: as it is when it parses with a scheme, else "https://" + text when
    // that parses; others are dropped.
    static std::vector<std::string> handOverURLs(const std::vector<std::string>& args);

    // What a second launch prints when its addresses were not all taken; empty when they were.
    static std::string refusalMessage(LaunchRole role, size_t urlCount, size_t leftOut);
    // How many URLs the last enforceSingleInstance() left out of its message (over a cap).
    size_t leftOutURLCount() const { return leftOutURLCount_; }

    // The pid in the default lock file when it names a live process of ours.
    std::optional<pid_t> findAppFromLockFile() const;

    // Binds the socket (replacing a stale one only while this guard holds the lock) and starts the
    // listener thread. False when the socket cannot be bound, it already listens or handler is empty.
    // Scheduler::main() must be set.
    bool startListening(URLHandler handler);
    void stopListening();
    bool isListening() const { return listenFd_ >= 0; }

    // How long enforceSingleInstance() tries to reach the running instance (kHandOverBudget).
    void setHandOverBudget(std::chrono::milliseconds budget) { handOverBudget_ = budget; }

    std::filesystem::path lockFilePath() const;
    std::filesystem::path socketPath() const;

    // The client side: connects to socketPath, sends the URLs and waits for the answer, all within
    // `budget`. With retryUntilDeadline a refused or missing socket is tried again until the deadline.
    // True when the listener confirmed the message; leftOut gets the number of URLs over a cap.
    static bool handOver(const std::filesystem::path& socketPath, const std::vector<std::string>& urls,
                         std::chrono::milliseconds budget = kHandOverBudget, bool retryUntilDeadline = false,
                         size_t* leftOut = nullptr);

private:
    LaunchRole handleSecondaryInstance(int probeFd, const std::vector<std::string>& urls,
                                       std::chrono::steady_clock::time_point deadline);
    enum class PeerState { waiting, done };
    void listenLoop(Scheduler* scheduler, URLHandler handler);
    bool acceptsPeer(int fd) const;
    PeerState readFromPeer(int fd, std::string& buffer, Scheduler* scheduler, const URLHandler& handler);

    std::filesystem::path appDirectory_;
    PeerCheck peerCheck_;
    std::chrono::milliseconds handOverBudget_ = kHandOverBudget;
    size_t leftOutURLCount_ = 0;
    int lockFileDescriptor_ = -1;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread listener_;
};

}  // namespace ostrel
