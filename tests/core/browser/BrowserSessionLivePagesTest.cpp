/*
 * Drives a BrowserSession through a SessionHarness to pin down which tabs keep a live web view,
 * which are put to sleep, and what is stored when that happens. Tabs are created and marked loaded
 * by hand, the harness clock is advanced so that delayed work runs, and the session's controllers
 * and tab flags are then compared with the factory's count of live views. The order matters: a
 * page gets its engine state before another tab or a pressure event sends it to sleep, because
 * that state is what a woken view is given back.
 */
#include "BrowserSessionTestSupport.h"

#include "core/foundation/Time.h"
#include "core/memory/MemoryBudgetPolicy.h"
#include "fakes/FakeMemoryPressureSource.h"

#include <gtest/gtest.h>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {
// A page that loaded and can hand out its engine state.
void loadPage(SessionHarness& h, const std::string& id, const std::string& url, const std::string& title) {
    auto* v = h.viewOf(id);
    // A fatal assertion leaves only this helper, not the test that called it, so the test carries
    // on and fails again at its own checks.
    ASSERT_NE(v, nullptr);
    // These two bytes are what a woken view must later report as its restoredState. They are set
    // before the load is reported, so they are in place from the first moment the page counts as
    // loaded.
    v->state = std::vector<uint8_t>{0xAA, 0xBB};
    v->finishLoad(url, title);
}
// Answers the newest pending script of a view (the scroll reading) with a number.
void answerScroll(fakes::FakeWebView* v, double y) {
    ASSERT_FALSE(v->pendingScripts.empty());
    // The callback is moved out and its entry removed before it runs. Answering ends the capture
    // and the controller is gone right afterwards, so the view must not be touched once done has
    // been called.
    auto done = std::move(v->pendingScripts.back());
    v->pendingScripts.pop_back();
    JavaScriptResult r;
    r.ok = true;
    r.value = y;
    done(r);
}
}  // namespace

TEST(BrowserSessionLivePages, BudgetKeepsTheMostRecentPagesAliveAndNeverSleepsPrivateTabs) {
    SessionHarness h;
    h.settings.tabHibernationEnabled = true;
    // There is room for two pages, so of four opened in turn t2 and t3 stay live while t0 and t1
    // sleep.
    h.settings.liveWebViewBudget = 2;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(h.s().createTab("https://t" + std::to_string(i) + ".example/", false, true).id);
        loadPage(h, ids.back(), "https://t" + std::to_string(i) + ".example/", "T" + std::to_string(i));
        h.advance(2);  // hibernation captures give up on the scroll offset after 0.25 s
    }
    EXPECT_EQ(h.factory.liveCount(), 2);
    EXPECT_EQ(h.s().activeLiveControllersCount.get(), 2);
    EXPECT_NE(h.s().controller(ids[3]), nullptr);
    EXPECT_NE(h.s().controller(ids[2]), nullptr);
    EXPECT_TRUE(h.s().tab(ids[0])->isHibernated);
    EXPECT_TRUE(h.s().tab(ids[1])->isHibernated);

    auto priv = h.s().createTab("https://private.example/", true, true).id;
    loadPage(h, priv, "https://private.example/", "P");
    // The private tab is now in the background, where an ordinary tab could be chosen for sleep.
    h.s().selectTab(ids[3]);
    h.advance(2);
    EXPECT_NE(h.s().controller(priv), nullptr);  // its page lives only in its web view
    EXPECT_FALSE(h.s().tab(priv)->isHibernated);
    // ...but it holds one of the two live pages, even when ordinary pages were active more recently.
    h.s().selectTab(ids[2]);
    h.advance(2);
    // The private page holds one place and the active tab the other. Switching from t2 to t3
    // therefore has to put t2 to sleep, although it was used more recently than the private page.
    h.s().selectTab(ids[3]);
    h.advance(2);
    EXPECT_NE(h.s().controller(priv), nullptr);
    EXPECT_EQ(h.s().controller(ids[2]), nullptr);
    EXPECT_EQ(h.factory.liveCount(), 2);
    EXPECT_EQ(h.s().activeLiveControllersCount.get(), 2);
}

