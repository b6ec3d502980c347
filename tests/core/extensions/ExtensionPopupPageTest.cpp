// The popup's own web view over fakes: how it is set up and torn down, where it may go, and what of a
// private tab reaches it.
#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionPopupPage.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/FileIO.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace ostrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Stands in for the browser's tabs: a test fills in the tabs and views, and createTab records the
// request instead of opening anything. The view pointers are not owned.
struct PopupTabHost : ExtensionTabHost {
    std::vector<ExtensionTabInfo> tabs;
    std::map<std::string, fakes::FakeWebView*> views;
    std::vector<std::pair<std::string, bool>> created;  // url, selected
    std::vector<ExtensionTabInfo> extensionTabs() const override { return tabs; }
    std::optional<std::string> activeTabID() const override {
        for (const auto& t : tabs)
            if (t.isActive) return t.id;
        return std::nullopt;
    }
    WebView* liveWebView(const std::string& id) const override {
        auto it = views.find(id);
        // A tab can be listed without a view; the caller then gets null.
        return it == views.end() ? nullptr : it->second;
    }
    std::string createTab(const std::string& url, bool isPrivate, bool select) override {
        // A popup is not expected to ask for a private tab, so a request for one fails whichever
        // test is running.
        EXPECT_FALSE(isPrivate);
        created.emplace_back(url, select);
        return "new";
    }
    void selectTab(const std::string&) override {}
    void closeTab(const std::string&) override {}
    void loadInTab(const std::string&, const std::string&) override {}
    void reloadTab(const std::string&) override {}
    void reapplyExtensionScripts(bool) override {}
};

// Gives each test a manager with one unpacked extension installed from a temporary folder. Pages
// are locals of the test body, so they are gone before TearDown destroys the manager they refer
// to.
class ExtensionPopupPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-popup-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
        manager = std::make_unique<ExtensionManager>(dir / "Extensions", dir / "none", &scoped.scheduler);
        manager->tabHost = &host;
        fs::path src = dir / "ext";
        // The content script matches each https page, so when the private tab is left out later,
        // the reason is its privacy and not the pattern. The storage permission serves the popup's
        // storage calls.
        fileio::writeFileAtomically(src / "manifest.json", R"({"manifest_version":3,"name":"P","version":"1",
          "permissions":["storage"],"action":{"default_popup":"popup.html"},
          "content_scripts":[{"matches":["https://*/*"],"js":["c.js"]}]})");
        fileio::writeFileAtomically(src / "popup.html", "<html><head></head><body>p</body></html>");
        fileio::writeFileAtomically(src / "c.js", "1");
        id = manager->installUnpacked(src).id;
        // Dereferenced without a check because the manifest above names a default_popup.
        popupURL = *manager->extensionItem(id)->popupURL();
    }
    void TearDown() override {
        // The manager goes first, while its folder and the tab host it points to still exist.
        manager.reset();
        fs::remove_all(dir);
    }
    json send(WebViewDelegate& d, const std::string& channel, json body) {
        // The marker tells a missing reply from a null one. The reply has to arrive before the
        // call returns, because the lambda writes into this local.
        json answer = "<none>";
        d.webViewDidReceiveScriptMessageWithReply(channel, body, {}, [&](const json& r) { answer = r; });
        return answer;
    }
    // The token the scheme handler hands the popup page it serves into this view.
    std::string servePopup(fakes::FakeWebView* view) {
        // The view is made to look as if it already shows the popup before the handler is asked
        // for that page on its behalf.
        view->currentURL = popupURL;
        auto r =
            static_cast<ExtensionSchemeHandler*>(view->schemeHandler.get())->resolve({popupURL, popupURL, "", view});
        EXPECT_EQ(r.status, 200);
        auto at = r.body.find("\"pageToken\":\"");
        if (at == std::string::npos) return "";
        // The searched text is 13 characters long, so at + 13 is the first character of the token,
        // and 32 characters are taken. A page without a token gives an empty string, which the
        // caller catches by checking the length.
        return r.body.substr(at + 13, 32);
    }

    // Declared before the manager, so it is built earlier and destroyed later than the object that
    // holds a pointer to its scheduler.
    fakes::ScopedManualScheduler scoped;
    fs::path dir;
    PopupTabHost host;
    fakes::FakeWebViewFactory factory;
    std::unique_ptr<ExtensionManager> manager;
    std::string id, popupURL;
};

}  // namespace

