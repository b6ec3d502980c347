// The tab controller's navigation decisions and failure handling, on a fake web view.
#include "core/browser/BrowserSessionTestSupport.h"
#include "core/common/URLPolicy.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/FileIO.h"
#include "fakes/FakeDownloads.h"

#include <gtest/gtest.h>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {
struct Live {
    explicit Live(bool secure) {
        // Set before the tab exists, so its first load already runs under the setting. That load
        // is https and needs no upgrade either way.
        h.settings.alwaysUseSecureConnections = secure;
        id = h.s().createTab("https://start.example/", false, true).id;
        view = h.viewOf(id);
        view->finishLoad("https://start.example/", "Start");
        controller = h.s().controller(id);
    }
    // Plays the engine asking about a navigation in the tab's own view. It returns only the
    // verdict; a load that the controller starts instead has to be read from view->loads.
    NavigationPolicy decide(const std::string& url, const std::string& method = "GET", bool redirect = false) {
        NavigationAction a;
        a.url = url;
        a.httpMethod = method;
        // The body follows the method: of the calls here, only "POST" carries one, and that is
        // what keeps a request from being upgraded.
        a.hasHTTPBody = method == "POST";
        a.isRedirect = redirect;
        return controller->webViewDecidePolicyForNavigationAction(a);
    }
    SessionHarness h;
    std::string id;
    fakes::FakeWebView* view = nullptr;
    TabController* controller = nullptr;
};
}  // namespace

// An upgrade is two steps: the http navigation is cancelled, then the controller loads the https
// address itself. Both halves are checked, since a cancel without the load would leave the click
// without effect.
TEST(TabControllerNavigation, UpgradesOnlyBodylessRequestsToPublicHostsAndNeverLoops) {
    Live t(true);
    // The tab's first load is already in the list, so the upgrade is counted from here.
    size_t loads = t.view->loads.size();
    EXPECT_EQ(t.decide("http://public.example/a"), NavigationPolicy::cancel);
    ASSERT_EQ(t.view->loads.size(), loads + 1);
    EXPECT_EQ(t.view->loads.back().url, "https://public.example/a");

    EXPECT_EQ(t.decide("http://public.example/form", "POST"), NavigationPolicy::allow);  // a body is never replayed
    // Loopback and private-range addresses are not public hosts, so plain http goes through even
    // with the setting on.
    EXPECT_EQ(t.decide("http://localhost:8080/"), NavigationPolicy::allow);
    EXPECT_EQ(t.decide("http://192.168.1.4/"), NavigationPolicy::allow);

    // The server sends the upgraded request back to http: that host stays on http in this tab.
    EXPECT_EQ(t.decide("http://public.example/a", "GET", true), NavigationPolicy::allow);
    // This one is no redirect, so only the host remembered from the step before lets it through.
    // Without that memory, upgrade and redirect would chase each other for ever.
    EXPECT_EQ(t.decide("http://public.example/b"), NavigationPolicy::allow);
    // The controller's own load keeps to the same exception: the address reaches the view as http,
    // not rewritten.
    t.controller->load("http://public.example/c");
    EXPECT_EQ(t.view->loads.back().url, "http://public.example/c");

    // A second session, so the exception learned above plays no part: the address that was
    // cancelled first is allowed here because the setting is off.
    Live off(false);
    EXPECT_EQ(off.decide("http://public.example/a"), NavigationPolicy::allow);
}

TEST(TabControllerNavigation, NewWindowLinksOpenOrdinarySelectedTabs) {
    Live t(false);
    NavigationAction blank;
    blank.url = "https://other.example/";
    // No target frame means that the link asks for a new window. The controller cancels it in this
    // view and opens the address as a tab.
    blank.hasTargetFrame = false;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(blank), NavigationPolicy::cancel);
    // Three tabs: the one the session already held, the one Live made and the new one.
    EXPECT_EQ(t.h.s().tabs.get().size(), 3u);
    EXPECT_EQ(t.h.s().activeTab()->url, "https://other.example/");
    EXPECT_FALSE(t.h.s().activeTab()->isPrivate);
    EXPECT_EQ(t.h.s().tab(t.id)->url, "https://start.example/");
}

