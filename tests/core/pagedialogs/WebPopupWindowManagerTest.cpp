// Sign-in popup windows: size, configuration, title and loading bar, nested windows, and their end.
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "fakes/FakePageDialogPresenter.h"
#include "fakes/FakeWebPopupWindows.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"
#include "platform/WebDownload.h"

#include <gtest/gtest.h>

using namespace ostrel;
using fakes::FakeWebView;

namespace {

// Declaration order matters: the manager receives pointers to the two factories, so they are built
// before it and outlive it, and the clock outlives everything that may post to it.
struct PopupWorld {
    // The cast holds because the views used here all come from the fake factory.
    FakeWebView& view(WebView& v) { return static_cast<FakeWebView&>(v); }
    // Bounds-checked, so asking for a popup that was never opened throws instead of reading past
    // the end. The reference is good until that popup's view is destroyed.
    FakeWebView& popupView(size_t i) { return view(manager.activeControllers().at(i)->webView()); }
    void settle() { clock.scheduler.runPending(); }

    fakes::ScopedManualScheduler clock;
    fakes::FakeWebViewFactory views;
    fakes::FakeWebPopupWindows windows;
    WebPopupWindowManager manager{&views, &windows};
    std::unique_ptr<WebView> opener = views.makeWebView({});
};

// Stands in for a download and counts cancellations, so a test can tell one cancel from none or
// two.
class CountingDownload : public WebDownload {
public:
    std::string originalRequestURL() const override { return "https://id.example/file.bin"; }
    void setEvents(Events) override {}
    void cancel() override { ++cancelled; }
    int cancelled = 0;
};

}  // namespace

