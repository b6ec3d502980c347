/*
 * Covers the life of tabs in a session: creating, selecting, closing and reopening them, updating
 * their fields, and saving the list. Much is checked through side effects: an observer on the tab
 * list counts announcements, the clock's number of pending tasks shows whether a save was asked
 * for, and the session file shows when it was written. Saves are delayed, so tests that count or
 * time them first let the start-up saves run out, and drain the store before looking at the disk.
 */
#include "BrowserSessionTestSupport.h"

#include <gtest/gtest.h>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {
std::vector<std::string> ids(const BrowserSession& s) {
    std::vector<std::string> out;
    for (auto& t : s.tabs.get()) out.push_back(t.id);
    return out;
}
}  // namespace

TEST(BrowserSessionTabs, FreshStartHasOneStartPageTabWithoutController) {
    SessionHarness h;
    ASSERT_EQ(h.s().tabs.get().size(), 1u);
    auto tab = h.s().tabs.get()[0];
    EXPECT_EQ(tab.url, "ostrel://home");
    EXPECT_EQ(tab.title, "新标签页");
    EXPECT_EQ(h.activeID(), tab.id);
    EXPECT_EQ(tab.id.size(), 36u);
    EXPECT_EQ(h.s().controller(tab.id), nullptr);
    EXPECT_EQ(h.factory.views.size(), 0u);
    EXPECT_EQ(h.s().omniboxText.get(), "");
}

TEST(BrowserSessionTabs, CreateSelectedBuildsControllerAndUnselectedDoesNot) {
    SessionHarness h;
    auto first = h.activeID();
    auto bg = h.s().createTab("https://example.com/", false, false);
    EXPECT_EQ(h.activeID(), first);
    // A tab opened in the background has no controller, so a page costs nothing until it is
    // selected.
    EXPECT_EQ(h.s().controller(bg.id), nullptr);
    // The address serves as the title until the page reports one.
    EXPECT_EQ(bg.title, "https://example.com/");

    auto fg = h.s().createTab("https://example.org/", false, true);
    EXPECT_EQ(h.activeID(), fg.id);
    ASSERT_NE(h.viewOf(fg.id), nullptr);
    ASSERT_EQ(h.viewOf(fg.id)->loads.size(), 1u);
    EXPECT_EQ(h.viewOf(fg.id)->loads[0].url, "https://example.org/");
    EXPECT_EQ(h.s().activeController.get(), h.s().controller(fg.id));
    EXPECT_EQ(h.s().omniboxText.get(), "example.org");

    auto priv = h.s().createTab("ostrel://home", true, true);
    EXPECT_EQ(priv.title, "无痕新标签");
    // A start page has no controller even when selected, so the published one must be cleared and
    // not left at example.org's.
    EXPECT_EQ(h.s().activeController.get(), nullptr);
}

TEST(BrowserSessionTabs, ClosingPicksNeighbourAndLastCloseOpensFreshStartPage) {
    SessionHarness h;
    auto a = h.activeID();
    auto b = h.s().createTab("https://b.example/", false, false).id;
    auto c = h.s().createTab("https://c.example/", false, false).id;
    // The order is a, b, c with b active, which gives closeTab a neighbour on both sides to choose
    // from.
    h.s().selectTab(b);
    h.s().closeTab(b);  // active in the middle: the tab that moved into its place
    EXPECT_EQ(h.activeID(), c);
    h.s().closeTab(c);  // active last: the new last tab
    EXPECT_EQ(h.activeID(), a);
    h.s().closeTab(a);
    ASSERT_EQ(h.s().tabs.get().size(), 1u);
    auto fresh = h.s().tabs.get()[0];
    // The last tab is replaced and not emptied: the new one has its own id.
    EXPECT_NE(fresh.id, a);
    EXPECT_EQ(fresh.url, "ostrel://home");
    EXPECT_EQ(fresh.title, "新标签页");
    EXPECT_FALSE(fresh.isPrivate);
    EXPECT_EQ(h.activeID(), fresh.id);
    // Closing a live tab destroys its web view.
    EXPECT_EQ(h.factory.liveCount(), 0);
}

