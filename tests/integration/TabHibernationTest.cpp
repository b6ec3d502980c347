// Pages put to sleep and woken, and a session restored by a fresh session on the same folders: the
// scroll position and the back-forward list come back.
#include "core/browser/BrowserSession.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Puts a tab to sleep, or ends a whole run, and checks that the same tab returns with its scroll
// position and a usable back list. Both tests start with browseAndScroll, which leaves the tab on
// the second page at 1200 with the first page behind it. One test then pushes that tab out by
// opening another under a budget of one live page; the other captures the session, destroys it and
// builds a new one on the same folder. The fixture gives each test a fresh temporary folder.
std::string tallPage(const std::string& title) {
    // The 6000px block is far taller than the 600px window, so a scroll to 1200 is not cut short.
    // The link lies below it, but a scripted click does not need it in view.
    return "<!doctype html><title>" + title +
           "</title><body style='margin:0'>"
           "<div style='height:6000px;background:linear-gradient(#fff,#888)'>" +
           title +
           "</div>"
           "<a id=next href='/second'>next</a></body>";
}

// One browser "run": settings, library, tab state and WebKit data kept in the given folder, with room
// for one live page.
LiveSessionOptions browserRun(const fs::path& dir, bool restore) {
    LiveSessionOptions o;
    o.dir = dir;
    o.persistent = true;
    o.restoresPreviousSession = restore;
    o.tabHibernationEnabled = true;
    o.liveWebViewBudget = 1;
    o.windowWidth = 800;
    o.windowHeight = 600;
    return o;
}

class TabHibernation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique suffix over the X characters, so the template must be a
        // writable array.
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
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // First page, then a link to the second, then scrolled to y=1200.
    void browseAndScroll(LiveSession& run) {
        run.session->navigate(server.url("/first"));
        ASSERT_TRUE(run.waitForTitle("First"));
        run.runScript("document.getElementById('next').click()");
        ASSERT_TRUE(run.waitForTitle("Second"));
        run.runScript("window.scrollTo(0, 1200)");
        // The script runs in the page, apart from the test, so the position is read back until it
        // has taken effect. Sleeping earlier could save a different one.
        ASSERT_TRUE(runUntil([&] { return run.scrollY() == 1200; }));
    }

    fs::path dir;
    TestServer server;
};

TEST_F(TabHibernation, SleepingTabWakesAtItsScrollPositionWithAWorkingBackButton) {
    LiveSession run(browserRun(dir, false));
    browseAndScroll(run);
    auto first = run.active().id;

    run.session->createTab(server.url("/other"), false, true);  // budget 1: the first tab goes to sleep
    // A null controller is the sign of sleep: the tab's record stays in the list and carries the
    // saved scroll position.
    ASSERT_TRUE(runUntil([&] { return run.session->controller(first) == nullptr; }));
    EXPECT_TRUE(run.session->tab(first)->isHibernated);
    EXPECT_DOUBLE_EQ(run.session->tab(first)->scrollPositionY, 1200);
    EXPECT_EQ(run.session->activeLiveControllersCount.get(), 1);

    int pageHits = server.hits("/second");
    run.session->selectTab(first);
    // Nothing is awaited before this check, so selectTab must have a controller in place when it
    // returns; the page's content may come later.
    ASSERT_NE(run.session->activeController.get(), nullptr);
    ASSERT_TRUE(run.waitForTitle("Second"));
    ASSERT_TRUE(runUntil([&] { return run.scrollY() == 1200; })) << run.scrollY();
    EXPECT_FALSE(run.active().isHibernated);
    EXPECT_TRUE(run.active().canGoBack);
    EXPECT_EQ(run.session->pageRebuildCount.get(), 1);
    (void)pageHits;

    // Going back for real shows that the list itself was restored, beyond the canGoBack flag.
    run.session->goBackActiveTab();
    ASSERT_TRUE(run.waitForTitle("First"));
    EXPECT_EQ(run.active().url, server.url("/first"));
}

TEST_F(TabHibernation, RestartRestoresTabsAsleepWithOnlyTheActiveOneLive) {
    std::string firstID, otherID;
    {
        // The inner scope destroys this run before the next one opens the same folder. The ids are
        // copied out because they must find the same tabs after the restart.
        LiveSession run(browserRun(dir, false));
        browseAndScroll(run);
        firstID = run.active().id;
        otherID = run.session->createTab(server.url("/other"), false, false).id;
        run.session->selectTab(firstID);
        run.session->captureSessionForTermination(true);
    }
    LiveSession again(browserRun(dir, true));
    ASSERT_EQ(again.session->tabs.get().size(), 2u);
    EXPECT_EQ(again.active().id, firstID);
    EXPECT_TRUE(again.session->tab(otherID)->isHibernated);
    EXPECT_EQ(again.session->controller(otherID), nullptr);
    ASSERT_NE(again.session->controller(firstID), nullptr);
    ASSERT_TRUE(again.waitForTitle("Second"));
    EXPECT_TRUE(again.active().canGoBack);
    ASSERT_TRUE(runUntil([&] { return again.scrollY() == 1200; })) << again.scrollY();
    again.session->goBackActiveTab();
    ASSERT_TRUE(runUntil([&] { return again.active().title == "First"; }));
}

}  // namespace
