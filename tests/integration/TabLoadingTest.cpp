// A real WebKitGTK view behind the session: what pages do reaches the tab records.
#include "core/browser/BrowserSession.h"
#include "core/browser/BrowserSettings.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/tabs/MemoryPressureMonitor.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/WebKitWebViewAdapter.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/WebContainerView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

class TabLoading : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-itest-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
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

        factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", dir / "cache");
        settings = std::make_unique<BrowserSettings>(false);
        library = std::make_unique<LibraryStore>(dir / "library", false);
        stateStore = std::make_unique<TabStateStore>(dir / "TabState", false);
        BrowserSessionEnvironment env;
        env.settings = settings.get();
        env.libraryStore = library.get();
        env.webViewFactory = factory.get();
        session = std::make_unique<BrowserSession>(*stateStore, monitor, extensions, false, env);

        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
        gtk_window_set_child(GTK_WINDOW(window), container.widget());
        gtk_window_present(GTK_WINDOW(window));
        connection = session->activeController.observe([this](TabController* c) {
            container.attach(c ? c->webView() : nullptr);
        });
    }

    void TearDown() override {
        releaseSlow = true;
        connection.disconnect();
        container.detachAll();
        session.reset();
        gtk_window_destroy(GTK_WINDOW(window));
        runUntil([] { return false; }, 0.2);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    BrowserTab active() { return session->activeTab().value(); }
    bool waitForTitle(const std::string& title) {
        return runUntil([&] { return active().title == title && !active().isLoading; });
    }
    void runScript(const std::string& js) {
        session->activeController.get()->webView()->evaluateJavaScript(js, nullptr);
    }

    fs::path dir;
    TestServer server;
    std::atomic<bool> releaseSlow{false};
    std::mutex mutex;
    std::string userAgent;
    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    ExtensionManager extensions;
    std::unique_ptr<BrowserSession> session;
    ui::WebContainerView container;
    GtkWidget* window = nullptr;
    ScopedConnection connection;
};

TEST_F(TabLoading, PageStateReachesTheTabRecord) {
    std::vector<double> progress;
    ScopedConnection watch = session->tabs.observe([&](const std::vector<BrowserTab>& tabs) {
        for (auto& t : tabs) {
            if (t.isLoading && (progress.empty() || progress.back() != t.loadingProgress)) progress.push_back(t.loadingProgress);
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
    ASSERT_TRUE(runUntil([&] { return active().canGoBack; }));
    EXPECT_FALSE(active().canGoForward);
    EXPECT_EQ(session->omniboxText.get(), "127.0.0.1/second");

    session->goBackActiveTab();
    ASSERT_TRUE(waitForTitle("First"));
    ASSERT_TRUE(runUntil([&] { return active().canGoForward; }));
    // The visits went into the history, newest first.
    ASSERT_GE(session->history.get().size(), 2u);
    EXPECT_EQ(session->history.get()[0].url, server.url("/"));
}

TEST_F(TabLoading, BlankTargetLinkOpensANewSelectedTab) {
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First"));
    auto opener = active().id;
    runScript("document.getElementById('blank').click()");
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
    ASSERT_TRUE(runUntil([&] { return server.hits("/") == before + 1 && !active().isLoading; }));

    session->navigate(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return active().isLoading; }));
    session->stopLoadingActiveTab();
    EXPECT_FALSE(active().isLoading);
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
        std::lock_guard lock(mutex);
        ua = userAgent;
    }
    const std::string token = "Version/18.3 Safari/605.1.15";
    ASSERT_GE(ua.size(), token.size()) << ua;
    EXPECT_EQ(ua.substr(ua.size() - token.size()), token) << ua;
    EXPECT_EQ(ua.find(token), ua.size() - token.size()) << ua;
    EXPECT_EQ(ua.find("Version/"), ua.rfind("Version/")) << ua;
}

TEST_F(TabLoading, FailedLoadKeepsThePageShownAndReloadLoadsItAfresh) {
    session->navigate(server.url("/"));
    ASSERT_TRUE(waitForTitle("First"));
    // A port nobody listens on: bound for a moment to learn a free number, then closed again.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/gone";
    session->navigate(dead);
    ASSERT_TRUE(runUntil([&] { return session->activeController.get()->lastNavigationFailed(); }));
    ASSERT_TRUE(runUntil([&] { return !active().isLoading; }));
    EXPECT_EQ(active().title, "First");
    // After a failure a reload loads the page shown afresh, and the tab is well again.
    int firstHits = server.hits("/");
    session->reloadActiveTab();
    ASSERT_TRUE(runUntil([&] { return server.hits("/") == firstHits + 1 && !active().isLoading; }));
    ASSERT_TRUE(runUntil([&] { return !session->activeController.get()->lastNavigationFailed(); }));
    EXPECT_EQ(active().url, server.url("/"));
}

}  // namespace
