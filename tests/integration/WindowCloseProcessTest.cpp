// Closing the last tab and the window in the real browser: it keeps running after the last tab,
// ends with status 0, and says nothing critical or warning on the way out.
#include "core/foundation/FileIO.h"
#include "integration/support/BrowserProcess.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// The browser's stderr goes to a file: the child inherits it from us at the fork.
struct CapturedBrowser {
    CapturedBrowser(const BrowserHome& home, std::vector<std::string> args) : log(home.root / "stderr.log") {
        std::fflush(stderr);
        int saved = ::dup(2);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        process = std::make_unique<BrowserProcess>(home, std::move(args));
        ::dup2(saved, 2);
        ::close(fd);
        ::close(saved);
    }
    std::string output() const { return fileio::readFile(log).value_or(""); }
    fs::path log;
    std::unique_ptr<BrowserProcess> process;
};

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string windowOf(pid_t pid) {
    std::string id;
    waitFor(
        [&] {
            id = run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | head -1");
            return !id.empty();
        },
        30);
    return id;
}

void press(const std::string& window, const std::string& keys) {
    run("xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys);
}

// Lines of GTK, GLib or our own code at warning level or worse.
std::vector<std::string> complaints(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos ||
            line.find("-ERROR **") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

TestServer& pages() {
    static TestServer* server = [] {
        auto* s = new TestServer();
        s->http().Get("/page.html", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><head><meta charset='utf-8'><title>页</title></head><body>页面</body></html>",
                          "text/html");
        });
        s->start();
        return s;
    }();
    return *server;
}

}  // namespace

TEST(WindowCloseProcess, ClosingTheLastTabKeepsTheBrowserAndCtrlQEndsItQuietly) {
    BrowserHome home;
    CapturedBrowser browser(home, {pages().url("/page.html")});
    std::string window = windowOf(browser.process->pid());
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(waitFor([&] { return pages().hits("/page.html") > 0; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The only tab is a live page: closing it leaves a start page and a running browser.
    press(window, "ctrl+w");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(browser.process->running()) << browser.output();
    press(window, "ctrl+w");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(browser.process->running()) << browser.output();

    press(window, "ctrl+q");
    EXPECT_EQ(browser.process->wait(30), 0);
    auto said = complaints(browser.output());
    EXPECT_TRUE(said.empty()) << said.size() << " lines, first: " << said.front();
    EXPECT_TRUE(fs::exists(home.appFolder() / "TabState" / "session.json"));
}

TEST(WindowCloseProcess, TheWindowsCloseButtonEndsItQuietly) {
    BrowserHome home;
    CapturedBrowser browser(home, {pages().url("/page.html")});
    std::string window = windowOf(browser.process->pid());
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(waitFor([&] { return pages().hits("/page.html") > 0; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    press(window, "ctrl+t");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The close button is the last thing in the toolbar row, at its right end.
    std::string width = run("xdotool getwindowgeometry --shell " + window + " | sed -n 's/^WIDTH=//p'");
    ASSERT_FALSE(width.empty());
    int x = std::atoi(width.c_str()) - 33;
    run("xdotool mousemove --window " + window + " --sync " + std::to_string(x) + " 27 click 1");
    EXPECT_EQ(browser.process->wait(30), 0);
    auto said = complaints(browser.output());
    EXPECT_TRUE(said.empty()) << said.size() << " lines, first: " << said.front();
}
