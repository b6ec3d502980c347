// A real WebKitGTK view behind the session: what pages do reaches the tab records.
#include "core/browser/BrowserSession.h"
#include "core/tabs/TabController.h"
#include "integration/support/ClosedPort.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// Drives a tab through loads, link clicks, going back, reload, stop and a refused connection, and
// compares its record with what a local server sent. Changes reach the record through the main
// loop, so most checks poll with runUntil instead of reading once. Server handlers run on other
// threads: they share an atomic flag with the test for the slow page, and a string guarded by a
// mutex for the user agent. TearDown releases the slow page first and then drops the session,
// while the server is still there.
class TabLoading : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><title>First</title><body><a id=next href='/second'>next</a>"
                "<a id=blank href='/third' target='_blank'>blank</a></body>",
                "text/html");
        });
        server.http().Get("/second", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Second</title><body>two</body>", "text/html");
        });
        server.http().Get("/third", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Third</title><body>three</body>", "text/html");
        });
        server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            // Holds the response until the test lets it go (or a few seconds pass).
            for (int i = 0; i < 200 && !releaseSlow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content("<!doctype html><title>Slow</title>", "text/html");
        });
        server.http().Get("/agent", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            userAgent = req.get_header_value("User-Agent");
            res.set_content("<!doctype html><title>Agent</title>", "text/html");
        });
        server.start();

        live = std::make_unique<LiveSession>();
        session = live->session.get();
    }

    void TearDown() override {
        // A test that failed early may not have released the slow page. Setting the flag here ends
        // a waiting handler within about one 20 ms step.
        releaseSlow = true;
        live.reset();
    }

    BrowserTab active() { return live->active(); }
    bool waitForTitle(const std::string& title) { return live->waitForTitle(title); }
    void runScript(const std::string& js) { live->runScript(js); }

    TestServer server;
    std::atomic<bool> releaseSlow{false};
    std::mutex mutex;
    std::string userAgent;
    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;  // the live session's
};

TEST_F(TabLoading, PageStateReachesTheTabRecord) {
    std::vector<double> progress;
    // Observing starts before the navigation so that early progress is seen. The vector is
    // declared before the connection and so outlives it.
    ScopedConnection watch = session->tabs.observe([&](const std::vector<BrowserTab>& tabs) {
        for (auto& t : tabs) {
            // The list is reported for other changes too, so a value equal to the last one is
            // dropped: 0.1, 0.1, 0.5 is kept as 0.1, 0.5.
            if (t.isLoading && (progress.empty() || progress.back() != t.loadingProgress))
                progress.push_back(t.loadingProgress);
        }
    });
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First")) << active().title;
    EXPECT_EQ(active().url, server.url("/"));
    EXPECT_DOUBLE_EQ(active().loadingProgress, 1.0);
    EXPECT_FALSE(active().canGoBack);
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.front(), 1.0);  // the load was seen in progress

    runScript("document.getElementById('next').click()");
    ASSERT_TRUE(waitForTitle("Second"));
    EXPECT_EQ(active().url, server.url("/second"));
    // The back flag may reach the record after the title does, so it is waited for separately.
    ASSERT_TRUE(runUntil([&] { return active().canGoBack; }));
    EXPECT_FALSE(active().canGoForward);
    // The field's text leaves out the scheme and the port.
    EXPECT_EQ(session->omniboxText.get(), "127.0.0.1/second");

    session->goBackActiveTab();
    ASSERT_TRUE(waitForTitle("First"));
    ASSERT_TRUE(runUntil([&] { return active().canGoForward; }));
    // The visits went into the history, newest first (recorded when the load finishes, which may come
    // after the title and progress have settled).
    EXPECT_TRUE(runUntil([&] {
        // The size is tested first, so h[0] is not read from an empty list. Asking for at least 2
        // holds whether the return to the first page adds an entry or moves the old one.
        const auto& h = session->history.get();
        return h.size() >= 2 && h[0].url == server.url("/");
    })) << session->history.get().size();
}