TEST(TabControllerNavigation, APageOpensNoExtensionPageThatIsNotWebAccessibleButTheBrowserDoes) {
    Live t(false);
    auto folder = t.h.dir / "ext";
    // The manifest has to be on disk before installUnpacked reads the folder.
    fileio::writeFileAtomically(folder / "manifest.json", R"({"manifest_version":3,"name":"E","version":"1",
      "action":{"default_popup":"popup.html"},
      "web_accessible_resources":[{"resources":["pub/*"],"matches":["https://start.example/*"]}]})");
    // The extension's id is known only once it is installed, so addresses are built from what the
    // install returns.
    std::string base = "ostrel-extension://" + t.h.extensions.installUnpacked(folder).id + "/";
    // sourceURL names who asks, and the access decision hangs on it. The user gesture is set
    // throughout, which shows that a click does not open what the manifest withholds.
    auto action = [&](const std::string& url, bool newWindow, const std::string& source) {
        NavigationAction a;
        a.url = url;
        a.hasTargetFrame = !newWindow;
        a.isUserGesture = true;
        a.sourceURL = source;
        return a;
    };
    // An ordinary new-window link is also answered with cancel, so the verdict alone can't tell a
    // refusal from a new tab. The tab count does.
    size_t tabs = t.h.s().tabs.get().size();
    for (bool newWindow : {false, true}) {
        // A link, a form or a script of the web page, in this tab or a new one; with or without a Referer.
        EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                      action(base + "popup.html?x", newWindow, "https://start.example/")),
                  NavigationPolicy::cancel);
        // The bare root of the extension is refused like a named page.
        EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                      action(base, newWindow, "https://start.example/")),
                  NavigationPolicy::cancel);
    }
    // Script that opens a window comes in by this second route, which has to refuse as well;
    // nullptr gives the page no window.
    EXPECT_EQ(t.controller->webViewCreateWebView(action(base + "popup.html", true, "https://start.example/")), nullptr);
    EXPECT_EQ(t.h.s().tabs.get().size(), tabs);
    // A redirect is asked for by the address that redirected.
    auto redirect = action(base + "popup.html", false, "https://start.example/r");
    redirect.isRedirect = true;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(redirect), NavigationPolicy::cancel);

    // What the extension makes web-accessible to this page opens, in a new tab too.
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                  action(base + "pub/a.html", false, "https://start.example/")),
              NavigationPolicy::allow);
    // Cancel is the good outcome here: this view stays where it is and the address opens in a tab
    // of its own, which the count below confirms.
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                  action(base + "pub/a.html", true, "https://start.example/")),
              NavigationPolicy::cancel);
    EXPECT_EQ(t.h.s().tabs.get().size(), tabs + 1);
    EXPECT_EQ(t.h.s().activeTab()->url, base + "pub/a.html");

    // The browser's own loads (typed, handed over, options and the like) and the extension's own pages.
    t.controller->load(base + "popup.html?typed");
    // The source still names the web page, but load has just been given this very address, so the
    // navigation counts as the browser's own.
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                  action(base + "popup.html?typed", false, "https://start.example/")),
              NavigationPolicy::allow);
    // The source is now a page of the same extension, which reaches its siblings without any entry
    // in web_accessible_resources.
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(
                  action(base + "other.html", false, base + "popup.html?typed")),
              NavigationPolicy::allow);
    auto back = action(base + "popup.html", false, "https://start.example/");
    // Going back or forward returns to a page that was already open. Apart from this flag the
    // action is like those refused above.
    back.isHistoryNavigation = true;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(back), NavigationPolicy::allow);
}

// Three outcomes are kept apart: a cancellation changes nothing, a failure over a shown page keeps
// that page's address, and a failure with nothing shown keeps the failed address.
TEST(TabControllerNavigation, CancellationIsNoFailureAndAFailureKeepsTheShownPageInTheRecord) {
    Live t(false);
    NavigationError cancelled;
    cancelled.failingURL = "https://elsewhere.example/";
    cancelled.isCancellation = true;
    t.controller->webViewDidFailNavigation(cancelled, true);
    EXPECT_FALSE(t.controller->lastNavigationFailed());
    EXPECT_EQ(t.h.s().tab(t.id)->url, "https://start.example/");

    // A link the page followed fails while the old page is still shown.
    EXPECT_EQ(t.decide("https://broken.example/"), NavigationPolicy::allow);
    NavigationError failed;
    failed.failingURL = "https://broken.example/";
    t.controller->webViewDidFailNavigation(failed, true);
    EXPECT_TRUE(t.controller->lastNavigationFailed());
    // The record goes on naming the page that is visible, while lastTargetURL remembers the
    // address that failed.
    EXPECT_EQ(t.h.s().tab(t.id)->url, "https://start.example/");
    EXPECT_EQ(t.controller->lastTargetURL().value_or(""), "https://broken.example/");
    EXPECT_FALSE(t.h.s().tab(t.id)->isLoading);

    // With nothing shown, the record keeps the failed address so a reload retries it.
    auto fresh = t.h.s().createTab("https://first.example/", false, true).id;
    // No finishLoad is played for this tab, so its view has shown nothing when the failure
    // arrives.
    auto* c = t.h.s().controller(fresh);
    NavigationError firstFailed;
    firstFailed.failingURL = "https://first.example/";
    c->webViewDidFailNavigation(firstFailed, true);
    EXPECT_EQ(t.h.s().tab(fresh)->url, "https://first.example/");
    t.h.s().reloadActiveTab();
    EXPECT_EQ(t.h.viewOf(fresh)->loads.back().url, "https://first.example/");
}

