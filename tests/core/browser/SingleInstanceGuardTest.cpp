/*
 * Exercises the guard that lets one launch own a data folder while later launches pass their
 * addresses to it. A lock file with the owner's pid decides who is first, and a Unix socket beside
 * it carries the addresses. The order is fixed: take the lock, start listening, then accept
 * hand-overs. The listener answers a sender at once, but the handler runs only when the manual
 * main-thread scheduler does, so the tests look at received_ on both sides of runPending. Several
 * guards in one process play the separate launches, and raw sockets play the crashed, idle and
 * malformed peers.
 */
#include "core/browser/SingleInstanceGuard.h"
#include "core/foundation/FileIO.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <set>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const fs::path& p) {
    // Zeroed first, so a file that cannot be examined gives mode 0 and fails the comparison. The
    // mask drops the file type bits.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A socket file nobody listens on, as a crash leaves it.
void leaveStaleSocket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path stays terminated. A path longer
    // than sun_path would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Binding creates the file and closing the descriptor does not remove it, which leaves a path
    // that refuses connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// Sends raw bytes, closes the sending side and returns whatever the listener answers before it closes.
std::string rawExchange(const fs::path& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};  // only a safety net against a hung listener
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing after the listener has hung up would raise SIGPIPE and end
        // the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;  // the listener may hang up on a flood
        done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The shutdown above marks the end of the message but leaves this side able to read. An empty
    // answer therefore means the listener closed without accepting.
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return answer;
}

// Guards are locals of the test bodies, so they are destroyed before the members their handlers
// write to.
class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-guard-XXXXXX";
        root_ = fs::path(::mkdtemp(tmpl));
        // Neither level below the root exists yet; creating them is left to the guard.
        dir_ = root_ / "data" / "OstrelBrowserMac";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The placeholder tells an absent lock file from an empty one.
    std::string lockContent() { return fileio::readFile(dir_ / ".instance.lock").value_or("<missing>"); }

    // Starts listening on `guard`, collecting what the handler receives on the main thread.
    void listen(SingleInstanceGuard& guard) {
        ASSERT_TRUE(guard.startListening([this](std::vector<std::string> urls) { received_.push_back(urls); }));
    }

    fs::path root_, dir_;
    // Guards are not handed a scheduler, so this one has to be in place before a listener delivers
    // anything.
    fakes::ScopedManualScheduler main_;
    // One entry per delivered message, so its size counts deliveries and an empty entry is a
    // hand-over without addresses.
    std::vector<std::vector<std::string>> received_;
};

}  // namespace

TEST(SingleInstanceExtractURLs, PicksURLLikeArguments) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // A leading dash is judged before the spaces are trimmed: -x.org is taken for an option, while
    // " -flag.org" passes and comes out trimmed. A space is accepted in an address with a scheme
    // but not in a bare name, and a bare word such as localhost or a plain file path is not
    // picked.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"https://program.path/x"}, {}},  // the first entry is the program path
        {{"/usr/bin/ostrel", "--new-window", "-psn_0_4242", "-x.org", "  example.com \n", "https://a.org/b c",
          "/home/u/page.html", "localhost", "file:///tmp/page.html", "two words.org", " -flag.org", "   "},
         {"example.com", "https://a.org/b c", "file:///tmp/page.html", "-flag.org"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SingleInstanceGuard::extractURLs(c.args), c.expected);
}

TEST(SingleInstanceExtractURLs, HandOverMakesURLsAndDropsWhatDoesNotParse) {
    auto urls = SingleInstanceGuard::handOverURLs(
        {"ostrel", "example.org", "http://x.org/a?b=1", "file:///tmp/a.html", "x.org/%zz", "bad host.org://", "a.b/c"});
    EXPECT_EQ(urls, (std::vector<std::string>{"https://example.org", "http://x.org/a?b=1", "file:///tmp/a.html",
                                              "https://a.b/c"}));
}