TEST_F(ExtensionPopupPageTest, OwnViewLoadsOnceAndLeavesTheManagerAsItFoundIt) {
    auto a = std::make_unique<ExtensionPopupPage>(*manager, factory, id, popupURL, "T1");
    // The page creates its view in its constructor, so the factory's latest view is the one under
    // test.
    auto* view = factory.last();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->configuration.usesNonPersistentDataStore);
    EXPECT_EQ(view->configuration.dataStore, nullptr);
    EXPECT_FALSE(view->configuration.drawsBackground);
    EXPECT_TRUE(view->configuration.developerExtrasEnabled);
    // The extension has a content script, but it belongs in web pages and must not be injected
    // into the popup's own view.
    EXPECT_TRUE(view->userScripts.empty());
    EXPECT_TRUE(view->ruleLists.empty());
    EXPECT_NE(view->schemeHandler, nullptr);
    EXPECT_EQ(view->replyChannels, std::vector<std::string>{ExtensionManager::kMainWorldChannel});
    // Constructing the page is enough to register its view with the manager.
    EXPECT_EQ(manager->activePopupWebView, view);
    ASSERT_EQ(view->loads.size(), 1u);
    EXPECT_EQ(view->loads[0].url, popupURL);

    // An update with an unchanged URL only moves the tab id. Loading again would throw away what
    // the user had entered in the open popup.
    a->update(popupURL, "T2");
    EXPECT_EQ(view->loads.size(), 1u);  // a tab switch or a reload of the record with the same page
    EXPECT_EQ(a->activeTabID(), "T2");
    a->update("ostrel-extension://" + id + "/other.html", "T2");
    ASSERT_EQ(view->loads.size(), 2u);
    EXPECT_EQ(view->loads[1].url, "ostrel-extension://" + id + "/other.html");

    // B opens before A goes: A's going leaves B registered.
    auto b = std::make_unique<ExtensionPopupPage>(*manager, factory, id, popupURL, std::nullopt);
    auto* bView = factory.last();
    // The manager already points to B's view here. A may therefore clear the registration only if
    // it still names A's own view, or B would lose its messages.
    a.reset();
    // The page owns its view: the factory's first slot turns null once A is destroyed.
    EXPECT_EQ(factory.views[0], nullptr);
    EXPECT_EQ(manager->activePopupWebView, bView);
    b.reset();
    EXPECT_EQ(manager->activePopupWebView, nullptr);
    EXPECT_EQ(factory.liveCount(), 0);
}

TEST_F(ExtensionPopupPageTest, StaysOnItsOwnPagesAndSendsFollowedWebLinksToANewSelectedTab) {
    ExtensionPopupPage page(*manager, factory, id, popupURL, std::nullopt);
    const std::string own = "ostrel-extension://" + id + "/";
    const std::string foreign = "ostrel-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/popup.html";
    // hasTarget is false when a link asks for a new window, so there is no frame to load into.
    // gesture separates a link the user followed from a navigation the page started itself.
    struct Case {
        std::string url;
        bool mainFrame, hasTarget, gesture;
        // The policy and the new tab are separate results. A followed web link is cancelled in the
        // popup and opened in a tab, while the same kind of link without a gesture is cancelled
        // and opens nothing. Subframes may load web pages and about:blank, but not files or
        // another extension's pages.
        NavigationPolicy policy;
        bool opensTab;
    } cases[] = {
        {own + "popup.html", true, true, false, NavigationPolicy::allow, false},
        {own + "sub/page.html?x#y", true, true, true, NavigationPolicy::allow, false},
        {foreign, true, true, true, NavigationPolicy::cancel, false},
        {"https://example.com/a", true, true, true, NavigationPolicy::cancel, true},
        {"HTTP://example.com/b", false, false, true, NavigationPolicy::cancel, true},   // target=_blank, window.open
        {"https://example.com/c", true, true, false, NavigationPolicy::cancel, false},  // the page on its own
        {"file:///etc/passwd", true, true, true, NavigationPolicy::cancel, false},
        {"javascript:alert(1)", true, true, true, NavigationPolicy::cancel, false},
        {"ostrel://home", true, true, true, NavigationPolicy::cancel, false},
        {"https://frame.example/", false, true, false, NavigationPolicy::allow, false},
        {"about:blank", false, true, false, NavigationPolicy::allow, false},
        {"file:///etc/passwd", false, true, false, NavigationPolicy::cancel, false},
        {foreign, false, true, false, NavigationPolicy::cancel, false},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so a tab opened by an earlier row cannot count for this one.
        host.created.clear();
        NavigationAction action;
        action.url = c.url;
        action.targetIsMainFrame = c.mainFrame;
        action.hasTargetFrame = c.hasTarget;
        action.isUserGesture = c.gesture;
        EXPECT_EQ(page.webViewDecidePolicyForNavigationAction(action), c.policy) << c.url;
        if (c.opensTab) EXPECT_EQ(host.created, (std::vector<std::pair<std::string, bool>>{{c.url, true}})) << c.url;
        else EXPECT_TRUE(host.created.empty()) << c.url;
    }
}