TEST(BrowserSessionLivePages, SleepWaitsAQuarterSecondForTheScrollOffsetAndKeepsLastActiveTime) {
    SessionHarness h;
    h.settings.tabHibernationEnabled = true;
    h.settings.liveWebViewBudget = 1;
    auto a = h.s().createTab("https://a.example/", false, true).id;
    loadPage(h, a, "https://a.example/", "A");
    // Noted before the clock moves on by 5 s, so a time rewritten while going to sleep would
    // differ from it.
    double activeAt = h.s().tab(a)->lastActiveTime;
    auto* viewA = h.viewOf(a);
    h.advance(5);
    auto b = h.s().createTab("https://b.example/", false, true).id;  // a goes to sleep
    // The flag turns true as soon as sleep begins, while the controller stays until the scroll
    // reading is answered or given up. A set flag therefore does not mean that the view is already
    // gone.
    EXPECT_TRUE(h.s().tab(a)->isHibernated);
    EXPECT_NE(h.s().controller(a), nullptr);  // capturing
    answerScroll(viewA, 420);
    EXPECT_EQ(h.s().controller(a), nullptr);
    auto snap = h.stateStore.snapshot(a);
    ASSERT_TRUE(snap);
    EXPECT_DOUBLE_EQ(snap->scrollPositionY, 420);
    EXPECT_DOUBLE_EQ(h.s().tab(a)->scrollPositionY, 420);
    EXPECT_DOUBLE_EQ(h.s().tab(a)->lastActiveTime, activeAt);  // sleeping is not activity

    // A page that never answers: the capture completes after 0.25 s with the last known offset.
    loadPage(h, b, "https://b.example/", "B");
    auto* viewB = h.viewOf(b);
    h.s().selectTab(a);  // wakes a from its snapshot, b goes to sleep
    // The bytes given to the first view turn up in a newly built one, so they must have travelled
    // through the snapshot.
    EXPECT_EQ(h.viewOf(a)->restoredState, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_NE(h.s().controller(b), nullptr);
    // The two steps bracket the limit: after 0.2 s the capture is still waiting, after 0.3 s it
    // has passed 0.25 s and ended.
    h.advance(0.2);
    EXPECT_NE(h.s().controller(b), nullptr);
    h.advance(0.1);
    EXPECT_EQ(h.s().controller(b), nullptr);
    ASSERT_TRUE(h.stateStore.snapshot(b));
    (void)viewB;
}

TEST(BrowserSessionLivePages, TerminationWritesSnapshotsThenTheSessionWithoutPrivateTabs) {
    SessionHarness h(true);
    auto a = h.s().createTab("https://a.example/", false, true).id;
    loadPage(h, a, "https://a.example/", "A");
    auto p = h.s().createTab("https://p.example/", true, true).id;
    loadPage(h, p, "https://p.example/", "P");
    // The private tab was in front until here. Selecting a makes it the one that has to be saved
    // as active.
    h.s().selectTab(a);
    h.s().captureSessionForTermination(true);
    // The store's queued work is finished first, otherwise the file checks below could run before
    // the files are written.
    h.stateStore.drain();
    auto root = h.dir / "TabState";
    EXPECT_TRUE(std::filesystem::exists(root / (a + ".snapshot")));
    EXPECT_FALSE(std::filesystem::exists(root / (p + ".snapshot")));
    auto saved = h.stateStore.loadTabSession().value();
    ASSERT_EQ(saved.size(), 2u);  // the start page and a
    EXPECT_EQ(saved[1].id, a);
    EXPECT_TRUE(saved[1].isActive);
    // The stored time counts from another starting point than the tab's own, so it is converted
    // before the two are compared.
    EXPECT_DOUBLE_EQ(timeutil::referenceDateToSince1970(saved[1].lastActiveTime), h.s().tab(a)->lastActiveTime);
}

TEST(BrowserSessionLivePages, LaunchRestoreBringsWebTabsBackAsleepAndRepairsBlankOnes) {
    SessionHarness h(true, false, true);
    // Each row is a case of its own: a plain http site, a blank tab whose title is in the history,
    // a blank tab with the start page's title, and a local http server that must keep its scheme.
    std::vector<PersistedTabState> lines = {
        {"A", "http://public.example/", "Public", false, 100},
        {"B", "about:blank", "Known Title", true, 200},
        {"C", "about:blank", "新标签页", false, 300},
        {"D", "http://localhost:8080/", "", false, 400},
    };
    h.stateStore.saveTabSession(lines, true);
    HistoryEntry known;
    known.id = "h";
    known.url = "https://known.example/";
    // This differs from B's title in letter case and outer spaces, so finding B's address through
    // it requires a match that ignores both.
    known.title = "  known title ";
    h.library.saveHistory({known});
    h.library.flushSynchronously();
    // Tabs and history have to be stored before this call, because the session restores them while
    // it is being built.
    h.build(true);
    const auto& tabs = h.s().tabs.get();
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0].url, "https://public.example/");  // upgraded whatever the setting
    EXPECT_TRUE(tabs[0].isHibernated);
    EXPECT_EQ(tabs[1].url, "https://known.example/");
    EXPECT_EQ(tabs[2].url, "ostrel://home");
    // The start page needs no web view, so there is nothing to put to sleep.
    EXPECT_FALSE(tabs[2].isHibernated);
    EXPECT_EQ(tabs[3].url, "http://localhost:8080/");
    EXPECT_EQ(h.activeID(), "B");
    EXPECT_EQ(h.factory.liveCount(), 1);  // only the active tab
}