// Progress is measured against the last value let through, not the last one reported. After 0.3,
// the reports 0.31 and 0.32 are dropped as too close; 0.34 passes, being 0.04 above 0.3 although
// only 0.02 above 0.32.
TEST(TabControllerNavigation, ProgressFilterAndBlankPagesNeverReplaceTheAddress) {
    Live t(false);
    std::vector<double> seen;
    // The observer writes to seen and reads t, so the connection is declared after both and ends
    // before they do.
    ScopedConnection watch = t.h.s().tabs.observe([&](const std::vector<BrowserTab>& tabs) {
        for (auto& tab : tabs) {
            if (tab.id == t.id && (seen.empty() || seen.back() != tab.loadingProgress))
                seen.push_back(tab.loadingProgress);
        }
    });
    for (double p : {0.05, 0.3, 0.31, 0.32, 0.34, 1.0}) t.controller->webViewEstimatedProgressChanged(p);
    EXPECT_EQ(seen, (std::vector<double>{0.05, 0.3, 0.34, 1.0}));
    t.controller->webViewURLChanged(std::string("about:blank"));
    t.controller->webViewTitleChanged(std::string(""));
    EXPECT_EQ(t.h.s().tab(t.id)->url, "https://start.example/");
    EXPECT_EQ(t.h.s().tab(t.id)->title, "Start");
}

// A private opener hands on two things: the private flag in the new tab's record and the very same
// data store, not just another non-persistent one.
TEST(TabControllerNavigation, PagesOpenedFromAPrivateTabArePrivateAndShareItsData) {
    SessionHarness h;
    auto priv = h.s().createTab("https://secret.example/", true, true).id;
    auto* openerView = h.viewOf(priv);
    openerView->finishLoad("https://secret.example/", "Secret");
    NavigationAction blank;
    blank.url = "https://next.example/";
    blank.hasTargetFrame = false;
    EXPECT_EQ(h.s().controller(priv)->webViewDecidePolicyForNavigationAction(blank), NavigationPolicy::cancel);
    auto opened = h.s().activeTab().value();
    EXPECT_NE(opened.id, priv);
    EXPECT_TRUE(opened.isPrivate);
    auto* view = h.viewOf(opened.id);
    ASSERT_NE(view, nullptr);
    // The pointers are compared, since two separate private stores would not share cookies.
    EXPECT_EQ(view->dataStore.get(), openerView->dataStore.get());
    EXPECT_FALSE(view->dataStore->isPersistent());
}

TEST(TabControllerNavigation, ASignInPopupThatCannotBeMadeFallsBackToOneTabOnly) {
    Live t(false);
    const std::string signIn = "https://accounts.example/o/auth?client_id=x&UX_MODE=popup";
    const size_t before = t.h.s().tabs.get().size();
    // No popup window can be made here, so the address opens in a tab of its own.
    EXPECT_EQ(t.decide(signIn), NavigationPolicy::cancel);
    ASSERT_EQ(t.h.s().tabs.get().size(), before + 1);
    std::string fallback = t.h.activeID();
    auto* view = t.h.viewOf(fallback);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(view->loads.empty());
    EXPECT_EQ(view->loads.back().url, signIn);

    // The engine asks about that tab's own load:
    // it proceeds there, and no further tab opens.
    NavigationAction own;
    own.url = signIn;
    auto* controller = t.h.s().controller(fallback);
    // The tab is let through for the load it was opened with. Otherwise its own first request
    // would look like a sign-in popup again, and each fallback tab would open the next.
    EXPECT_EQ(controller->webViewDecidePolicyForNavigationAction(own), NavigationPolicy::allow);
    EXPECT_EQ(t.h.s().tabs.get().size(), before + 1);

    // A later navigation the page starts itself is a sign-in request again.
    EXPECT_EQ(controller->webViewDecidePolicyForNavigationAction(own), NavigationPolicy::cancel);
    EXPECT_EQ(t.h.s().tabs.get().size(), before + 2);
}

