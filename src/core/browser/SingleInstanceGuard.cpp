#include "core/browser/SingleInstanceGuard.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"
#include "platform/Scheduler.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kConnectRetryPause = std::chrono::milliseconds(5);
constexpr char kAck[] = "OK\n";

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// sun_path holds about 107 bytes. A longer path is reached through the folder's descriptor in
// /proc/self/fd, which names the same place with a short path.
struct UnixAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
    int dirFd = -1;
    bool valid = false;

    explicit UnixAddress(const fs::path& path) {
        addr.sun_family = AF_UNIX;
        std::string text = path.string();
        if (text.empty()) return;
        if (text.size() >= sizeof addr.sun_path) {
            dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) return;
            text = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
            if (text.size() >= sizeof addr.sun_path) return;
        }
        std::memcpy(addr.sun_path, text.data(), text.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
        valid = true;
    }
    ~UnixAddress() { closeFd(dirFd); }
    UnixAddress(const UnixAddress&) = delete;
    UnixAddress& operator=(const UnixAddress&) = delete;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

int newSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// A full backlog (EAGAIN) is always worth another try; a missing or unserved socket only when the
// caller knows an instance is starting.
int connectUntil(const fs::path& path, Clock::time_point deadline, bool retryMissing) {
    UnixAddress address(path);
    if (!address.valid) return -1;
    for (;;) {
        int fd = newSocket();
        if (fd < 0) return -1;
        int rc;
        do {
            rc = ::connect(fd, address.get(), address.length);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return fd;
        int err = errno;
        ::close(fd);
        bool retry = err == EAGAIN || (retryMissing && (err == ECONNREFUSED || err == ENOENT));
        if (!retry || Clock::now() + kConnectRetryPause >= deadline) return -1;
        std::this_thread::sleep_for(kConnectRetryPause);
    }
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool awaitAck(int fd, Clock::time_point deadline) {
    std::string got;
    const size_t want = sizeof kAck - 1;
    while (got.size() < want) {
        char buf[8];
        ssize_t n = ::recv(fd, buf, want - got.size(), 0);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLIN, deadline)) return false;
        } else {
            return false;  // closed without an answer: the listener turned us away
        }
    }
    return got == kAck;
}

// URLs that cannot travel in one line are left out, and so is whatever would overflow either cap;
// leftOut counts them.
std::string encodeMessage(const std::vector<std::string>& urls, size_t* leftOut = nullptr) {
    std::string message;
    size_t taken = 0, skipped = 0;
    for (const auto& url : urls) {
        bool fits = !url.empty() && url.find_first_of("\r\n") == std::string::npos &&
                    taken < SingleInstanceGuard::kMaxHandOverURLs &&
                    message.size() + url.size() + 2 <= SingleInstanceGuard::kMaxMessageBytes;
        if (!fits) {
            ++skipped;
            continue;
        }
        message += url;
        message += '\n';
        ++taken;
    }
    message += '\n';
    if (leftOut) *leftOut = skipped;
    return message;
}

// The length of a complete message at the front of buf (through its empty line), or 0.
size_t completeMessageLength(const std::string& buf) {
    if (!buf.empty() && buf.front() == '\n') return 1;
    auto end = buf.find("\n\n");
    return end == std::string::npos ? 0 : end + 2;
}

// nullopt when the message holds more lines than a sender may put in one.
std::optional<std::vector<std::string>> decodeMessage(std::string_view message) {
    std::vector<std::string> urls;
    size_t start = 0, lines = 0;
    for (;;) {
        size_t end = message.find('\n', start);
        if (end == std::string_view::npos || end == start) break;
        if (++lines > SingleInstanceGuard::kMaxHandOverURLs) return std::nullopt;
        std::string_view line = message.substr(start, end - start);
        if (text::isValidUTF8(line) && Url::parseAbsolute(line)) urls.emplace_back(line);
        start = end + 1;
    }
    return urls;
}