TEST_F(SingleInstanceGuardTest, FirstLockCreatesPrivateFolderAndFileWithPid) {
    SingleInstanceGuard guard(dir_);
    // An empty path selects .instance.lock in the guard's folder. The pid is passed in, which
    // makes the content predictable: 4242 and a newline are 5 bytes.
    ASSERT_TRUE(guard.acquireLock({}, 4242));
    EXPECT_TRUE(guard.holdsLock());
    EXPECT_EQ(lockContent(), "4242\n");
    EXPECT_EQ(fs::file_size(dir_ / ".instance.lock"), 5u);
    EXPECT_EQ(modeOf(dir_ / ".instance.lock"), 0600u);
    EXPECT_EQ(modeOf(dir_), 0700u);
}

TEST_F(SingleInstanceGuardTest, SecondDescriptorIsRefusedUntilRelease) {
    SingleInstanceGuard first(dir_);
    SingleInstanceGuard second(dir_);
    ASSERT_TRUE(first.acquireLock({}, 4242));

    // Both guards live in one process, so the refusal shows that the lock belongs to the open
    // descriptor and not to the process.
    EXPECT_FALSE(second.acquireLock({}, 777));
    EXPECT_FALSE(second.holdsLock());
    EXPECT_EQ(lockContent(), "4242\n");  // the refused side writes nothing

    first.releaseLock();
    EXPECT_FALSE(first.holdsLock());
    first.releaseLock();  // without a lock it does nothing
    EXPECT_TRUE(second.acquireLock({}, 777));
    // The new content is shorter than 4242 and must not leave any of the old digits behind.
    EXPECT_EQ(lockContent(), "777\n");
    EXPECT_FALSE(first.acquireLock({}, 4242));
}

TEST_F(SingleInstanceGuardTest, DestroyingTheGuardReleasesTheLock) {
    {
        // The inner scope ends the first guard without a call to releaseLock.
        SingleInstanceGuard first(dir_);
        ASSERT_TRUE(first.acquireLock({}, 1));
    }
    SingleInstanceGuard second(dir_);
    EXPECT_TRUE(second.acquireLock({}, 2));
}

TEST_F(SingleInstanceGuardTest, StaleFileIsTruncatedAndOverwritten) {
    // What counts is the lock, not the file: an old pid does not stop a new owner. The old text is
    // longer than the new, so a plain overwrite would leave its tail.
    ASSERT_TRUE(fileio::writeFileAtomically(dir_ / ".instance.lock", "2147483000\nleft over from an older run\n"));
    SingleInstanceGuard guard(dir_);
    ASSERT_TRUE(guard.acquireLock({}, 4242));
    EXPECT_EQ(lockContent(), "4242\n");
}

TEST_F(SingleInstanceGuardTest, CustomPathAndUnusablePaths) {
    SingleInstanceGuard guard(dir_);
    // The folder elsewhere does not exist yet, so the guard has to create it.
    fs::path custom = root_ / "elsewhere" / "my.lock";
    ASSERT_TRUE(guard.acquireLock(custom, 99));
    EXPECT_EQ(fileio::readFile(custom).value_or(""), "99\n");
    EXPECT_FALSE(fs::exists(dir_ / ".instance.lock"));

    // No folder at all, or a file that cannot be opened: run without a lock.
    SingleInstanceGuard noFolder{fs::path()};
    // True here means the launch may go on, not that the lock is held; holdsLock tells the two
    // apart.
    EXPECT_TRUE(noFolder.acquireLock({}, 1));
    EXPECT_FALSE(noFolder.holdsLock());
    ASSERT_TRUE(fileio::writeFileAtomically(root_ / "plain-file", "x"));
    // A regular file stands where the folder should be, so no lock file can be opened below it.
    SingleInstanceGuard blocked(root_ / "plain-file");
    EXPECT_TRUE(blocked.acquireLock({}, 1));
    EXPECT_FALSE(blocked.holdsLock());
}