// Width is held to 380 through 1200 and height to 400 through 1000, each on its own: 100 by 2000
// becomes 380 by 1000. A missing side takes its default from 520 by 640, and 600.4 becomes 600.
TEST(WebPopupWindowManager, PopupSizeIsTheAskedOneWithinTheAllowedRange) {
    using Size = WebPopupWindowManager::Size;
    struct Case {
        WindowFeatures features;
        Size expected;
    };
    const std::vector<Case> cases = {
        {{}, {520, 640}},
        {{.width = 100, .height = 2000}, {380, 1000}},
        {{.width = 1300, .height = 300}, {1200, 400}},
        {{.width = 600.4}, {600, 640}},
        {{.height = 700}, {520, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(WebPopupWindowManager::popupSize(c.features), c.expected);

    // Only both coordinates together detach a popup; x alone does not. Without a parent, the
    // second argument, there is nothing to attach to.
    EXPECT_FALSE(WebPopupWindowManager::attachesToParent({.x = 10, .y = 20}, true));
    EXPECT_TRUE(WebPopupWindowManager::attachesToParent({.x = 10}, true));
    EXPECT_TRUE(WebPopupWindowManager::attachesToParent({}, true));
    EXPECT_FALSE(WebPopupWindowManager::attachesToParent({}, false));
}

TEST(WebPopupWindowManager, BrowserOpenedPopupHasAFreshPersistentConfigurationAndLoadsTheAddress) {
    PopupWorld w;
    WebViewConfiguration privateConfiguration;
    // The asking tab is private on purpose, so that any setting inherited from it would show up in
    // the popup's configuration below.
    privateConfiguration.usesNonPersistentDataStore = true;
    auto privateTab = w.views.makeWebView(privateConfiguration);
    auto* controller = w.manager.openPopup("https://accounts.example/login", privateTab.get());
    ASSERT_NE(controller, nullptr);
    auto& v = w.view(controller->webView());
    EXPECT_EQ(v.configuration.relatedTo, nullptr);
    EXPECT_EQ(v.configuration.dataStore, nullptr);
    EXPECT_FALSE(v.configuration.usesNonPersistentDataStore);
    EXPECT_EQ(v.dataStore, w.views.persistentStore);  // also when a private tab asked
    EXPECT_EQ(v.configuration.applicationNameForUserAgent, "Version/18.3 Safari/605.1.15");
    EXPECT_TRUE(v.userScripts.empty());
    EXPECT_TRUE(v.channels.empty());
    ASSERT_EQ(v.loads.size(), 1u);
    EXPECT_EQ(v.loads[0].url, "https://accounts.example/login");
    EXPECT_EQ(v.loads[0].cachePolicy, RequestCachePolicy::useProtocolCachePolicy);

    auto window = w.windows.last();
    EXPECT_EQ(window->parent, privateTab.get());
    EXPECT_TRUE(window->shown);
    EXPECT_EQ(window->width, 520);
    EXPECT_EQ(window->height, 640);
    EXPECT_TRUE(window->attached);
    EXPECT_EQ(window->title, "登录");
    // The bar already holds its minimum while still hidden, ready for the first navigation.
    EXPECT_DOUBLE_EQ(window->progress, 0.05);
    EXPECT_FALSE(window->progressVisible);
    EXPECT_EQ(v.delegate, controller);

    w.manager.openPopup("https://accounts.example/login", nullptr);
    EXPECT_FALSE(w.windows.last()->attached);
    EXPECT_EQ(w.manager.activeControllers().size(), 2u);

    // A manager without factories has nothing to build with, so both ways of opening report null,
    // which callers must check.
    WebPopupWindowManager unconfigured;
    EXPECT_EQ(unconfigured.openPopup("https://accounts.example/login", nullptr), nullptr);
    EXPECT_EQ(unconfigured.presentPopup(*w.opener, std::nullopt, nullptr, {}), nullptr);
}

TEST(WebPopupWindowManager, TitleAndLoadingBarFollowThePageOnALaterTurn) {
    PopupWorld w;
    w.manager.openPopup("https://id.example/login", nullptr);
    auto& v = w.popupView(0);
    auto window = w.windows.last();

    v.currentURL = "https://id.example/login";
    v.currentTitle = "Sign in";
    // The callback merely schedules the title update: the old title is still there right after it,
    // and the new one appears once the pending task has run.
    v.delegate->webViewTitleChanged(v.currentTitle);
    EXPECT_EQ(window->title, "登录");
    w.settle();
    EXPECT_EQ(window->title, "Sign in");

    v.delegate->webViewDidStartProvisionalNavigation();
    // One percent is raised to the floor of five, while the later 0.6 passes unchanged.
    v.progress = 0.01;
    v.delegate->webViewEstimatedProgressChanged(0.01);
    w.settle();
    EXPECT_TRUE(window->progressVisible);
    EXPECT_DOUBLE_EQ(window->progress, 0.05);  // the bar never looks empty
    v.progress = 0.6;
    v.delegate->webViewEstimatedProgressChanged(0.6);
    w.settle();
    EXPECT_DOUBLE_EQ(window->progress, 0.6);

    v.currentTitle = "";
    v.delegate->webViewDidFinishNavigation();
    // Checked before settling, so finishing a navigation must refresh the title within the call;
    // the bar is checked only after the queue has run.
    EXPECT_EQ(window->title, "id.example");  // an empty title shows the host
    w.settle();
    EXPECT_FALSE(window->progressVisible);

    // With no title and an address that has no host, the title falls through to the generic text.
    v.currentURL = "about:blank";
    v.currentTitle.reset();
    v.delegate->webViewDidFailNavigation({}, true);
    w.settle();
    EXPECT_EQ(window->title, "第三方登录");
    EXPECT_FALSE(window->progressVisible);

    EXPECT_EQ(WebPopupWindowController::titleFor(std::nullopt, std::nullopt), "第三方登录");
    EXPECT_EQ(WebPopupWindowController::titleFor(std::string("T"), std::string("https://a.example/")), "T");
}

TEST(WebPopupWindowManager, PageClosingItsWindowEndsThePopupOnce) {
    PopupWorld w;
    w.manager.openPopup("https://id.example/login", nullptr);
    auto& v = w.popupView(0);
    auto window = w.windows.last();
    // Taken while the popup's view is alive, so the final count can show that exactly this one
    // view was freed.
    int viewsBefore = w.views.liveCount();

    // The page's own view makes this call, so destroying the view inside it would pull it from
    // under its caller. The popup leaves the active list and its window closes at once, but the
    // objects last until a later turn, which is why v can still be read below.
    v.delegate->webViewDidClose();
    EXPECT_EQ(window->closeCount, 1);
    EXPECT_TRUE(window->detached);
    EXPECT_TRUE(w.manager.activeControllers().empty());
    EXPECT_EQ(v.delegate, nullptr);
    EXPECT_GE(v.stopCount, 1);
    // The popup is already out of the list but not yet destroyed; closing everything now must not
    // close its window a second time.
    w.manager.closeAllPopups();  // terminating afterwards does nothing more to it
    EXPECT_EQ(window->closeCount, 1);
    EXPECT_FALSE(window->destroyed);
    w.settle();
    EXPECT_TRUE(window->destroyed);
    EXPECT_EQ(w.views.liveCount(), viewsBefore - 1);
}

TEST(WebPopupWindowManager, UserClosingTheWindowEndsThePopup) {
    PopupWorld w;
    w.manager.openPopup("https://id.example/a", nullptr);
    w.manager.openPopup("https://id.example/b", nullptr);
    auto first = w.windows.windows[0];
    auto* secondController = w.manager.activeControllers()[1].get();
    first->userClosed();
    ASSERT_EQ(w.manager.activeControllers().size(), 1u);
    EXPECT_EQ(w.manager.activeControllers()[0].get(), secondController);
    EXPECT_EQ(first->closeCount, 0);  // the user closed it already
    // A repeated close notice must find nothing to remove; the other popup stays.
    first->userClosed();
    w.settle();
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(w.manager.activeControllers().size(), 1u);
}

TEST(WebPopupWindowManager, TerminationClosesEveryPopup) {
    PopupWorld w;
    w.manager.openPopup("https://id.example/a", nullptr);
    w.manager.openPopup("https://id.example/b", nullptr);
    w.manager.closeAllPopups();
    EXPECT_TRUE(w.manager.activeControllers().empty());
    for (const auto& window : w.windows.windows) {
        EXPECT_EQ(window->closeCount, 1);
        // No settle comes first: this path destroys the windows before returning, unlike a page
        // closing itself.
        EXPECT_TRUE(window->destroyed);
    }
}

TEST(WebPopupWindowManager, NewWindowsInsideAPopupOpenFurtherPopupsOrReplaceItsPage) {
    PopupWorld w;
    w.manager.openPopup("https://id.example/login", w.opener.get());
    auto& popup = w.popupView(0);

    // An ordinary address without features replaces the popup's own page; no tab, no window.
    auto* plain = static_cast<FakeWebView*>(popup.playCreateWebView("https://plain.example/next"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->configuration.relatedTo, &popup);
    plain->playReadyToShow({});
    EXPECT_EQ(w.manager.activeControllers().size(), 1u);
    // The first load was the sign-in page itself, so the second entry is the replacement.
    ASSERT_EQ(popup.loads.size(), 2u);
    EXPECT_EQ(popup.loads[1].url, "https://plain.example/next");
    EXPECT_FALSE(w.windows.last()->shown);

    // about:blank without features: nothing.
    static_cast<FakeWebView*>(popup.playCreateWebView("about:blank"))->playReadyToShow({});
    EXPECT_EQ(popup.loads.size(), 2u);

    // A sign-in address opens a further popup over this one.
    auto* nested = static_cast<FakeWebView*>(popup.playCreateWebView("https://id.example/oauth/authorize"));
    nested->playReadyToShow({});
    ASSERT_EQ(w.manager.activeControllers().size(), 2u);
    EXPECT_EQ(w.windows.last()->parent, &popup);
    EXPECT_TRUE(w.windows.last()->attached);

    // A size opens one too; with both x and y it stands on its own.
    auto* placed = static_cast<FakeWebView*>(popup.playCreateWebView(""));
    // The size goes through the same limits as any popup's, so 100 by 2000 ends up as 380 by 1000.
    placed->playReadyToShow({.x = 40, .y = 50, .width = 100, .height = 2000});
    ASSERT_EQ(w.manager.activeControllers().size(), 3u);
    EXPECT_EQ(w.windows.last()->width, 380);
    EXPECT_EQ(w.windows.last()->height, 1000);
    EXPECT_FALSE(w.windows.last()->attached);
}

TEST(WebPopupWindowManager, AlertsInAPopupStandOverThePopup) {
    PopupWorld w;
    fakes::ScopedFakePageDialogPresenter scoped;
    auto& d = scoped.presenter;
    w.manager.openPopup("about:blank", w.opener.get());
    auto& popup = w.popupView(0);
    // This address has no host, so the dialog below falls back to the generic heading; the confirm
    // that follows shows id.example instead.
    popup.currentURL = "about:blank";

    int alerted = 0;
    ASSERT_TRUE(popup.delegate->webViewRunJavaScriptAlert("Done", std::nullopt, [&] { ++alerted; }));
    ASSERT_EQ(d.alerts.size(), 1u);
    EXPECT_EQ(d.alerts[0].alert, (PageAlert{PageAlert::Kind::alert, "提示", "Done", {"确定"}, {}}));
    // The dialog belongs to the popup's view, not to the opener behind it.
    EXPECT_EQ(d.alerts[0].parent, &popup);
    // An alert has one outcome, so its callback must run even for a negative answer; otherwise the
    // page would stay waiting.
    d.answer(false);
    EXPECT_EQ(alerted, 1);

    popup.currentURL = "https://id.example/";
    // Starts unset so that a callback that never ran cannot pass for a refusal.
    std::optional<bool> confirmed;
    popup.delegate->webViewRunJavaScriptConfirm("Allow?", std::nullopt, [&](bool ok) { confirmed = ok; });
    EXPECT_EQ(d.alerts[1].alert, (PageAlert{PageAlert::Kind::confirm, "id.example", "Allow?", {"确定", "取消"}, {}}));
    d.answer(true);
    EXPECT_EQ(confirmed, true);

    // Prompts and file inputs stay with the engine's own handling in a popup.
    EXPECT_FALSE(popup.delegate->webViewRunJavaScriptPrompt("x", std::nullopt, std::nullopt, [](auto) {}));
    EXPECT_FALSE(popup.delegate->webViewRunOpenPanel({}, [](auto) {}));

    auto download = std::make_shared<CountingDownload>();
    // A download begun inside a popup is refused by cancelling it once.
    popup.delegate->webViewDidBecomeDownload(download, "https://id.example/file.bin");
    EXPECT_EQ(download->cancelled, 1);
}
