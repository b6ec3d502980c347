/*
 * Drives one BrowserSession per test through typed addresses, external addresses and page
 * commands, then checks the outcome in the tab record, in the loads the fake web view recorded and
 * in the published values. A load only gets its title and final address when the test calls
 * finishLoad, which plays the page's answer. Time moves only when a test advances the manual
 * clock, so repeat windows are exact. A tab on the start page has no controller, so viewOf gives
 * null there and a view has to be fetched after the navigation that builds it.
 */
#include "BrowserSessionTestSupport.h"

#include "core/common/URLPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;
using testsupport::SessionHarness;

TEST(BrowserSessionNavigation, FromStartPageToWebAddressAndBack) {
    SessionHarness h;
    auto id = h.activeID();
    h.s().navigate("example.com");
    // Fetched after navigate, since the start page had no view to give. The checks on it are
    // assertions because the lines below dereference it and read its first load.
    auto* view = h.viewOf(id);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->loads.size(), 1u);
    EXPECT_EQ(view->loads[0].url, "https://example.com");
    EXPECT_EQ(h.s().tab(id)->url, "https://example.com");
    // Not "新标签页" on a page that may never name itself.
    EXPECT_EQ(h.s().tab(id)->title, "https://example.com");
    EXPECT_EQ(h.s().activeController.get(), h.s().controller(id));

    view->finishLoad("https://example.com/", "Example Domain");
    EXPECT_EQ(h.s().tab(id)->title, "Example Domain");
    h.s().navigate("example.org");  // same controller; the title waits for the page's own
    EXPECT_EQ(h.viewOf(id), view);
    EXPECT_EQ(view->loads.back().url, "https://example.org");
    EXPECT_EQ(h.s().tab(id)->title, "Example Domain");

    view->finishLoad("https://example.org/", "Example");
    // An empty address goes to the start page and drops the tab's controller, so the view pointer
    // must not be used past this line.
    h.s().navigate("");
    EXPECT_EQ(h.s().controller(id), nullptr);
    EXPECT_EQ(h.s().tab(id)->url, "ostrel://home");
    EXPECT_EQ(h.s().tab(id)->title, "新标签页");
    EXPECT_EQ(h.s().omniboxText.get(), "");
    EXPECT_EQ(h.s().activeController.get(), nullptr);
}

TEST(BrowserSessionNavigation, TextThatIsNoAddressSearchesWithTheChosenEngine) {
    SessionHarness h;
    h.settings.searchEngine = SearchEngine::google;
    h.s().navigate("AT&T C++");
    auto url = h.s().activeTab()->url;
    // rfind with start position 0 can match only at index 0, which makes it a prefix test.
    EXPECT_EQ(url.rfind("https://www.google.com/search?q=", 0), 0u) << url;
    // "&" becomes %26, the space %20 and each "+" %2B. A bare "&" would end the q parameter after
    // "AT".
    EXPECT_NE(url.find("AT%26T%20C%2B%2B"), std::string::npos) << url;
    EXPECT_EQ(h.viewOf(h.activeID())->loads.back().url, url);
}

TEST(BrowserSessionNavigation, ExtensionManagerAddressesOpenTheManagerAndLeaveTheTab) {
    // Each spelling gets its own harness; in a shared one the manager opened by the first would
    // satisfy the check for the next.
    for (const char* text : {"ostrel://extensions", "CHROME://EXTENSIONS", "chrome://Extensions"}) {
        SessionHarness h;
        h.s().setShowingLibraryManager(true);
        h.s().setShowingOmniboxSuggestions(true);
        // A copy of the whole record, taken before navigate, so the comparison below is with the
        // earlier state and not with the live tab.
        auto before = h.s().activeTab().value();
        h.s().setOmniboxText("typed");
        h.s().navigate(text);
        EXPECT_TRUE(h.extensions.isShowingExtensionManager.get()) << text;
        EXPECT_FALSE(h.extensions.isShowingToolbarPuzzlePopover.get());
        EXPECT_FALSE(h.s().isShowingLibraryManager.get());
        EXPECT_FALSE(h.s().isShowingOmniboxSuggestions.get());
        EXPECT_EQ(h.s().activeTab().value(), before) << text;
        EXPECT_EQ(h.s().omniboxText.get(), "typed");
        EXPECT_EQ(h.factory.views.size(), 0u);
    }
}