TEST(BrowserSessionTabs, ReopenIsAStackOfTwentyAndSkipsPrivateAndStartPages) {
    SessionHarness h;
    auto priv = h.s().createTab("https://private.example/", true, false).id;
    h.s().closeTab(priv);
    // A private tab must leave nothing behind, not even an entry for reopening.
    EXPECT_FALSE(h.s().canReopenClosedTab.get());
    // One more closing than the stack can hold, so the oldest entry has to drop out.
    for (int i = 0; i < 21; ++i) {
        auto id = h.s().createTab("https://site" + std::to_string(i) + ".example/", false, false).id;
        h.s().updateTab(id, [&](BrowserTab& t) { t.title = i == 20 ? "" : "Site " + std::to_string(i); });
        h.s().closeTab(id);
    }
    EXPECT_TRUE(h.s().canReopenClosedTab.get());
    auto reopened = h.s().reopenLastClosedTab();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->url, "https://site20.example/");
    EXPECT_EQ(reopened->title, "https://site20.example/");  // empty remembered title keeps the url
    EXPECT_EQ(h.s().tabs.get().back().id, reopened->id);
    EXPECT_EQ(h.activeID(), reopened->id);
    auto next = h.s().reopenLastClosedTab();
    EXPECT_EQ(next->title, "Site 19");
    // Twenty were kept and two are already reopened, which leaves 18.
    int more = 0;
    while (h.s().reopenLastClosedTab()) ++more;
    EXPECT_EQ(more, 18);  // site0 fell off the front
    EXPECT_FALSE(h.s().canReopenClosedTab.get());
}

TEST(BrowserSessionTabs, CloseOtherTabsKeepsLastTwentyForReopening) {
    SessionHarness h;
    std::vector<std::string> created;
    for (int i = 0; i < 25; ++i)
        created.push_back(h.s().createTab("https://t" + std::to_string(i) + ".example/", false, false).id);
    auto keep = created[3];
    // Of the 25 tabs closed here, the start page is not remembered, which leaves 24 sites: t0 to
    // t24 without t3. The last twenty are t24 down to t5, so t0, t1, t2 and t4 are lost.
    h.s().closeOtherTabs(keep);
    EXPECT_EQ(ids(h.s()), std::vector<std::string>{keep});
    EXPECT_EQ(h.activeID(), keep);
    auto last = h.s().reopenLastClosedTab();
    EXPECT_EQ(last->url, "https://t24.example/");
    // Starts at one for the tab reopened just above.
    int count = 1;
    std::string oldest;
    while (auto t = h.s().reopenLastClosedTab()) {
        ++count;
        oldest = t->url;
    }
    EXPECT_EQ(count, 20);
    EXPECT_EQ(oldest, "https://t5.example/");

    // Nothing to do: no save is asked for.
    SessionHarness h2(true);
    // Saves from start-up have to run first, or they would change the number of pending tasks
    // during the comparison.
    h2.advance(5);
    size_t pending = h2.clock().pendingCount();
    h2.s().closeOtherTabs(std::nullopt);
    // An unknown id must not be taken as "close everything else", which would empty the window.
    h2.s().closeOtherTabs(std::string("missing"));
    EXPECT_EQ(h2.clock().pendingCount(), pending);
}

TEST(BrowserSessionTabs, NextAndPreviousWrapAround) {
    SessionHarness h;
    auto a = h.activeID();
    h.s().selectNextTab();
    EXPECT_EQ(h.activeID(), a);  // one tab: nothing
    auto b = h.s().createTab("https://b.example/", false, false).id;
    auto c = h.s().createTab("https://c.example/", false, false).id;
    h.s().selectTab(c);
    h.s().selectNextTab();
    // The order is a, b, c: next from c wraps to a, and previous from a wraps back to c.
    EXPECT_EQ(h.activeID(), a);
    h.s().selectPreviousTab();
    EXPECT_EQ(h.activeID(), c);
    h.s().selectLastTab();
    // The last tab is already active, so this selection changes nothing.
    EXPECT_EQ(h.activeID(), c);
    h.s().selectPreviousTab();
    EXPECT_EQ(h.activeID(), b);
}

