// The browser process killed in the middle of a download, then started again: the list survives, the
// download that was running shows as failed (and so can be retried), and its partial file is gone.
#include "core/downloads/DownloadManager.h"
#include "core/foundation/FileIO.h"
#include "integration/support/BrowserProcess.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <climits>
#include <csignal>
#include <fstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {
nlohmann::json list(const fs::path& file) {
    auto text = fileio::readFile(file);
    if (!text) return nlohmann::json::array();
    auto j = nlohmann::json::parse(*text, nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

bool hasState(const fs::path& file, const std::string& state) {
    for (auto& d : list(file))
        if (d.value("state", "") == state) return true;
    return false;
}
}  // namespace

TEST(DownloadsRestart, AKilledDownloadComesBackFailedAndLeavesNoPartialFile) {
    std::atomic<bool> stop{false};
    TestServer server;
    server.http().Get("/endless.iso", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"endless.iso\"");
        res.set_content_provider(1LL << 32, "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            static const std::string chunk(64 << 10, 'z');
            return !stop && sink.write(chunk.data(), chunk.size());
        });
    });
    server.start();

    BrowserHome home;
    fs::path downloads = home.root / "home" / "Dl";
    fs::create_directories(downloads);
    fs::create_directories(home.root / "config");
    std::ofstream(home.root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n";
    fs::path file = home.appFolder() / DownloadManager::kStorageFileName;

    {
        BrowserProcess browser(home, {server.url("/endless.iso")});
        ASSERT_TRUE(waitFor([&] { return hasState(file, "downloading"); }, 30)) << "no running download was saved";
        ASSERT_TRUE(waitFor(
            [&] {
                for (auto& e : fs::directory_iterator(downloads))
                    if (fs::file_size(e.path()) > 0) return true;
                return false;
            },
            15));
        browser.signal(SIGKILL);
        EXPECT_EQ(browser.wait(10), -SIGKILL);
    }
    stop = true;
    auto stored = list(file);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["filename"], "endless.iso");

    // Started again and ended normally: the list is written with the interrupted download failed.
    // (What the killed one left is the new instance's to see: the stale socket and session go first.)
    fs::remove(home.appFolder() / ".instance.sock");
    fs::remove(home.appFolder() / "TabState" / "session.json");
    BrowserProcess again(home, {});
    ASSERT_TRUE(waitFor([&] { return fs::exists(home.appFolder() / ".instance.sock"); }, 30));
    ASSERT_TRUE(waitFor([&] { return fs::exists(home.appFolder() / "TabState" / "session.json"); }, 30));
    EXPECT_TRUE(fs::directory_iterator(downloads) == fs::directory_iterator()) << "a partial file stayed";
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(15), 0);
    stored = list(file);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["state"], "failed");
    EXPECT_EQ(stored[0]["errorMessage"], DownloadManager::kInterruptedMessage);
    EXPECT_EQ(stored[0]["sourceURL"], server.url("/endless.iso"));
}