TEST(BrowserSessionNavigation, ExternalAddressesAreDeduplicatedWithinHalfASecond) {
    SessionHarness h;
    h.s().openExternalURL("  example.org \n");  // start page active: loads there
    auto first = h.activeID();
    EXPECT_EQ(h.s().tabs.get().size(), 1u);
    EXPECT_EQ(h.s().activeTab()->url, "https://example.org");
    h.advance(0.3);
    h.s().openExternalURL("example.org");
    EXPECT_EQ(h.s().tabs.get().size(), 1u);
    // The clock is now 0.6 s past the accepted request but only 0.3 s past the dropped one. A new
    // tab here shows that a dropped repeat does not restart the half second.
    h.advance(0.3);
    h.s().openExternalURL("example.org");  // 0.6 s after the accepted one: a new tab
    ASSERT_EQ(h.s().tabs.get().size(), 2u);
    auto added = h.s().tabs.get().back();
    EXPECT_EQ(added.url, "https://example.org");  // normalised like a typed address
    EXPECT_NE(added.id, first);
    EXPECT_EQ(h.activeID(), added.id);
    EXPECT_EQ(h.viewOf(added.id)->loads.back().url, "https://example.org");
    h.s().openExternalURL("other.example");  // a different address opens at once
    EXPECT_EQ(h.s().tabs.get().size(), 3u);
    // Blank text trims to nothing and opens no tab, not even a start page.
    h.s().openExternalURL("   ");
    EXPECT_EQ(h.s().tabs.get().size(), 3u);
    EXPECT_EQ(h.workspace.activations, 0);  // no window raising under the test harness
}