TEST(BrowserSessionTabs, SelectRewritesLastActiveTimeOnlyWhenOlderThanASecond) {
    SessionHarness h;
    auto a = h.activeID();
    auto b = h.s().createTab("https://b.example/", false, false);
    h.advance(0.5);
    h.s().selectTab(b.id);
    // The stored time is 0.5 s old, so it stays as it was.
    EXPECT_DOUBLE_EQ(h.s().tab(b.id)->lastActiveTime, b.lastActiveTime);
    h.s().selectTab(a);
    h.advance(1.5);
    h.s().selectTab(b.id);
    // Now it is 2 s old, past the one-second limit, and is rewritten to the current wall time.
    EXPECT_DOUBLE_EQ(h.s().tab(b.id)->lastActiveTime, h.clock().wallNow());
    double before = h.s().tab(b.id)->lastActiveTime;
    h.advance(5);
    h.s().setOmniboxText("typed");
    h.s().selectTab(b.id);  // already active: time kept, field reset
    EXPECT_DOUBLE_EQ(h.s().tab(b.id)->lastActiveTime, before);
    EXPECT_EQ(h.s().omniboxText.get(), "b.example");
    // An unknown id leaves the selection alone.
    h.s().selectTab("missing");
    EXPECT_EQ(h.activeID(), b.id);
}

TEST(BrowserSessionTabs, UpdateTabWritesOnlyRealChangesAndSavesOnlyForAddressOrTitle) {
    SessionHarness h(true);
    auto id = h.s().createTab("https://a.example/", false, true).id;
    h.advance(2);  // let the start-up saves run
    int writes = 0;
    ScopedConnection c = h.s().tabs.observe([&](const auto&) { ++writes; });
    size_t pending = h.clock().pendingCount();
    // The flag is already false, so the tab comes out equal to the old one and observers hear
    // nothing.
    h.s().updateTab(id, [](BrowserTab& t) { t.canGoBack = false; });
    EXPECT_EQ(writes, 0);
    h.s().updateTab(id, [](BrowserTab& t) { t.isLoading = true; });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(h.clock().pendingCount(), pending);  // no save for a loading flag
    h.advance(1);
    h.s().updateTab(id, [](BrowserTab& t) { t.url = "https://a.example/next"; });
    // A new address counts as activity, so the time moves along with it.
    EXPECT_DOUBLE_EQ(h.s().tab(id)->lastActiveTime, h.clock().wallNow());
    EXPECT_EQ(h.clock().pendingCount(), pending + 1);
    h.s().updateTab("missing", [](BrowserTab& t) { t.title = "x"; });
    // The two writes are the loading flag and the address; the unknown id adds none.
    EXPECT_EQ(writes, 2);
}

TEST(BrowserSessionTabs, AddressFieldFollowsThePageOnlyWhenNotBeingEdited) {
    SessionHarness h;
    auto id = h.s().createTab("https://a.example/", false, true).id;
    h.s().setOmniboxFocused(true);
    h.s().setOmniboxText("half-typed");
    // The page lands on another address while the field is being edited. The tab takes it over,
    // the field does not.
    h.viewOf(id)->finishLoad("https://a.example/landing", "Landing");
    EXPECT_EQ(h.s().omniboxText.get(), "half-typed");
    h.s().updateTab(id, [](BrowserTab& t) { t.title = "Other"; });
    EXPECT_EQ(h.s().omniboxText.get(), "half-typed");
    // Leaving the field drops the typing for the page it is on.
    h.s().setOmniboxFocused(false);
    EXPECT_EQ(h.s().omniboxText.get(), "a.example/landing");
    h.viewOf(id)->finishLoad("https://a.example/second", "Second");
    EXPECT_EQ(h.s().omniboxText.get(), "a.example/second");
}