TEST_F(ExtensionPopupPageTest, MessagesReachTheEngineAndNothingOfAClosedPrivateTabReachesThePopup) {
    fakes::FakeWebView privateView(WebViewConfiguration{});
    privateView.currentURL = "https://secret.example/";
    // The only tab is both active and private, so a query for the active tab has no other tab to
    // return.
    host.tabs = {{"P1", "https://secret.example/", "Secret", true, true, false, 0}};
    host.views["P1"] = &privateView;
    ExtensionPopupPage page(*manager, factory, id, popupURL, std::nullopt);
    auto* view = factory.last();
    manager->setActivePopup(id, view);
    // Fetched before the first message because each call built below carries this token.
    std::string token = servePopup(view);
    ASSERT_EQ(token.size(), 32u);
    auto call = [&](const std::string& action, json payload) {
        return json{
            {"requestId", "1"}, {"extensionId", id}, {"action", action}, {"payload", payload}, {"pageToken", token}};
    };
    EXPECT_EQ(send(page, ExtensionManager::kMainWorldChannel,
                   call("storage.set", {{"area", "local"}, {"items", {{"k", 1}}}})),
              (json{{"ok", true}, {"result", nullptr}}));
    // The body is well formed and carries the right token, so the channel name alone causes the
    // null answer.
    EXPECT_EQ(send(page, "ostrelAutoFill", call("storage.get", {{"area", "local"}})), nullptr);

    // The popup asks the private tab: nobody there for it, and the page is not asked.
    privateView.evaluatedScripts.clear();
    EXPECT_EQ(send(page, ExtensionManager::kMainWorldChannel,
                   call("runtime.sendMessage", {{"message", "hi"}}))["error"],
              "Could not establish connection. Receiving end does not exist.");
    // The query succeeds with an empty list, so the popup learns nothing of the private tab, not
    // even that it exists.
    EXPECT_EQ(send(page, ExtensionManager::kMainWorldChannel, call("tabs.query", {{"active", true}}))["result"],
              json::array());
    // A script still left in that tab from before: its messages and storage writes go nowhere.
    json fromTab{{"requestId", "2"},
                 {"extensionId", id},
                 {"action", "runtime.sendMessage"},
                 {"payload", {{"message", "x"}}}};
    json answer = "<none>";
    manager->handleScriptMessage(ExtensionManager::channelName(id), fromTab, &privateView, "P1",
                                 [&](const json& r) { answer = r; });
    // Null and not the marker: the sender does get a reply, so its promise does not hang, but the
    // reply carries nothing.
    EXPECT_EQ(answer, nullptr);
    json write{{"requestId", "3"},
               {"extensionId", id},
               {"action", "storage.set"},
               {"payload", {{"area", "local"}, {"items", {{"k", 2}}}}}};
    manager->handleScriptMessage(ExtensionManager::channelName(id), write, &privateView, "P1",
                                 [&](const json& r) { answer = r; });
    EXPECT_EQ(answer, nullptr);
    // The popup stored 1 and the private tab tried to store 2; the value still being 1 shows the
    // write was dropped.
    EXPECT_EQ(manager->storageSnapshot(id, "local")["k"], 1);
    // Starts the popup's count at zero, so the single script expected further down can only come
    // from the allowed message.
    view->evaluatedScripts.clear();
    EXPECT_TRUE(privateView.evaluatedScripts.empty());

    // Allowed there, the same paths work.
    manager->setAllowInPrivateBrowsing(id, true);
    // The very message that was dropped above is sent again; only the private browsing setting has
    // changed.
    manager->handleScriptMessage(ExtensionManager::channelName(id), fromTab, &privateView, "P1",
                                 [&](const json& r) { answer = r; });
    EXPECT_EQ(view->evaluatedScripts.size(), 1u);  // delivered to the popup
    send(page, ExtensionManager::kMainWorldChannel, call("runtime.sendMessage", {{"message", "hi"}}));
    // Must stop the test when nothing was run, since back() on an empty vector is undefined.
    ASSERT_FALSE(privateView.evaluatedWorlds.empty());
    // The message is delivered in the extension's own script world, not in the world of the page's
    // scripts.
    EXPECT_EQ(privateView.evaluatedWorlds.back(), ExtensionManager::worldName(id));
    manager->setActivePopup(std::nullopt, nullptr);
}
