// The browser as a process: the instance lock, the hand-over to a running instance, and the flush
// on SIGTERM. Each test gets its own HOME and XDG folders.
#include "core/browser/SingleInstanceGuard.h"
#include "core/foundation/FileIO.h"
#include "core/memory/MemoryBudgetPolicy.h"
#include "integration/support/BrowserProcess.h"
#include "integration/support/ClosedPort.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

std::map<std::string, fs::file_time_type> listing(const fs::path& root) {
    std::map<std::string, fs::file_time_type> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        out[it->path().string()] = fs::last_write_time(it->path(), tec);
    }
    return out;
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

bool sessionHasURL(const fs::path& sessionFile, const std::string& url) {
    auto text = fileio::readFile(sessionFile);
    if (!text) return false;
    try {
        for (auto& line : nlohmann::json::parse(*text)) {
            // The engine reports the address with the root path spelled out.
            std::string u = line.value("url", "");
            if (u == url || u == url + "/") return true;
        }
    } catch (...) {}
    return false;
}

// A connected socket that sends nothing.
int connectIdle(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{2, 0};  // a full backlog turns the connect away instead of hanging the test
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

// Web processes among a process's descendants.
int webProcessesUnder(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        auto stat = fileio::readFile(entry.path() / "stat").value_or("");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        name[pid] = stat.substr(open + 1, close - open - 1);
        parent[pid] = std::atoi(stat.c_str() + close + 4);
    }
    int count = 0;
    for (const auto& [pid, comm] : name) {
        if (comm.find("WebProces") == std::string::npos) continue;
        for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                ++count;
                break;
            }
        }
    }
    return count;
}

std::string pageServed(itest::TestServer& server, const std::string& path, const std::string& body) {
    server.http().Get(path,
                      [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
    return path;
}

}  // namespace

TEST(BrowserProcess, LockFileHandOverAndTerminationFlush) {
    BrowserHome home;
    BrowserProcess first(home, {});
    auto lock = home.appFolder() / ".instance.lock";
    auto socket = home.appFolder() / ".instance.sock";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }, 30)) << "the first instance did not start listening";
    EXPECT_EQ(fileio::readFile(lock).value_or(""), std::to_string(first.pid()) + "\n");
    EXPECT_EQ(modeOf(lock), 0600u);
    EXPECT_EQ(modeOf(home.appFolder()), 0700u);

    // Let the start-up writes settle, then record what is on disk.
    ASSERT_TRUE(waitFor([&] { return fs::exists(home.appFolder() / "TabState" / "session.json"); }, 15));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto before = listing(home.root / "data");
    auto beforeConfig = listing(home.root / "config");

    // Peers that connect and never speak must not keep a real second launch out (one after the
    // other, twenty of them would hold it up for many seconds).
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(connectIdle(socket));
    ASSERT_GE(*std::min_element(idle.begin(), idle.end()), 0);
    auto errors = home.root / "second-stderr.txt";
    BrowserProcess second(home, {"example.org"}, {}, errors);
    EXPECT_EQ(second.wait(10), 0) << fileio::readFile(errors).value_or("");
    for (int fd : idle) ::close(fd);
    // The second process wrote nothing: no file changed and none appeared. The engine's own folders
    // belong to the running instance's web processes.
    auto after = listing(home.root / "data");
    for (auto& [path, time] : after) {
        if (path.find("/WebKit") != std::string::npos || path.find("/webkitgtk") != std::string::npos) continue;
        ASSERT_TRUE(before.count(path)) << "new file " << path;
        EXPECT_EQ(before[path], time) << path;
    }
    EXPECT_EQ(listing(home.root / "config"), beforeConfig);

    // The running instance opened the handed-over address; SIGTERM flushes everything and exits 0.
    auto sessionFile = home.appFolder() / "TabState" / "session.json";
    ASSERT_TRUE(waitFor([&] { return sessionHasURL(sessionFile, "https://example.org"); }, 15))
        << fileio::readFile(sessionFile).value_or("<no session file>");
    fs::remove(home.appFolder() / "settings.json");
    fs::remove(home.preferencesFolder() / "preferences.json");
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20), 0);
    EXPECT_TRUE(fs::exists(home.appFolder() / "settings.json"));
    EXPECT_TRUE(fs::exists(home.preferencesFolder() / "preferences.json"));
    EXPECT_EQ(modeOf(home.appFolder() / "settings.json"), 0600u);
    EXPECT_EQ(modeOf(home.preferencesFolder() / "preferences.json"), 0600u);
    EXPECT_TRUE(sessionHasURL(sessionFile, "https://example.org"));
}