std::optional<int32_t> parseInt32(std::string_view s) {
    if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
    return value;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(fs::path appDirectory, PeerCheck peerCheck)
    : appDirectory_(std::move(appDirectory)), peerCheck_(std::move(peerCheck)) {
    if (!peerCheck_) peerCheck_ = [](uid_t uid) { return uid == ::getuid(); };
}

SingleInstanceGuard::~SingleInstanceGuard() {
    stopListening();
    releaseLock();
}

SingleInstanceGuard& SingleInstanceGuard::shared() {
    static SingleInstanceGuard guard(paths::applicationSupportDirectory());
    return guard;
}

fs::path SingleInstanceGuard::lockFilePath() const {
    return appDirectory_.empty() ? fs::path() : appDirectory_ / kLockFileName;
}

fs::path SingleInstanceGuard::socketPath() const {
    return appDirectory_.empty() ? fs::path() : appDirectory_ / kSocketFileName;
}

void SingleInstanceGuard::enforceSingleInstanceOrExit(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    enforceSingleInstanceOrExit(args);
}

std::string SingleInstanceGuard::refusalMessage(LaunchRole role, size_t urlCount, size_t leftOut) {
    if (role == LaunchRole::noTarget) {
        if (urlCount == 0) return "Ostrel 浏览器已在运行，但没有响应。\n";
        return "Ostrel 浏览器已在运行，但没有响应：" + std::to_string(urlCount) + " 个地址未打开。\n";
    }
    if (role == LaunchRole::handedOver && leftOut > 0) {
        return "Ostrel 浏览器：" + std::to_string(leftOut) + " 个地址过长或过多，未打开。\n";
    }
    return {};
}

void SingleInstanceGuard::enforceSingleInstanceOrExit(const std::vector<std::string>& args) {
    if (RuntimeEnvironment::isRunningUnitTests()) return;
    LaunchRole role = enforceSingleInstance(args);
    if (role == LaunchRole::primary) return;
    // Addresses the running instance did not take are never dropped in silence.
    std::string refusal = refusalMessage(role, handOverURLs(args).size(), leftOutURLCount_);
    if (refusal.empty()) std::exit(0);
    ssize_t ignored = ::write(STDERR_FILENO, refusal.data(), refusal.size());
    (void)ignored;
    std::exit(1);
}

SingleInstanceGuard::LaunchRole SingleInstanceGuard::enforceSingleInstance(const std::vector<std::string>& args) {
    auto deadline = Clock::now() + handOverBudget_;
    // A listener that answers is a running instance, lock or not (it may run without one when its
    // lock file could not be opened).
    int probe = socketPath().empty() ? -1 : connectUntil(socketPath(), deadline, false);
    // Taken even when an instance answered, as the macOS flow does; exiting gives it back.
    bool acquired = acquireLock({}, ::getpid());
    if (probe < 0 && acquired) return LaunchRole::primary;
    LaunchRole role = handleSecondaryInstance(probe, handOverURLs(args), deadline);
    releaseLock();  // a process on its way out holds nothing
    return role;
}

SingleInstanceGuard::LaunchRole SingleInstanceGuard::handleSecondaryInstance(int probeFd,
                                                                             const std::vector<std::string>& urls,
                                                                             Clock::time_point deadline) {
    leftOutURLCount_ = 0;
    if (probeFd >= 0) {
        bool delivered =
            sendAll(probeFd, encodeMessage(urls, &leftOutURLCount_), deadline) && awaitAck(probeFd, deadline);
        ::close(probeFd);
        return delivered ? LaunchRole::handedOver : LaunchRole::noTarget;
    }
    // Refused the lock but nobody listens yet: wait for the socket only while the holder named in the
    // lock file is alive (it is still starting up).
    if (!findAppFromLockFile()) return LaunchRole::noTarget;
    auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (budget.count() <= 0) return LaunchRole::noTarget;
    return handOver(socketPath(), urls, budget, true, &leftOutURLCount_) ? LaunchRole::handedOver
                                                                         : LaunchRole::noTarget;
}

bool SingleInstanceGuard::acquireLock(const fs::path& customLockPath, pid_t currentPID) {
    if (holdsLock()) return true;
    fs::path path = customLockPath.empty() ? lockFilePath() : customLockPath;
    if (path.empty()) return true;
    fileio::ensureDirectory(path.parent_path(), fileio::kPrivateDirectoryMode);  // the open decides

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileio::kPrivateFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return true;

    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        // Only a holder refuses us; a file system without locks must not keep the browser from running.
        return err != EWOULDBLOCK;
    }

    lockFileDescriptor_ = fd;
    ::fchmod(fd, fileio::kPrivateFileMode);  // the umask must not decide the mode
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        std::string content = std::to_string(currentPID) + "\n";
        // A short write only leaves a pid later launches cannot read; the lock is what counts.
        ssize_t n;
        do {
            n = ::write(fd, content.data(), content.size());
        } while (n < 0 && errno == EINTR);
    }
    return true;
}

