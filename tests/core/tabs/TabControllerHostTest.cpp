// The tab controller against a fake owner: what reaches the owner, and what stays in the tab.
#include "fakes/FakeTabHost.h"
#include "fakes/FakeTabServices.h"
#include "fakes/FakeWebPopupWindows.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"

#include "core/foundation/FileIO.h"
#include "core/contentblocking/ContentBlocker.h"
#include "core/tabs/TabController.h"
#include "fakes/FakeContentRuleListStore.h"
#include "core/pagedialogs/WebPopupWindowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace ostrel;

namespace {

// Builds one tab on a fake owner that records what it is told. Tests play engine events on page()
// and then read the owner's lists or the tab's record.
class TabOnFakeHost : public ::testing::Test {
public:
    void SetUp() override {
        // The popup manager has to be in the services before open() creates a tab that may use it.
        popups = std::make_unique<WebPopupWindowManager>(&factory, &windows);
        tabs.services.popups = popups.get();
    }
    // The tab goes before the popup manager, and the scheduler runs last so that tasks queued by
    // either finish while the fakes still exist.
    void TearDown() override {
        if (tab) tab->destroy();
        popups.reset();  // closes its popups
        clock.scheduler.runPending();
    }
    // The record is stored with the owner before the controller is made, so that the controller's
    // updates have an entry to change.
    void open(bool isPrivate = false) {
        BrowserTab record;
        record.id = "tab-1";
        record.url = "https://start.example/";
        record.isPrivate = isPrivate;
        owner->records[record.id] = record;
        tab = TabController::make("tab-1", *owner, record.url, isPrivate, std::nullopt, factory);
    }
    fakes::FakeWebView* page() { return factory.last(); }
    // Dereferences the look-up directly, so it may be called only after open() has stored the
    // record.
    BrowserTab record() { return *owner->tab("tab-1"); }

    fakes::ScopedManualScheduler clock;
    fakes::FakeTabServices tabs{clock.scheduler};
    fakes::FakeTabHost host{clock.scheduler, tabs.services};
    fakes::FakeTabHost* owner = &host;  // the host open() gives the tab
    fakes::FakeWebViewFactory factory;
    fakes::FakeWebPopupWindows windows;
    std::unique_ptr<WebPopupWindowManager> popups;
    std::shared_ptr<TabController> tab;
};

}  // namespace

TEST_F(TabOnFakeHost, AFinishedLoadUpdatesTheRecordAndIsAVisitOnlyOutsidePrivateTabs) {
    for (bool isPrivate : {false, true}) {
        SCOPED_TRACE(isPrivate ? "private" : "ordinary");
        // Both rounds share one host, so the visits of the first must not count in the second.
        host.visits.clear();
        if (tab) tab->destroy();
        open(isPrivate);
        page()->finishLoad("https://news.example/a", "新闻");
        EXPECT_EQ(record().url, "https://news.example/a");
        EXPECT_EQ(record().title, "新闻");
        EXPECT_FALSE(record().isLoading);
        // The record changes in both kinds of tab; only the visit is withheld from a private one.
        EXPECT_EQ(host.visits.size(), isPrivate ? 0u : 1u);
    }
}

TEST_F(TabOnFakeHost, APageThatClosesItselfAsksTheOwnerToCloseItsTab) {
    open();
    // The tab does not remove itself. It passes its id to the owner, which decides what closing
    // means.
    page()->delegate->webViewDidClose();
    ASSERT_EQ(host.closed.size(), 1u);
    EXPECT_EQ(host.closed[0], "tab-1");
}

TEST_F(TabOnFakeHost, ANewWindowFromThePageBecomesATabOpenedByIt) {
    open();
    page()->currentURL = "https://start.example/";
    auto* created = static_cast<fakes::FakeWebView*>(page()->playCreateWebView("/next"));
    ASSERT_NE(created, nullptr);
    // Plays the new view becoming ready and then turns the loop, so that the hand-over to the
    // owner is finished before its list is read.
    created->playReadyToShow();
    clock.scheduler.runPending();
    ASSERT_EQ(host.openedFromPages.size(), 1u);
    EXPECT_EQ(host.openedFromPages[0].first, "tab-1");
    EXPECT_EQ(host.openedFromPages[0].second, "https://start.example/next");
}

TEST_F(TabOnFakeHost, AControllerWithoutAnOwnerStillLoads) {
    open();
    // Cuts the link to the owner while the view and its delegate stay in place, so the load below
    // still reaches the controller.
    tab->detachFromSession();
    page()->finishLoad("https://news.example/b", "B");
    EXPECT_EQ(record().url, "https://start.example/");  // nobody hears of it, and nothing breaks
    EXPECT_TRUE(host.visits.empty());
}