TEST(BrowserProcess, SecondLaunchWhoseAddressesAreNotTakenSaysSoAndFails) {
    BrowserHome home;
    // Something listens on the socket but never answers.
    fs::create_directories(home.appFolder());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (home.appFolder() / ".instance.sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    auto errors = home.root / "stderr.txt";
    BrowserProcess second(home, {"127.0.0.1:9/a", "127.0.0.1:9/b"}, {}, errors);
    EXPECT_EQ(second.wait(10), 1);
    EXPECT_NE(fileio::readFile(errors).value_or("").find("2 个地址未打开"), std::string::npos)
        << fileio::readFile(errors).value_or("");
    EXPECT_FALSE(fs::exists(home.appFolder() / "TabState"));
    ::close(fd);
}

TEST(BrowserProcess, AHandOverOfManyAddressesOpensTheCappedNumberAsleepAndKeepsRunning) {
    BrowserHome home;
    BrowserProcess first(home, {});
    auto socket = home.appFolder() / ".instance.sock";
    auto sessionFile = home.appFolder() / "TabState" / "session.json";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket) && fs::exists(sessionFile); }, 30));

    const std::string base = "http://127.0.0.1:" + std::to_string(itest::closedPort()) + "/";
    std::vector<std::string> many;
    for (int i = 0; i < 130; ++i) many.push_back(base + std::to_string(i));
    auto errors = home.root / "stderr.txt";
    BrowserProcess second(home, many, {}, errors);
    EXPECT_EQ(second.wait(10), 1);  // 30 over the cap were not taken, and it says so
    EXPECT_NE(fileio::readFile(errors).value_or("").find("30 个地址"), std::string::npos)
        << fileio::readFile(errors).value_or("");

    // The first took the start page's place; every other tab is there, and the browser lives on.
    auto tabCount = [&] {
        try {
            return nlohmann::json::parse(fileio::readFile(sessionFile).value_or("[]")).size();
        } catch (...) {
            return size_t(0);
        }
    };
    EXPECT_TRUE(waitFor([&] { return tabCount() == SingleInstanceGuard::kMaxHandOverURLs; }, 20)) << tabCount();
    EXPECT_TRUE(first.running());
    // Most of them sleep: a web process per live page, and no more than the ceiling (and the
    // engine's spare one) are running.
    // Pages may first wait for the ad-block lists of a fresh profile; then the most seen at once.
    EXPECT_TRUE(waitFor([&] { return webProcessesUnder(first.pid()) > 0; }, 20));
    int most = 0;
    for (int i = 0; i < 40; ++i) {
        most = std::max(most, webProcessesUnder(first.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(most, 1);
    EXPECT_LE(most, MemoryBudgetPolicy::maxLivePages + 2);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20), 0);
}