TEST_F(SingleInstanceGuardTest, FindAppFromLockFileNeedsALivePid) {
    SingleInstanceGuard guard(dir_);
    EXPECT_EQ(guard.findAppFromLockFile(), std::nullopt);  // no file

    // The test's own pid is one that is sure to be alive.
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string content;
        std::optional<pid_t> expected;
    };
    // Only the first line counts, with spaces around it and a plus sign accepted, but nothing else
    // after the digits. 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a pid that
    // normally exists.
    const std::vector<Case> cases = {
        {self + "\n", ::getpid()},
        {"  " + self + " \r\nsecond line", ::getpid()},
        {"+" + self, ::getpid()},
        {std::to_string(INT_MAX) + "\n", std::nullopt},  // above any pid the kernel hands out
        {"0\n", std::nullopt},                           // kill(0, 0) would address our group
        {"-1\n", std::nullopt},
        {"4294967297\n", std::nullopt},  // not a 32-bit value
        {self + "x\n", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fileio::writeFileAtomically(dir_ / ".instance.lock", c.content));
        EXPECT_EQ(guard.findAppFromLockFile(), c.expected) << c.content;
    }
}

TEST_F(SingleInstanceGuardTest, HandOverRoundTripOnTheMainThread) {
    SingleInstanceGuard running(dir_);
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);
    EXPECT_EQ(modeOf(running.socketPath()), 0600u);

    const std::vector<std::vector<std::string>> lists = {
        SingleInstanceGuard::handOverURLs({"ostrel", "example.org"}),
        {},  // no URLs: the window is only presented
        {"https://b.example/1", "file:///tmp/x.html", "https://a.example/2"},
    };
    for (const auto& urls : lists) {
        // Success means the listener has accepted the message. The sender does not wait for the
        // handler, so a busy main thread cannot hold up a second launch.
        ASSERT_TRUE(SingleInstanceGuard::handOver(running.socketPath(), urls, 5s));
        EXPECT_TRUE(received_.empty()) << "the handler must wait for the main thread";
        main_.scheduler.runPending();
        ASSERT_EQ(received_.size(), 1u);
        EXPECT_EQ(received_[0], urls);
        received_.clear();
    }
    EXPECT_EQ(lists[0], (std::vector<std::string>{"https://example.org"}));
}

TEST_F(SingleInstanceGuardTest, SecondLaunchHandsOverWithoutWritingAnyFile) {
    SingleInstanceGuard running(dir_);
    ASSERT_EQ(running.enforceSingleInstance({"ostrel"}), SingleInstanceGuard::LaunchRole::primary);
    EXPECT_TRUE(running.holdsLock());
    EXPECT_EQ(lockContent(), std::to_string(::getpid()) + "\n");
    listen(running);
    // Names and write time are taken after the socket exists, so any later difference comes from
    // the second launch.
    const auto filesBefore = namesIn(dir_);
    const auto lockBefore = fs::last_write_time(dir_ / ".instance.lock");

    SingleInstanceGuard second(dir_);
    second.setHandOverBudget(5s);  // generous on a loaded machine; the answer comes at once
    // The option and the bare word are filtered out, so one address of the three arguments is
    // delivered.
    EXPECT_EQ(second.enforceSingleInstance({"ostrel", "--flag", "example.org", "plainword"}),
              SingleInstanceGuard::LaunchRole::handedOver);
    EXPECT_FALSE(second.holdsLock());
    EXPECT_EQ(namesIn(dir_), filesBefore);
    EXPECT_EQ(fs::last_write_time(dir_ / ".instance.lock"), lockBefore);

    main_.scheduler.runPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0], (std::vector<std::string>{"https://example.org"}));

    // The holder stopped answering (say, mid-termination): the URLs are dropped, nothing is delivered.
    running.stopListening();
    // The lock is still held, so the second launch cannot become primary, and nobody answers on
    // the socket. The short budget keeps the wait for that outcome small.
    second.setHandOverBudget(20ms);
    EXPECT_EQ(second.enforceSingleInstance({"ostrel", "example.org"}), SingleInstanceGuard::LaunchRole::noTarget);
    main_.scheduler.runPending();
    EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceGuardTest, PeerFailingTheUidCheckIsTurnedAway) {
    // The check runs on the listener thread.
    std::atomic<int> calls{0};
    // Written on the listener thread and read by the test, hence atomic.
    std::atomic<uid_t> seenUid{0};
    SingleInstanceGuard running(dir_, [&](uid_t uid) {
        seenUid = uid;
        ++calls;
        return false;
    });
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);

    // The connection itself succeeds; the sender learns of the refusal from the missing answer.
    EXPECT_FALSE(SingleInstanceGuard::handOver(running.socketPath(), {"https://example.org"}, 5s));
    main_.scheduler.runPending();
    EXPECT_TRUE(received_.empty());
    // Nothing was even queued for the main thread.
    EXPECT_EQ(main_.scheduler.pendingCount(), 0u);
    EXPECT_EQ(calls, 1);
    // The uid is that of the connecting process, which here is the test itself.
    EXPECT_EQ(seenUid, ::getuid());
}