TEST(BrowserSessionNavigation, ExternalRepeatUsesTheMonotonicClock) {
    SessionHarness h;
    h.s().openExternalURL("https://a.example/");
    // Brings the count to two, so an accepted repeat makes three and a dropped one leaves two.
    h.s().createTab("https://b.example/", false, true);
    // The harness starts the wall clock at 1.8 billion seconds, so this sets it back by 800
    // million. An age taken from wall time would be hugely negative, thus under half a second, and
    // the repeat would be dropped.
    h.clock().setWallBase(1'000'000'000.0);  // wall clock set back a long way
    h.advance(0.6);
    h.s().openExternalURL("https://a.example/");
    EXPECT_EQ(h.s().tabs.get().size(), 3u);
}

TEST(BrowserSessionNavigation, PageCommandsReachTheActiveControllerOnly) {
    SessionHarness h;
    h.s().reloadActiveTab();  // start page: nothing to reload, nothing crashes
    h.s().copyActiveTabURL();
    EXPECT_TRUE(h.workspace.clipboard.empty());
    h.s().navigate("https://example.com/a");
    auto* view = h.viewOf(h.activeID());
    view->finishLoad("https://example.com/a", "A");
    h.s().reloadActiveTab();
    EXPECT_EQ(view->reloadCount, 1);
    view->loading = true;
    // Loading is set by hand in both places, on the view above and in the record here. Stopping
    // must then reach the view and also clear the record's flag.
    h.s().updateTab(h.activeID(), [](BrowserTab& t) { t.isLoading = true; });
    h.s().stopLoadingActiveTab();
    EXPECT_EQ(view->stopCount, 1);
    EXPECT_FALSE(h.s().activeTab()->isLoading);
    h.s().goBackActiveTab();
    h.s().goForwardActiveTab();
    EXPECT_EQ(view->backCount, 1);
    EXPECT_EQ(view->forwardCount, 1);
    h.s().copyActiveTabURL();
    EXPECT_EQ(h.workspace.clipboard, std::vector<std::string>{"https://example.com/a"});
    // Each step is 0.1 and the result is held between 0.5 and 3.0: 2.95 would step to 3.05 and
    // ends at 3.0, while 0.5 stays where it is.
    struct {
        double from;
        bool in;
        double expected;
    } zooms[] = {{1.0, true, 1.1},  {2.9, true, 3.0},  {3.0, true, 3.0}, {2.95, true, 3.0},
                 {1.0, false, 0.9}, {0.6, false, 0.5}, {0.5, false, 0.5}};
    for (auto z : zooms) {
        // The start value is written to the view itself, so the command has to step from the
        // view's current zoom and not from a remembered one.
        view->zoom = z.from;
        z.in ? h.s().zoomInActiveTab() : h.s().zoomOutActiveTab();
        // Steps of 0.1 are not exact in binary, so the result is compared within a tolerance.
        EXPECT_NEAR(view->zoom, z.expected, 1e-9) << z.from;
    }
    h.s().resetZoomActiveTab();
    EXPECT_DOUBLE_EQ(view->zoom, 1.0);
}

TEST(BrowserSessionNavigation, BackFromTheStartPageReturnsToThePageLeft) {
    SessionHarness h;
    auto id = h.activeID();
    EXPECT_FALSE(h.s().tab(id)->canGoBack);
    h.s().goBackActiveTab();  // a fresh start page has nowhere to go
    EXPECT_TRUE(h.s().tab(id)->isHome());

    // The address carries a query and a fragment so that going back must restore it in full.
    h.s().navigate("https://left.example/page?q=1#f");
    h.viewOf(id)->finishLoad("https://left.example/page?q=1#f", "Left");
    h.s().goHomeActiveTab();
    ASSERT_TRUE(h.s().tab(id)->isHome());
    EXPECT_TRUE(h.s().tab(id)->canGoBack);
    EXPECT_FALSE(h.s().tab(id)->canGoForward);

    h.s().goBackActiveTab();
    EXPECT_EQ(h.s().tab(id)->url, "https://left.example/page?q=1#f");
    // The view is looked up again because going home took the tab off its page; a pointer from
    // before may no longer be valid.
    ASSERT_NE(h.viewOf(id), nullptr);
    EXPECT_EQ(h.viewOf(id)->loads.back().url, "https://left.example/page?q=1#f");

    // Typing another address from the start page forgets the way back.
    h.s().goHomeActiveTab();
    h.s().navigate("https://other.example/");
    h.s().navigate("");  // home again: back now goes to the other page
    // The page left first was left.example, so arriving at other.example shows that the newer way
    // back replaced the older one.
    h.s().goBackActiveTab();
    EXPECT_EQ(h.s().tab(id)->url, "https://other.example/");
}

TEST(BrowserSessionNavigation, ANavigationAnnouncesTheTabListOnce) {
    SessionHarness h;
    auto id = h.activeID();
    h.s().navigate("example.com");  // builds the page first
    h.viewOf(id)->finishLoad("https://example.com/", "Example");
    int announced = 0;
    // The counter is declared before the connection and so outlives it, since locals are destroyed
    // in reverse order.
    ScopedConnection c = h.s().tabs.observe([&](const auto&) { ++announced; });
    // In turn these go from page to page, page to start page, start page to page, and page to
    // search. The order matters, as each text starts from where the one before it ended.
    for (const char* text : {"example.org/a", "", "left-for-home.example", "two words"}) {
        SCOPED_TRACE(text);
        announced = 0;
        h.s().navigate(text);
        EXPECT_EQ(announced, 1);
        EXPECT_EQ(h.s().omniboxText.get(), URLPolicy::displayAddress(h.s().tab(id)->url));
    }
    // Back on the start page from a page: one write carries the address, the title and Back.
    h.s().navigate("example.net");
    // Cleared after the navigation above, so only the step back to the start page is counted.
    announced = 0;
    h.s().navigate("");
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(h.s().tab(id)->title, "新标签页");
    EXPECT_TRUE(h.s().tab(id)->canGoBack);
    EXPECT_EQ(h.s().tab(id)->scrollPositionY, 0);
}