TEST(BrowserProcess, SecondSignalDuringTheFlushLetsItFinishEveryFile) {
    // The page keeps its web process busy, so asking it for its scroll position takes the whole
    // quarter-second allowance: the second signal lands while the flush is under way.
    itest::TestServer server;
    pageServed(server, "/busy", R"(<title>Busy</title><script>
        sessionStorage.setItem("draft", "kept-through-exit");
        document.cookie = "visit=1; path=/";
        setInterval(() => { const t = Date.now(); while (Date.now() - t < 150) {} }, 0);
        </script>)");
    server.start();
    const std::string url = server.url("/busy");

    BrowserHome home;
    BrowserProcess browser(home, {url});
    auto app = home.appFolder();
    auto sessionFile = app / "TabState" / "session.json";
    auto storageFile = app / "SessionCookies" / "web-session-storage.json";
    auto cookieFile = app / "SessionCookies" / "session-cookies.archive";
    auto historyFile = app / "history.json";
    auto has = [](const fs::path& p, const std::string& text) {
        return fileio::readFile(p).value_or("").find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return sessionHasURL(sessionFile, url) && has(historyFile, url); }, 30))
        << fileio::readFile(sessionFile).value_or("<no session file>");
    ASSERT_TRUE(waitFor([&] { return has(storageFile, "kept-through-exit"); }, 15));

    // Only the flush can bring these back.
    for (const auto& p : {sessionFile, storageFile, cookieFile, app / "settings.json"}) fs::remove(p);
    for (const auto& entry : fs::directory_iterator(app / "TabState")) {
        if (entry.path().extension() == ".snapshot") fs::remove(entry.path());
    }
    browser.signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    browser.signal(SIGINT);
    EXPECT_EQ(browser.wait(20), 0);

    EXPECT_TRUE(sessionHasURL(sessionFile, url)) << fileio::readFile(sessionFile).value_or("<no session file>");
    EXPECT_TRUE(has(storageFile, "kept-through-exit"));
    EXPECT_TRUE(fs::exists(cookieFile));
    EXPECT_TRUE(fs::exists(app / "settings.json"));
    bool snapshot = false;
    for (const auto& entry : fs::directory_iterator(app / "TabState")) {
        if (entry.path().extension() == ".snapshot") snapshot = true;
    }
    EXPECT_TRUE(snapshot) << "no tab snapshot written";
    // The library survives the exit whole.
    EXPECT_TRUE(has(historyFile, url));
    EXPECT_TRUE(nlohmann::json::accept(fileio::readFile(historyFile).value_or("")));
    EXPECT_TRUE(nlohmann::json::accept(fileio::readFile(app / "bookmarks.json").value_or("")));
}

TEST(BrowserProcess, ClosingTheWindowFlushesEveryFileWhateverSignalFollows) {
    itest::TestServer server;
    // A busy page again, so the flush is still running when the signal comes.
    pageServed(server, "/close", R"(<title>Closing</title><script>
        sessionStorage.setItem("note", "kept-through-close");
        setInterval(() => { const t = Date.now(); while (Date.now() - t < 150) {} }, 0);
        </script>)");
    server.start();
    const std::string url = server.url("/close");

    BrowserHome home;
    BrowserProcess browser(home, {url});
    auto app = home.appFolder();
    auto sessionFile = app / "TabState" / "session.json";
    auto storageFile = app / "SessionCookies" / "web-session-storage.json";
    auto has = [](const fs::path& p, const std::string& text) {
        return fileio::readFile(p).value_or("").find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor([&] { return sessionHasURL(sessionFile, url) && has(storageFile, "kept-through-close"); }, 30));
    for (const auto& p : {sessionFile, storageFile, app / "settings.json"}) fs::remove(p);

    // Ctrl+Q in the window, then SIGINT every few milliseconds until the process is gone: some land
    // while the close path flushes, some while it ends.
    ASSERT_EQ(std::system("w=$(xdotool search --onlyvisible --name 'Ostrel|Closing' | head -1) && "
                          "xdotool windowfocus --sync \"$w\" && xdotool key ctrl+q"),
              0);
    for (int i = 0; i < 500 && browser.running(); ++i) {
        browser.signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(browser.wait(20), 0);
    EXPECT_TRUE(sessionHasURL(sessionFile, url)) << fileio::readFile(sessionFile).value_or("<no session file>");
    EXPECT_TRUE(has(storageFile, "kept-through-close"));
    EXPECT_TRUE(fs::exists(app / "settings.json"));
}
