// Navigations inside a sub-frame are the frame's own: the tab's main-frame rules (its last target, the
// sign-in popup, the https upgrade) apply to main-frame navigations only.
#include "core/browser/BrowserSession.h"
#include "core/tabs/TabController.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

// Opens an outer page holding an iframe and clicks links in either document from the outer page's
// script, then compares the tab's record with what the server received. SetUp registers the routes
// before it starts the server, loads the outer page and waits for the frame's request. Where the
// tab should stay as it is, a test waits for a server hit, since the tab shows no sign of the
// frame's load; where the tab should move, it waits for the new title. The server is declared
// before the live session, so the session is destroyed first, while its server still exists.
class SubFrameNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><title>Outer</title><iframe src='/frame' width=400 height=200></iframe>"
                "<a id=own href='/next'>next</a>",
                "text/html");
        });
        server.http().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<!doctype html><a id=plain href='/inner'>inner</a>"
                "<a id=popup href='/login?ux_mode=popup'>sign in</a>"
                "<a id=top href='/top' target=_top>top</a>",
                "text/html");
        });
        // The pointer is captured by value and refers to a string literal, so it stays valid after
        // the loop. Adding 1 skips the slash: "/inner" is served with the title "inner".
        for (const char* path : {"/inner", "/login", "/next", "/top"}) {
            server.http().Get(path, [path](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string("<!doctype html><title>") + (path + 1) + "</title>", "text/html");
            });
        }
        server.start();
        live = std::make_unique<LiveSession>();
        session = live->session.get();
        session->navigate(server.url("/"));
        ASSERT_TRUE(live->waitForTitle("Outer"));
        ASSERT_TRUE(runUntil([&] { return server.hits("/frame") > 0; }));
    }
    TabController* controller() { return session->controller(live->active().id); }
    void clickInFrame(const std::string& id) {
        // The frame comes from the same origin as the outer page, so its contentDocument is
        // reachable. The id is pasted between single quotes and must contain none.
        live->runScript("document.querySelector('iframe').contentDocument.getElementById('" + id + "').click()");
    }

    TestServer server;
    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;
};

}  // namespace

TEST_F(SubFrameNavigation, AFramesLinkLeavesTheTabAndItsTargetAlone) {
    clickInFrame("plain");
    ASSERT_TRUE(runUntil([&] { return server.hits("/inner") > 0; }));
    // The condition is never true, so the main loop runs for the full 0.3, giving an unwanted
    // change of the tab time to show.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(controller()->lastTargetURL().value_or(""), server.url("/"));
    EXPECT_EQ(live->active().url, server.url("/"));
    EXPECT_EQ(live->active().title, "Outer");
}

TEST_F(SubFrameNavigation, APopupStyleSignInLinkInAFrameOpensNoPopupOrTab) {
    clickInFrame("popup");
    ASSERT_TRUE(runUntil([&] { return server.hits("/login") > 0; })) << "the frame's own navigation was stopped";
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(session->tabs.get().size(), 1u);
    EXPECT_EQ(live->active().url, server.url("/"));
}

TEST_F(SubFrameNavigation, ALinkAimedAtTheTopAndTheTabsOwnLinkStillNavigateTheTab) {
    clickInFrame("top");
    ASSERT_TRUE(live->waitForTitle("top"));
    EXPECT_EQ(controller()->lastTargetURL().value_or(""), server.url("/top"));
    // The _top link replaced the outer page, frame included, so it is loaded again before its own
    // link can be clicked.
    session->navigate(server.url("/"));
    ASSERT_TRUE(live->waitForTitle("Outer"));
    live->runScript("document.getElementById('own').click()");
    ASSERT_TRUE(live->waitForTitle("next"));
    EXPECT_EQ(controller()->lastTargetURL().value_or(""), server.url("/next"));
}