void SingleInstanceGuard::releaseLock() {
    if (lockFileDescriptor_ < 0) return;
    ::flock(lockFileDescriptor_, LOCK_UN);
    closeFd(lockFileDescriptor_);
}

std::vector<std::string> SingleInstanceGuard::extractURLs(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    if (args.size() < 2) return urls;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.empty() && arg.front() == '-') continue;
        std::string_view text = text::trimWhitespaceAndNewlines(arg);
        bool hasScheme = text.find("://") != std::string_view::npos;
        bool looksLikeHost =
            text.find('.') != std::string_view::npos && text.find(' ') == std::string_view::npos && text.front() != '/';
        if (hasScheme || looksLikeHost) urls.emplace_back(text);
    }
    return urls;
}

std::vector<std::string> SingleInstanceGuard::handOverURLs(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    for (const auto& text : extractURLs(args)) {
        if (auto url = Url::parse(text); url && url->hasScheme()) {
            urls.push_back(text);
        } else if (std::string withScheme = "https://" + text; Url::parse(withScheme)) {
            urls.push_back(std::move(withScheme));
        }
    }
    return urls;
}

std::optional<pid_t> SingleInstanceGuard::findAppFromLockFile() const {
    fs::path path = lockFilePath();
    if (path.empty()) return std::nullopt;
    auto content = fileio::readFile(path);
    if (!content || !text::isValidUTF8(*content)) return std::nullopt;
    std::string_view firstLine(*content);
    firstLine = firstLine.substr(0, firstLine.find_first_of("\r\n"));
    auto pid = parseInt32(text::trimWhitespaceAndNewlines(firstLine));
    // 0 and negative values would address process groups, not a process.
    if (!pid || *pid <= 0) return std::nullopt;
    // EPERM means the pid belongs to another user: not an instance of ours.
    if (::kill(static_cast<pid_t>(*pid), 0) != 0) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

bool SingleInstanceGuard::handOver(const fs::path& socketPath, const std::vector<std::string>& urls,
                                   std::chrono::milliseconds budget, bool retryUntilDeadline, size_t* leftOut) {
    auto deadline = Clock::now() + budget;
    std::string message = encodeMessage(urls, leftOut);
    int fd = connectUntil(socketPath, deadline, retryUntilDeadline);
    if (fd < 0) return false;
    bool delivered = sendAll(fd, message, deadline) && awaitAck(fd, deadline);
    ::close(fd);
    return delivered;
}

bool SingleInstanceGuard::startListening(URLHandler handler) {
    if (listenFd_ >= 0 || appDirectory_.empty() || !handler) return false;
    fileio::ensureDirectory(appDirectory_, fileio::kPrivateDirectoryMode);
    fs::path path = socketPath();
    UnixAddress address(path);
    if (!address.valid) return false;

    int fd = newSocket();
    if (fd < 0) return false;
    int rc = ::bind(fd, address.get(), address.length);
    if (rc != 0 && errno == EADDRINUSE && holdsLock()) {
        // Holding the lock, whatever sits there was left by an instance that is gone.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && ::unlink(path.c_str()) == 0) {
            rc = ::bind(fd, address.get(), address.length);
        }
    }
    if (rc != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), fileio::kPrivateFileMode);
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    listener_ = std::thread(&SingleInstanceGuard::listenLoop, this, &Scheduler::main(), std::move(handler));
    return true;
}

