// Pages put to sleep and woken, and a session restored by a fresh session on the same folders: the
// scroll position and the back-forward list come back.
#include "core/browser/BrowserSession.h"
#include "core/browser/BrowserSettings.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/tabs/MemoryPressureMonitor.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/WebContainerView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

std::string tallPage(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body style='margin:0'>"
           "<div style='height:6000px;background:linear-gradient(#fff,#888)'>" + title + "</div>"
           "<a id=next href='/second'>next</a></body>";
}

// One browser "run": settings, library, tab state and WebKit data in the given folder.
struct BrowserRun {
    explicit BrowserRun(const fs::path& dir, bool restore) {
        factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", dir / "cache");
        settings = std::make_unique<BrowserSettings>(false);
        settings->tabHibernationEnabled = true;
        settings->liveWebViewBudget = 1;
        library = std::make_unique<LibraryStore>(dir / "library", true);
        stateStore = std::make_unique<TabStateStore>(dir / "TabState", true);
        // Restoring on launch reads the setting; this model starts from the defaults, where it is on.
        BrowserSessionEnvironment env;
        env.settings = settings.get();
        env.libraryStore = library.get();
        env.webViewFactory = factory.get();
        session = std::make_unique<BrowserSession>(*stateStore, monitor, extensions, restore, env);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), container.widget());
        gtk_window_present(GTK_WINDOW(window));
        show = session->activeController.observe([this](TabController* c) { container.attach(c ? c->webView() : nullptr); });
        container.attach(session->activeController.get() ? session->activeController.get()->webView() : nullptr);
    }
    ~BrowserRun() {
        show.disconnect();
        container.detachAll();
        session.reset();
        stateStore->drain();
        library->flushSynchronously();
        gtk_window_destroy(GTK_WINDOW(window));
        runUntil([] { return false; }, 0.2);
    }
    BrowserTab active() { return session->activeTab().value(); }
    double scrollY() {
        double y = -1;
        bool done = false;
        session->activeController.get()->webView()->evaluateJavaScript("window.scrollY", [&](const JavaScriptResult& r) {
            if (r.ok && r.value.is_number()) y = r.value.get<double>();
            done = true;
        });
        runUntil([&] { return done; }, 5);
        return y;
    }
    void js(const std::string& script) { session->activeController.get()->webView()->evaluateJavaScript(script, nullptr); }

    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    ExtensionManager extensions;
    std::unique_ptr<BrowserSession> session;
    ui::WebContainerView container;
    GtkWidget* window;
    ScopedConnection show;
};

class TabHibernation : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-sleep-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
        server.http().Get("/first", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(tallPage("First"), "text/html");
        });
        server.http().Get("/second", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(tallPage("Second"), "text/html");
        });
        server.http().Get("/other", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Other</title>", "text/html");
        });
        server.start();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // First page, then a link to the second, then scrolled to y=1200.
    void browseAndScroll(BrowserRun& run) {
        run.session->navigate(server.url("/first"));
        ASSERT_TRUE(runUntil([&] { return run.active().title == "First" && !run.active().isLoading; }));
        run.js("document.getElementById('next').click()");
        ASSERT_TRUE(runUntil([&] { return run.active().title == "Second" && !run.active().isLoading; }));
        run.js("window.scrollTo(0, 1200)");
        ASSERT_TRUE(runUntil([&] { return run.scrollY() == 1200; }));
    }

    fs::path dir;
    TestServer server;
};

TEST_F(TabHibernation, SleepingTabWakesAtItsScrollPositionWithAWorkingBackButton) {
    BrowserRun run(dir, false);
    browseAndScroll(run);
    auto first = run.active().id;

    run.session->createTab(server.url("/other"), false, true);  // budget 1: the first tab goes to sleep
    ASSERT_TRUE(runUntil([&] { return run.session->controller(first) == nullptr; }));
    EXPECT_TRUE(run.session->tab(first)->isHibernated);
    EXPECT_DOUBLE_EQ(run.session->tab(first)->scrollPositionY, 1200);
    EXPECT_EQ(run.session->activeLiveControllersCount.get(), 1);

    int pageHits = server.hits("/second");
    run.session->selectTab(first);
    ASSERT_NE(run.session->activeController.get(), nullptr);
    ASSERT_TRUE(runUntil([&] { return run.active().title == "Second" && !run.active().isLoading; }));
    ASSERT_TRUE(runUntil([&] { return run.scrollY() == 1200; })) << run.scrollY();
    EXPECT_FALSE(run.active().isHibernated);
    EXPECT_TRUE(run.active().canGoBack);
    EXPECT_EQ(run.session->pageRebuildCount.get(), 1);
    (void)pageHits;

    run.session->goBackActiveTab();
    ASSERT_TRUE(runUntil([&] { return run.active().title == "First" && !run.active().isLoading; }));
    EXPECT_EQ(run.active().url, server.url("/first"));
}

TEST_F(TabHibernation, RestartRestoresTabsAsleepWithOnlyTheActiveOneLive) {
    std::string firstID, otherID;
    {
        BrowserRun run(dir, false);
        browseAndScroll(run);
        firstID = run.active().id;
        otherID = run.session->createTab(server.url("/other"), false, false).id;
        run.session->selectTab(firstID);
        run.session->captureSessionForTermination(true);
    }
    BrowserRun again(dir, true);
    ASSERT_EQ(again.session->tabs.get().size(), 2u);
    EXPECT_EQ(again.active().id, firstID);
    EXPECT_TRUE(again.session->tab(otherID)->isHibernated);
    EXPECT_EQ(again.session->controller(otherID), nullptr);
    ASSERT_NE(again.session->controller(firstID), nullptr);
    ASSERT_TRUE(runUntil([&] { return again.active().title == "Second" && !again.active().isLoading; }));
    EXPECT_TRUE(again.active().canGoBack);
    ASSERT_TRUE(runUntil([&] { return again.scrollY() == 1200; })) << again.scrollY();
    again.session->goBackActiveTab();
    ASSERT_TRUE(runUntil([&] { return again.active().title == "First"; }));
}

}  // namespace