TEST_F(SingleInstanceGuardTest, ListenerDropsBadMessagesAndKeepsServing) {
    SingleInstanceGuard running(dir_);
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);
    const fs::path sock = running.socketPath();

    EXPECT_EQ(rawExchange(sock, "https://a.example/\n"), "");  // ends before the empty line
    EXPECT_EQ(rawExchange(sock, ""), "");
    std::string flood;  // well-formed, but past the cap
    while (flood.size() <= SingleInstanceGuard::kMaxMessageBytes) flood += "https://a.example/\n";
    EXPECT_EQ(rawExchange(sock, flood + "\n"), "");
    main_.scheduler.runPending();
    EXPECT_TRUE(received_.empty());

    // Lines that are not absolute URLs are dropped; anything after the empty line is ignored.
    EXPECT_EQ(rawExchange(sock, "https://ok.example/\nnot a url\nexample.org\n\xff\n\nhttps://late.example/\n\n"),
              "OK\n");
    // Bad lines do not spoil the message: it is answered and its one usable address delivered.
    // This also shows the listener survived the refused messages before it.
    main_.scheduler.runPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0], std::vector<std::string>{"https://ok.example/"});

    // The sender leaves out what cannot be framed or would overflow the cap.
    std::string huge = "https://huge.example/" + std::string(SingleInstanceGuard::kMaxMessageBytes, 'x');
    ASSERT_TRUE(
        SingleInstanceGuard::handOver(sock, {"https://a.example/", huge, "https://b\n.example/", "https://c.example/"},
                                      5s));
    main_.scheduler.runPending();
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[1], (std::vector<std::string>{"https://a.example/", "https://c.example/"}));
}

TEST_F(SingleInstanceGuardTest, StaleSocketIsReplacedOnlyWhileHoldingTheLock) {
    // No guard has created the folder yet, and binding the socket needs it.
    ASSERT_TRUE(fileio::ensureDirectory(dir_));
    leaveStaleSocket(dir_ / ".instance.sock");
    // A socket file alone is not a running instance: with no listener behind it the hand-over
    // fails.
    EXPECT_FALSE(SingleInstanceGuard::handOver(dir_ / ".instance.sock", {}, 5s));

    SingleInstanceGuard withoutLock(dir_);
    // Without the lock another instance may own the socket, so the guard refuses and leaves the
    // file where it is.
    EXPECT_FALSE(withoutLock.startListening([](std::vector<std::string>) {}));
    EXPECT_TRUE(fs::is_socket(dir_ / ".instance.sock"));

    SingleInstanceGuard running(dir_);
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    // Holding the lock proves that no other instance is listening, so the leftover file can be
    // replaced.
    listen(running);
    EXPECT_FALSE(running.startListening([](std::vector<std::string>) {}));  // already listening
    ASSERT_TRUE(SingleInstanceGuard::handOver(running.socketPath(), {"https://example.org"}, 5s));
    main_.scheduler.runPending();
    EXPECT_EQ(received_, (std::vector<std::vector<std::string>>{{"https://example.org"}}));
}

TEST_F(SingleInstanceGuardTest, SocketPathLongerThanSunPathStillWorks) {
    // The two long names add up to 120 characters, more than the 108 bytes sun_path has on Linux,
    // so the path cannot go into a socket address as it stands.
    dir_ = root_ / std::string(60, 'd') / std::string(60, 'e') / "OstrelBrowserMac";
    SingleInstanceGuard running(dir_);
    // Makes sure the test still covers the long case if the temporary root or the file name
    // changes.
    ASSERT_GT(running.socketPath().string().size(), sizeof(sockaddr_un::sun_path));
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);
    EXPECT_TRUE(fs::is_socket(running.socketPath()));
    ASSERT_TRUE(SingleInstanceGuard::handOver(running.socketPath(), {"https://example.org"}, 5s));
    main_.scheduler.runPending();
    EXPECT_EQ(received_, (std::vector<std::vector<std::string>>{{"https://example.org"}}));
}