namespace {

// A store whose look-ups are answered only when the test says so.
class StalledRuleListStore : public ContentRuleListStore {
public:
    // Keeps the callback without calling it, so whoever asked goes on waiting until the test
    // answers from pending.
    void lookUp(const std::string&, std::function<void(std::optional<StoredList>)> completion) override {
        pending.push_back(std::move(completion));
    }
    void compile(const std::string&, std::string, const std::string&,
                 std::function<void(std::optional<std::string>)> completion) override {
        // Fails at once, so a late empty look-up answer cannot lead to a compiled list.
        completion(std::nullopt);
    }
    void remove(const std::string&, std::function<void(bool)> completion) override { completion(false); }
    std::vector<std::function<void(std::optional<StoredList>)>> pending;
};

// Adds a second set of services and a second host that know a content blocker, and points owner at
// that host. Tabs opened here therefore have rule lists to wait for.
class TabUnderRuleLists : public TabOnFakeHost {
public:
    void SetUp() override {
        TabOnFakeHost::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal. Each test gets its own directory.
        char tmpl[] = "/tmp/ostrel-rulewait-XXXXXX";
        resources = ::mkdtemp(tmpl);
        fileio::writeFileAtomically(resources / "rules/supplement.json",
                                    R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])", 0644);
        fileio::writeFileAtomically(resources / "rules/easylistchina.json",
                                    R"([{"trigger":{"url-filter":"banner"},"action":{"type":"block"}}])", 0644);
        blocker = std::make_unique<ContentBlocker>(resources);
        ruleTabs = std::make_unique<fakes::FakeTabServices>(clock.scheduler, nullptr, blocker.get());
        ruleHost = std::make_unique<fakes::FakeTabHost>(clock.scheduler, ruleTabs->services);
        // Must happen before open(), which hands the current owner to the new tab.
        owner = ruleHost.get();
    }
    // The tab goes first, then file reads and queued tasks are finished while the blocker still
    // exists. Host, services and blocker follow in that order because each was built on the next,
    // and the directory is removed once no read can need it.
    void TearDown() override {
        TabOnFakeHost::TearDown();
        tab.reset();
        blocker->drainFileReads();
        clock.scheduler.runPending();
        ruleHost.reset();
        ruleTabs.reset();
        blocker.reset();
        std::filesystem::remove_all(resources);
    }
    std::filesystem::path resources;
    std::unique_ptr<ContentBlocker> blocker;
    std::unique_ptr<fakes::FakeTabServices> ruleTabs;
    std::unique_ptr<fakes::FakeTabHost> ruleHost;
};

}  // namespace

TEST_F(TabUnderRuleLists, TheFirstPageWaitsForListsStillCompilingAndLoadsUnderThem) {
    auto store = std::make_shared<fakes::FakeContentRuleListStore>();
    blocker->setRuleListStore(store);
    blocker->prepare(nullptr);
    // Makes sure the tab really opens during preparation; with the lists already in place, the
    // wait would go untested.
    ASSERT_TRUE(blocker->isPreparing());

    open(true);
    EXPECT_TRUE(page()->loads.empty());  // nothing may go out before the lists are in place
    // Preparation moves between scheduler tasks and file reads, so both are driven in turn. The
    // limit of 50 rounds makes a page that never loads fail the check below instead of hanging the
    // test.
    for (int i = 0; i < 50 && page()->loads.empty(); ++i) {
        clock.scheduler.runPending();
        blocker->drainFileReads();
    }
    ASSERT_EQ(page()->loads.size(), 1u);
    EXPECT_EQ(page()->loads[0].url, "https://start.example/");
    // Sorted on a copy, because the order in which the lists were attached is not part of what is
    // checked.
    std::vector<std::string> lists = page()->ruleLists;
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ(lists, (std::vector<std::string>{"easylistchina", "supplement"}));
}

TEST_F(TabUnderRuleLists, ListsThatNeverAnswerHoldThePageOnlyUntilTheDeadline) {
    auto store = std::make_shared<StalledRuleListStore>();
    blocker->setRuleListStore(store);
    blocker->prepare(nullptr);
    open(true);
    // Stops 0.1 short of the deadline; the next step of 0.2 ends 0.1 past it. The load is thus
    // pinned to the deadline from both sides.
    clock.scheduler.advance(Scheduler::Duration(TabController::kRuleListWaitDeadline - 0.1));
    EXPECT_TRUE(page()->loads.empty());
    clock.scheduler.advance(Scheduler::Duration(0.2));
    ASSERT_EQ(page()->loads.size(), 1u);
    // The late answer does not load the page a second time.
    for (auto& answer : store->pending) answer(std::nullopt);
    // The late answers may queue further tasks or reads, so several rounds give a second load
    // every chance to show up before the count is checked.
    for (int i = 0; i < 20; ++i) {
        clock.scheduler.runPending();
        blocker->drainFileReads();
    }
    EXPECT_EQ(page()->loads.size(), 1u);
}
