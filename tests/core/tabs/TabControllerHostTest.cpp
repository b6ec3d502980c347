// The tab controller against a fake owner: what reaches the owner, and what stays in the tab.
#include "fakes/FakeTabHost.h"
#include "fakes/FakeWebPopupWindows.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"

#include "core/tabs/TabController.h"
#include "core/tabs/WebPopupWindowManager.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

class TabOnFakeHost : public ::testing::Test {
public:
    void SetUp() override { WebPopupWindowManager::shared().configure(&factory, &windows); }
    void TearDown() override {
        if (tab) tab->destroy();
        WebPopupWindowManager::shared().closeAllPopups();
        WebPopupWindowManager::shared().configure(nullptr, nullptr);
        clock.scheduler.runPending();
    }
    void open(bool isPrivate = false) {
        BrowserTab record;
        record.id = "tab-1";
        record.url = "https://start.example/";
        record.isPrivate = isPrivate;
        host.records[record.id] = record;
        tab = TabController::make("tab-1", &host, record.url, isPrivate, std::nullopt, factory);
    }
    fakes::FakeWebView* page() { return factory.last(); }
    BrowserTab record() { return *host.tab("tab-1"); }

    fakes::ScopedManualScheduler clock;
    fakes::FakeTabHost host{clock.scheduler};
    fakes::FakeWebViewFactory factory;
    fakes::FakeWebPopupWindows windows;
    std::shared_ptr<TabController> tab;
};

}  // namespace

TEST_F(TabOnFakeHost, AFinishedLoadUpdatesTheRecordAndIsAVisitOnlyOutsidePrivateTabs) {
    for (bool isPrivate : {false, true}) {
        SCOPED_TRACE(isPrivate ? "private" : "ordinary");
        host.visits.clear();
        if (tab) tab->destroy();
        open(isPrivate);
        page()->finishLoad("https://news.example/a", "新闻");
        EXPECT_EQ(record().url, "https://news.example/a");
        EXPECT_EQ(record().title, "新闻");
        EXPECT_FALSE(record().isLoading);
        EXPECT_EQ(host.visits.size(), isPrivate ? 0u : 1u);
    }
}

TEST_F(TabOnFakeHost, APageThatClosesItselfAsksTheOwnerToCloseItsTab) {
    open();
    page()->delegate->webViewDidClose();
    ASSERT_EQ(host.closed.size(), 1u);
    EXPECT_EQ(host.closed[0], "tab-1");
}

TEST_F(TabOnFakeHost, ANewWindowFromThePageBecomesATabOpenedByIt) {
    open();
    page()->currentURL = "https://start.example/";
    auto* created = static_cast<fakes::FakeWebView*>(page()->playCreateWebView("/next"));
    ASSERT_NE(created, nullptr);
    created->playReadyToShow();
    clock.scheduler.runPending();
    ASSERT_EQ(host.openedFromPages.size(), 1u);
    EXPECT_EQ(host.openedFromPages[0].first, "tab-1");
    EXPECT_EQ(host.openedFromPages[0].second, "https://start.example/next");
}

TEST_F(TabOnFakeHost, AControllerWithoutAnOwnerStillLoads) {
    open();
    tab->detachFromSession();
    page()->finishLoad("https://news.example/b", "B");
    EXPECT_EQ(record().url, "https://start.example/");  // nobody hears of it, and nothing breaks
    EXPECT_TRUE(host.visits.empty());
}