TEST(BrowserSessionLivePages, ManyAddressesAtOnceStayUnderTheLivePageCeiling) {
    SessionHarness h;  // hibernation off, as by default
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i) urls.push_back("https://many" + std::to_string(i) + ".example/");
    h.s().openExternalURLs(urls);
    ASSERT_EQ(h.s().tabs.get().size(), 40u);  // the first took the start page
    EXPECT_LE(h.factory.liveCount(), MemoryBudgetPolicy::maxLivePages);
    EXPECT_EQ(h.s().activeTab()->url, "https://many0.example/");
    int asleep = 0;
    for (const auto& t : h.s().tabs.get()) asleep += t.isHibernated ? 1 : 0;
    // All 40 tabs hold web addresses, so one without a live view must be marked asleep. Counting
    // from both sides catches a tab that lost its page without getting the flag.
    EXPECT_EQ(asleep, 40 - h.factory.liveCount());

    // A sleeping one loads its address once it is selected.
    auto last = h.s().tabs.get().back();
    // The tab was copied out of the list, so this flag keeps its old value after the selection
    // below; the id is what finds the current tab.
    ASSERT_TRUE(last.isHibernated);
    h.s().selectTab(last.id);
    ASSERT_NE(h.viewOf(last.id), nullptr);
    EXPECT_EQ(h.viewOf(last.id)->loads.back().url, "https://many39.example/");
    h.advance(2);
    EXPECT_LE(h.factory.liveCount(), MemoryBudgetPolicy::maxLivePages);

    // Tabs opened one by one, each selected, are held to the same ceiling.
    for (int i = 0; i < 20; ++i) {
        h.s().createTab("https://one" + std::to_string(i) + ".example/", false, true);
        // Half a second is longer than the 0.25 s wait for a scroll offset, so a capture begun by
        // one opening is over before the next.
        h.advance(0.5);
    }
    EXPECT_LE(h.factory.liveCount(), MemoryBudgetPolicy::maxLivePages);
}

TEST(BrowserSessionLivePages, CriticalPressureSleepsBackgroundTabsWithHibernationOff) {
    SessionHarness h;
    auto source = std::make_unique<fakes::FakeMemoryPressureSource>();
    auto control = source->control();
    // The control handle had to be taken earlier, since the move leaves source empty.
    ASSERT_TRUE(h.monitor.attach(std::move(source)));
    auto a = h.s().createTab("https://a.example/", false, true).id;
    loadPage(h, a, "https://a.example/", "A");
    auto p = h.s().createTab("https://p.example/", true, true).id;
    loadPage(h, p, "https://p.example/", "P");
    auto b = h.s().createTab("https://b.example/", false, true).id;
    loadPage(h, b, "https://b.example/", "B");
    EXPECT_EQ(h.factory.liveCount(), 3);

    MemoryPressureEvents critical;
    critical.critical = true;
    control->notify(critical);
    // The page never answers the scroll question, so the clock has to pass the quarter second
    // before its controller goes.
    h.advance(1);
    EXPECT_EQ(h.s().controller(a), nullptr);
    EXPECT_TRUE(h.s().tab(a)->isHibernated);
    EXPECT_NE(h.s().controller(b), nullptr);  // the active tab
    EXPECT_NE(h.s().controller(p), nullptr);  // a private page never sleeps
    EXPECT_EQ(h.factory.liveCount(), 2);
}