namespace {
// A connected socket that sends nothing; -1 when the listener's backlog is full.
int idleConnection(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On Linux the send timeout also limits connect, which would otherwise block on a full
    // backlog.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

TEST_F(SingleInstanceGuardTest, IdlePeersNeverLockOutARealHandOver) {
    SingleInstanceGuard running(dir_);
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);
    const fs::path sock = running.socketPath();

    // One peer that connects and says nothing, then 500 of them: the real launch still gets through
    // within its ordinary budget, every time.
    for (int idle : {1, 500}) {
        std::vector<int> fds;
        for (int i = 0; i < idle; ++i) {
            int fd = idleConnection(sock);
            if (fd >= 0) fds.push_back(fd);
        }
        // With 500 attempts some may find the backlog full, so 100 open connections are enough to
        // count as a crowd.
        ASSERT_GE(fds.size(), static_cast<size_t>(idle > 1 ? 100 : 1));
        // No time limit is passed here, so the default one has to suffice.
        ASSERT_TRUE(SingleInstanceGuard::handOver(sock, {"https://real.example/"})) << idle << " idle peers";
        main_.scheduler.runPending();
        ASSERT_EQ(received_.size(), 1u);
        received_.clear();
        // Closed before the next round, so the rounds do not add up.
        for (int fd : fds) ::close(fd);
    }

    // An idle peer is hung up on after the deadline.
    int fd = idleConnection(sock);
    ASSERT_GE(fd, 0);
    // Longer than the two seconds allowed below, so a listener that never hangs up gives a failed
    // read instead of a blocked test.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto start = std::chrono::steady_clock::now();
    char byte;
    // Zero means the peer closed the connection; a timeout would give -1.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ::close(fd);
}

TEST_F(SingleInstanceGuardTest, MessagesOverTheAddressCapAreRefusedAndTheSenderCountsWhatItLeftOut) {
    SingleInstanceGuard running(dir_);
    ASSERT_TRUE(running.acquireLock({}, ::getpid()));
    listen(running);
    const fs::path sock = running.socketPath();

    std::string lines;
    // One address over the cap. The listener refuses the whole message and does not shorten it.
    for (size_t i = 0; i < SingleInstanceGuard::kMaxHandOverURLs + 1; ++i) lines += "https://a.example/\n";
    EXPECT_EQ(rawExchange(sock, lines + "\n"), "");
    main_.scheduler.runPending();
    EXPECT_TRUE(received_.empty());

    std::vector<std::string> many(SingleInstanceGuard::kMaxHandOverURLs + 7, "https://b.example/");
    size_t leftOut = 0;
    // The sender keeps to the cap itself, so its message is accepted, and the 7 addresses beyond
    // it are reported through the last argument.
    ASSERT_TRUE(SingleInstanceGuard::handOver(sock, many, 5s, false, &leftOut));
    EXPECT_EQ(leftOut, 7u);
    main_.scheduler.runPending();
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].size(), SingleInstanceGuard::kMaxHandOverURLs);
}

TEST(SingleInstanceRefusal, ASecondLaunchSaysWhatWasNotOpened) {
    using Role = SingleInstanceGuard::LaunchRole;
    // The numbers are the addresses given and those left out. A complete hand-over needs no
    // message. Without a target all 3 are reported, and even a launch with no address gets some
    // text. After a partial hand-over of 120 the message names the 20 left out.
    EXPECT_EQ(SingleInstanceGuard::refusalMessage(Role::handedOver, 3, 0), "");
    EXPECT_NE(SingleInstanceGuard::refusalMessage(Role::noTarget, 3, 0).find("3 个地址"), std::string::npos);
    EXPECT_FALSE(SingleInstanceGuard::refusalMessage(Role::noTarget, 0, 0).empty());
    EXPECT_NE(SingleInstanceGuard::refusalMessage(Role::handedOver, 120, 20).find("20 个地址"), std::string::npos);
}