TEST(BrowserSessionTabs, BurstOfTitleChangesGivesOneDebouncedSave) {
    SessionHarness h(true);
    auto id = h.s().createTab("https://a.example/", false, true).id;
    h.advance(1);
    auto session = h.stateStore.sessionURL().value();
    h.stateStore.drain();
    // The file from the earlier save is removed, so finding one later proves that a new save took
    // place.
    std::filesystem::remove(session);
    for (int i = 0; i < 10; ++i) {
        h.s().updateTab(id, [i](BrowserTab& t) { t.title = "Title " + std::to_string(i); });
        h.advance(0.02);
    }
    // The loop ends at 0.20 s and this reaches 0.97 s, just short of 0.98 s, which is 0.8 s after
    // the last change. The next 0.02 s go past it, to 0.99 s.
    h.advance(0.77);  // last change at 0.18 s: not yet 0.8 s later
    h.stateStore.drain();
    EXPECT_FALSE(std::filesystem::exists(session));
    h.advance(0.02);
    h.stateStore.drain();
    ASSERT_TRUE(std::filesystem::exists(session));
    auto saved = h.stateStore.loadTabSession().value();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].title, "Title 9");
    EXPECT_TRUE(saved[1].isActive);
    auto mtime = std::filesystem::last_write_time(session);
    h.advance(5);
    h.stateStore.drain();
    // An unchanged write time after 5 more seconds shows that no second save followed.
    EXPECT_EQ(std::filesystem::last_write_time(session), mtime);  // exactly one write
}

TEST(BrowserSessionTabs, PublishedControllerIsNeverOneThatWasTornDown) {
    // A window redraws from every announcement of a close; the controller it is handed must still
    // be the session's own, never the one being destroyed (closing the last live tab crashed so).
    SessionHarness h;
    auto only = h.activeID();
    auto page = h.s().createTab("https://page.example/", false, true).id;
    // The start page goes first, so that closing the remaining tab takes the last live controller
    // with it.
    h.s().closeTab(only);
    ASSERT_NE(h.s().activeController.get(), nullptr);
    int checks = 0;
    auto verify = [&] {
        ++checks;
        TabController* shown = h.s().activeController.get();
        // Announcing no controller at all is fine; announcing one the session no longer owns is
        // not.
        if (!shown) return;
        bool owned = false;
        // The pointer is only compared and never followed, so a controller already destroyed gives
        // a failed check and not a crash.
        for (const auto& t : h.s().tabs.get()) owned = owned || h.s().controller(t.id) == shown;
        EXPECT_TRUE(owned) << "announcement " << checks;
    };
    ScopedConnection a = h.s().tabs.observe([&](const auto&) { verify(); });
    ScopedConnection b = h.s().activeTabID.observe([&](const auto&) { verify(); });
    ScopedConnection c = h.s().activeController.observe([&](const auto&) { verify(); });
    h.s().closeTab(page);
    // Without any announcements the checks above would pass without having tested anything.
    EXPECT_GE(checks, 2);
    EXPECT_EQ(h.s().tabs.get().size(), 1u);
    EXPECT_EQ(h.s().activeController.get(), nullptr);
}

TEST(BrowserSessionTabs, ChangesThatKeepComingAreStillSavedWithinASecond) {
    SessionHarness h(true);
    auto id = h.s().createTab("https://a.example/", false, true).id;
    h.advance(2);
    auto session = h.stateStore.sessionURL().value();
    h.stateStore.drain();
    std::filesystem::remove(session);
    // A change every 0.5 s, each pushing the 0.8 s delay further: the first is on disk after 1 s.
    for (int i = 0; i < 3; ++i) {
        h.s().updateTab(id, [i](BrowserTab& t) { t.title = "Title " + std::to_string(i); });
        h.advance(0.5);
    }
    h.stateStore.drain();
    ASSERT_TRUE(std::filesystem::exists(session));
    // The save at 1 s runs before the third change is made, so it holds "Title 1". Index 0 is the
    // start page.
    EXPECT_EQ(h.stateStore.loadTabSession().value().at(1).title, "Title 1");
}
