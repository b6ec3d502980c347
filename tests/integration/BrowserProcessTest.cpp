// The browser as a process: the instance lock, the hand-over to a running instance, and the flush
// on SIGTERM. Each test gets its own HOME and XDG folders.
#include "core/foundation/FileIO.h"
#include "integration/support/BrowserProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <map>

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
    struct stat st{};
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
    } catch (...) {
    }
    return false;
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
    auto before = listing(home.root / "data");
    auto beforeConfig = listing(home.root / "config");

    BrowserProcess second(home, {"example.org"});
    EXPECT_EQ(second.wait(10), 0);
    // The second process wrote nothing: every file is as it was.
    auto after = listing(home.root / "data");
    for (auto& [path, time] : after) {
        if (path.find("/TabState/") != std::string::npos || path.find("/WebKit") != std::string::npos) continue;
        if (before.count(path)) {
            EXPECT_EQ(before[path], time) << path;
        }
    }
    EXPECT_EQ(listing(home.root / "config").size(), beforeConfig.size());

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

TEST(BrowserProcess, SecondSignalDuringFlushStillExitsZero) {
    BrowserHome home;
    BrowserProcess browser(home, {});
    // The handlers stand once launching is done; the first session save comes after that.
    ASSERT_TRUE(waitFor([&] { return fs::exists(home.appFolder() / "TabState" / "session.json"); }, 30));
    browser.signal(SIGINT);
    browser.signal(SIGTERM);
    EXPECT_EQ(browser.wait(20), 0);
    EXPECT_TRUE(fs::exists(home.appFolder() / "settings.json"));
}