TEST_F(TabLoading, BlankTargetLinkOpensANewSelectedTab) {
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First"));
    auto opener = active().id;
    runScript("document.getElementById('blank').click()");
    // Both conditions are needed: the second tab can be in the list before it is active or has its
    // title.
    ASSERT_TRUE(runUntil([&] { return session->tabs.get().size() == 2 && active().title == "Third"; }))
        << session->tabs.get().size();
    EXPECT_NE(active().id, opener);
    EXPECT_FALSE(active().isPrivate);
    EXPECT_EQ(active().url, server.url("/third"));
    EXPECT_EQ(session->tab(opener)->title, "First");  // the opener stays where it was
    EXPECT_EQ(session->tab(opener)->url, server.url("/"));
}

TEST_F(TabLoading, ReloadAndStopActOnTheActiveTab) {
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First"));
    int before = server.hits("/");
    session->reloadActiveTab();
    // The hit alone can come while the page is still loading, and "not loading" alone is already
    // true before the reload starts. Together they mean a finished reload.
    ASSERT_TRUE(runUntil([&] { return server.hits("/") == before + 1 && !active().isLoading; }));

    session->navigate(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return active().isLoading; }));
    session->stopLoadingActiveTab();
    EXPECT_FALSE(active().isLoading);
    // Released after the stop, the slow answer can still arrive during the wait below, where a
    // load that was not really stopped would change the title to "Slow".
    releaseSlow = true;
    // A stopped load is not a failure: the tab keeps showing the first page.
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(active().title, "First");
    EXPECT_FALSE(session->activeController.get()->lastNavigationFailed());
}

TEST_F(TabLoading, UserAgentCarriesTheVersionTokenOnce) {
    session->navigate(server.url("/agent"));
    ASSERT_TRUE(waitForTitle("Agent"));
    std::string ua;
    {
        // The handler writes the string on a server thread, so it is copied under the lock and
        // checked without it.
        std::lock_guard lock(mutex);
        ua = userAgent;
    }
    const std::string token = "Version/18.3 Safari/605.1.15";
    // Sizes are unsigned: with a shorter string the subtraction below would wrap to a huge
    // position and substr would throw. The token is 28 characters long.
    ASSERT_GE(ua.size(), token.size()) << ua;
    EXPECT_EQ(ua.substr(ua.size() - token.size()), token) << ua;
    // The first place the token is found is also the very end, so it occurs once. The next check
    // rules out a second "Version/" with another number.
    EXPECT_EQ(ua.find(token), ua.size() - token.size()) << ua;
    EXPECT_EQ(ua.find("Version/"), ua.rfind("Version/")) << ua;
}

TEST_F(TabLoading, FailedLoadKeepsThePageShownAndReloadLoadsItAfresh) {
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First"));
    // A port nobody listens on.
    std::string dead = "http://127.0.0.1:" + std::to_string(closedPort()) + "/gone";
    session->navigate(dead);
    // The failure is awaited before the loading flag, which may still be false from the first
    // page.
    ASSERT_TRUE(runUntil([&] { return session->activeController.get()->lastNavigationFailed(); }));
    ASSERT_TRUE(runUntil([&] { return !active().isLoading; }));
    EXPECT_EQ(active().title, "First");
    // After a failure a reload loads the page shown afresh, and the tab is well again.
    int firstHits = server.hits("/");
    session->reloadActiveTab();
    // A new hit on "/" shows that the reload went to the page shown and not to the dead address.
    ASSERT_TRUE(runUntil([&] { return server.hits("/") == firstHits + 1 && !active().isLoading; }));
    ASSERT_TRUE(runUntil([&] { return !session->activeController.get()->lastNavigationFailed(); }));
    EXPECT_EQ(active().url, server.url("/"));
}

}  // namespace