void SingleInstanceGuard::stopListening() {
    if (listener_.joinable()) {
        char byte = 1;
        ssize_t n;
        do {
            n = ::write(wakePipe_[1], &byte, 1);
        } while (n < 0 && errno == EINTR);
        listener_.join();
    }
    closeFd(listenFd_);
    closeFd(wakePipe_[0]);
    closeFd(wakePipe_[1]);
}

namespace {

// One peer being served: what it sent so far and when it must be done.
struct PendingConnection {
    int fd = -1;
    std::string buffer;
    Clock::time_point deadline;
};

}  // namespace

void SingleInstanceGuard::listenLoop(Scheduler* scheduler, URLHandler handler) {
    // Every peer is served at once on this thread, each with its own deadline, so an idle or slow
    // peer never holds up the next one; at the cap the oldest peer makes way for a new one.
    std::vector<PendingConnection> peers;
    auto drop = [&peers](size_t i) {
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<long>(i));
    };
    for (;;) {
        auto now = Clock::now();
        for (size_t i = peers.size(); i-- > 0;) {
            if (peers[i].deadline <= now) drop(i);
        }
        int timeout = -1;
        for (const auto& p : peers) {
            int left = remainingMs(p.deadline) + 1;
            if (timeout < 0 || left < timeout) timeout = left;
        }
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakePipe_[0], POLLIN, 0});
        for (const auto& p : peers) fds.push_back({p.fd, POLLIN, 0});
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents & (POLLERR | POLLNVAL)) break;

        // Peers first, newest last, so the indexes of fds still match.
        for (size_t i = peers.size(); i-- > 0;) {
            if (fds[i + 2].revents == 0) continue;
            if (readFromPeer(peers[i].fd, peers[i].buffer, scheduler, handler) == PeerState::done) drop(i);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        for (;;) {
            int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn >= 0) {
                if (!acceptsPeer(conn)) {
                    ::close(conn);
                    continue;
                }
                // A sender writes at once, so its message is often here already: served before a
                // crowd of later peers could push it out.
                std::string buffer;
                if (readFromPeer(conn, buffer, scheduler, handler) == PeerState::done) {
                    ::close(conn);
                    continue;
                }
                if (peers.size() >= kMaxPendingConnections) drop(0);
                peers.push_back({conn, std::move(buffer), Clock::now() + kConnectionDeadline});
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN) {
                // Out of descriptors or similar: make room and back off instead of spinning.
                if (!peers.empty()) drop(0);
                pollfd wake{wakePipe_[0], POLLIN, 0};
                if (::poll(&wake, 1, 100) > 0) {
                    for (auto& p : peers) ::close(p.fd);
                    return;
                }
            }
            break;
        }
    }
    for (auto& p : peers) ::close(p.fd);
}

bool SingleInstanceGuard::acceptsPeer(int fd) const {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    return peerCheck_(cred.uid);
}

SingleInstanceGuard::PeerState SingleInstanceGuard::readFromPeer(int fd, std::string& buffer, Scheduler* scheduler,
                                                                 const URLHandler& handler) {
    size_t messageLength = 0;
    while ((messageLength = completeMessageLength(buffer)) == 0) {
        // A peer that floods is dropped; the cap covers the whole message.
        if (buffer.size() >= kMaxMessageBytes) return PeerState::done;
        char chunk[4096];
        size_t want = std::min(sizeof chunk, kMaxMessageBytes - buffer.size());
        ssize_t n = ::recv(fd, chunk, want, 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return PeerState::waiting;
        return PeerState::done;  // closed before the empty line, or failed: incomplete
    }
    auto urls = decodeMessage(std::string_view(buffer).substr(0, messageLength));
    if (!urls) return PeerState::done;
    scheduler->post([handler, urls = std::move(*urls)]() mutable { handler(std::move(urls)); });
    // Answered only after posting, so a sender that sees the answer knows the URLs are on their way.
    // Three bytes always fit a fresh socket's buffer; a peer that cannot take them gets nothing.
    ::send(fd, kAck, sizeof kAck - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return PeerState::done;
}

}  // namespace ostrel