// The limit counts only downloads that a subframe starts without a user gesture. Within the
// window, the first automaticDownloadLimit of them go through and the next is cancelled.
TEST(TabControllerNavigation, DownloadResponsesAndTheLimitOnFramesThatDownloadByThemselves) {
    Live t(false);
    NavigationResponse page;
    page.isHTTP = true;
    page.mimeType = "text/html";
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(page), NavigationPolicy::allow);

    NavigationResponse frameZip = page;
    frameZip.mimeType = "application/zip";
    frameZip.isForMainFrame = false;
    for (size_t i = 0; i < DownloadPolicy::automaticDownloadLimit; ++i)
        EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(frameZip), NavigationPolicy::download) << i;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(frameZip), NavigationPolicy::cancel);

    // What the person asked for, and the page itself, still download.
    NavigationResponse clicked = frameZip;
    // This copy and the next each change one flag while the limit is used up, so that flag alone
    // earns the download.
    clicked.isUserGesture = true;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(clicked), NavigationPolicy::download);
    NavigationResponse mainFrame = frameZip;
    mainFrame.isForMainFrame = true;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(mainFrame), NavigationPolicy::download);

    // Once a full window has passed, the earlier downloads no longer count and the frame may start
    // again.
    t.h.advance(DownloadPolicy::automaticDownloadWindow);
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationResponse(frameZip), NavigationPolicy::download);

    NavigationAction downloadLink;
    downloadLink.url = "https://start.example/file.zip";
    // An action marked this way becomes a download before any response is seen, so no MIME type is
    // involved.
    downloadLink.shouldPerformDownload = true;
    EXPECT_EQ(t.controller->webViewDecidePolicyForNavigationAction(downloadLink), NavigationPolicy::download);
}

TEST(TabControllerNavigation, ADownloadNeverBecomesTheAddressOfATabThatShowsNothing) {
    Live t(false);
    // A link on a shown page downloads: the page stays, and so does its address.
    t.controller->webViewDidBecomeDownload(std::make_shared<fakes::FakeWebDownload>(),
                                           "https://start.example/file.zip");
    EXPECT_EQ(t.h.s().tab(t.id)->url, "https://start.example/");

    // A tab whose first address downloads shows nothing afterwards; the engine reports the address,
    // then none.
    auto fresh = t.h.s().createTab("https://files.example/setup.zip", false, true).id;
    auto* c = t.h.s().controller(fresh);
    auto* view = t.h.viewOf(fresh);
    // Entry 0 is the tab's own first load. The loop at the end relies on this and looks only at
    // later entries.
    ASSERT_EQ(view->loads.size(), 1u);
    c->webViewURLChanged(std::string("https://files.example/setup.zip"));
    c->webViewURLChanged(std::nullopt);
    // The fake's address is cleared by hand so that the view, too, says it shows nothing.
    view->currentURL.reset();
    c->webViewDidBecomeDownload(std::make_shared<fakes::FakeWebDownload>(), "https://files.example/setup.zip");
    auto tab = t.h.s().tab(fresh);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(URLPolicy::isBlankURL(tab->url)) << tab->url;
    EXPECT_FALSE(tab->isLoading);
    // Unlike after a failure, no target is kept, so a reload has no address to retry.
    EXPECT_FALSE(c->lastTargetURL());
    // Neither a blank page finishing nor a reload brings the download back.
    c->webViewDidFinishNavigation();
    EXPECT_TRUE(URLPolicy::isBlankURL(t.h.s().tab(fresh)->url));
    t.h.s().reloadActiveTab();
    for (size_t i = 1; i < view->loads.size(); ++i) {
        EXPECT_NE(view->loads[i].url, "https://files.example/setup.zip") << i;
    }
}

TEST(TabControllerNavigation, TheRecordCarriesTheConnectionTheEngineReports) {
    Live t(false);
    EXPECT_EQ(t.h.s().tab(t.id)->connectionSecurity, ConnectionSecurity::none);  // an https address is no proof
    // The list ends with none, so a fall back to the weakest state must reach the record as well
    // as a rise.
    for (auto reported :
         {ConnectionSecurity::secure, ConnectionSecurity::certificateErrors, ConnectionSecurity::none}) {
        t.view->playConnectionSecurity(reported);
        EXPECT_EQ(t.h.s().tab(t.id)->connectionSecurity, reported);
    }
}
