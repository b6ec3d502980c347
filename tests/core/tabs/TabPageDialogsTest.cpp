// A tab's page reaching out of its web view: dialogs, file inputs, authentication, new windows.
#include "core/browser/BrowserSessionTestSupport.h"
#include "core/pagedialogs/PageDialogTexts.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "core/tabs/TabPageDialogs.h"
#include "fakes/FakePageDialogPresenter.h"
#include "fakes/FakeWebPopupWindows.h"

#include <gtest/gtest.h>

using namespace ostrel;
using fakes::FakeWebView;

namespace {

// A session on fakes whose tabs' popup manager and dialog presenter are fakes (the popups' own
// dialogs go to the shared presenter, the same fake).
struct World {
    // Runs before any tab is opened, so the pages of openTab meet the fakes. The services hold
    // plain pointers, and World keeps the objects alive.
    World() {
        h.tabs.services.popups = manager.get();
        h.tabs.services.dialogs = &scopedDialogs.presenter;
    }
    // The manager goes first, while the session, its clock and the fake windows still exist.
    // Closing popups puts their release off to the clock, so the pending work is run before those
    // members are destroyed.
    ~World() {
        manager.reset();  // closes its popups
        h.clock().runPending();
    }
    // A selected tab showing url.
    std::string openTab(const std::string& url, bool isPrivate = false) {
        // The new tab is selected, so a second call sends the earlier tab to the background. The
        // finished load gives the page the host that dialog titles are made from.
        auto id = h.s().createTab(url, isPrivate, true).id;
        h.viewOf(id)->finishLoad(url, "Page");
        return id;
    }
    // Calls go through the view's delegate, the way the engine makes them, and not straight to the
    // controller.
    WebViewDelegate& page(const std::string& id) { return *h.viewOf(id)->delegate; }
    fakes::FakePageDialogPresenter& dialogs() { return scopedDialogs.presenter; }
    // Both routes have to be cut: tabs use the presenter in their services, popups the shared one.
    void removePresenter() {
        PageDialogPresenter::setShared(nullptr);
        h.tabs.services.dialogs = nullptr;
    }
    // This is the manager's live list, not a copy; it changes as popups open and close.
    const std::vector<std::shared_ptr<WebPopupWindowController>>& popups() { return manager->activeControllers(); }

    // Members are destroyed in reverse order, so the presenter outlives the session, whose closing
    // tabs still have dialogs to settle.
    fakes::ScopedFakePageDialogPresenter scopedDialogs;
    testsupport::SessionHarness h;
    fakes::FakeWebPopupWindows windows;
    // Declared last because it is built from the addresses of the session's factory and of
    // windows.
    std::unique_ptr<WebPopupWindowManager> manager = std::make_unique<WebPopupWindowManager>(&h.factory, &windows);
};

// The part that every credential text ends with. It is spelled out here instead of being read from
// PageDialogTexts, so a change in the wording fails the comparisons.
constexpr const char* kCredentialRequest = "请求输入用户名和密码或访问令牌 (Token)：";

}  // namespace

// Only an address with a host can give a title. "about:blank" and "data:" have none, so a frame
// with such an address falls through to the page, and a page without a host to the fallback.
TEST(PageDialogTexts, DialogTitleIsTheFrameHostThenThePageHostThenTheFallback) {
    struct Case {
        std::optional<std::string> frame, view;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://frame.example/x", "https://page.example/", "frame.example"},
        {std::nullopt, "https://page.example/", "page.example"},
        {"about:blank", "https://page.example/", "page.example"},
        {std::nullopt, "about:blank", "网页提示"},
        {"data:text/html,hi", std::nullopt, "网页提示"},
        {std::nullopt, std::nullopt, "网页提示"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PageDialogTexts::javaScriptDialogTitle(c.frame, c.view, "网页提示"), c.expected)
            << c.frame.value_or("-") << " / " << c.view.value_or("-");
    }
    // The fallback is the caller's choice: popups pass a shorter one than the text used in the
    // cases above.
    EXPECT_EQ(PageDialogTexts::javaScriptDialogTitle(std::nullopt, "about:blank",
                                                     PageDialogTexts::kPopupDialogFallbackTitle),
              "提示");
}

// An empty realm counts as none; otherwise the text would show an empty pair of brackets after the
// host.
TEST(PageDialogTexts, AuthenticationTextNamesTheRealmOnlyWhenThereIsOne) {
    EXPECT_EQ(PageDialogTexts::authenticationInformativeText("intra.example", std::string("Staff")),
              std::string("intra.example (Staff) ") + kCredentialRequest);
    EXPECT_EQ(PageDialogTexts::authenticationInformativeText("intra.example", std::string()),
              std::string("intra.example ") + kCredentialRequest);
    EXPECT_EQ(PageDialogTexts::authenticationInformativeText("intra.example", std::nullopt),
              std::string("intra.example ") + kCredentialRequest);
}

// Each request becomes one PageAlert, and the page's callback runs when the presenter answers. The
// dialogs are answered one after another, because a tab shows only one at a time.
TEST(TabControllerUIDelegate, JavaScriptDialogsShowTheirTextsAndAnswerThePageOnce) {
    World w;
    auto id = w.openTab("https://example.com/page");
    auto* view = w.h.viewOf(id);
    auto& d = w.dialogs();

    int alerted = 0;
    // True tells the engine that the dialog was taken on and that its callback will be called
    // later.
    ASSERT_TRUE(w.page(id).webViewRunJavaScriptAlert("Hello", std::nullopt, [&] { ++alerted; }));
    ASSERT_EQ(d.alerts.size(), 1u);
    // No frame address was given, so the title is the host of the tab's page.
    EXPECT_EQ(d.alerts[0].alert, (PageAlert{PageAlert::Kind::alert, "example.com", "Hello", {"确定"}, {}}));
    EXPECT_EQ(d.alerts[0].parent, view);
    EXPECT_EQ(alerted, 0);  // the page waits for the answer
    // The callback is taken out of the fake so that it can be called twice by hand.
    auto answer = std::exchange(d.alerts[0].answer, nullptr);
    answer({false, {}});
    answer({true, {}});  // a second answer from the presenter never reaches the page
    EXPECT_EQ(alerted, 1);

    std::vector<bool> confirmed;
    w.page(id).webViewRunJavaScriptConfirm("Sure?", "https://frame.example/f",
                                           [&](bool ok) { confirmed.push_back(ok); });
    ASSERT_EQ(d.alerts.size(), 2u);
    // The frame that asked differs from the page, and its host is the one named.
    EXPECT_EQ(d.alerts[1].alert, (PageAlert{PageAlert::Kind::confirm, "frame.example", "Sure?", {"确定", "取消"}, {}}));
    d.answer(true);
    w.page(id).webViewRunJavaScriptConfirm("Again?", std::nullopt, [&](bool ok) { confirmed.push_back(ok); });
    d.answer(false);
    EXPECT_EQ(confirmed, (std::vector<bool>{true, false}));

    std::vector<std::optional<std::string>> prompted;
    auto prompt = [&](std::optional<std::string> text) { prompted.push_back(text); };
    w.page(id).webViewRunJavaScriptPrompt("Name?", std::string("Ann"), std::nullopt, prompt);
    // The alert, two confirms and this prompt make four.
    ASSERT_EQ(d.alerts.size(), 4u);
    EXPECT_EQ(d.alerts[3].alert,
              (PageAlert{PageAlert::Kind::prompt, "example.com", "Name?", {"确定", "取消"}, {{"", "Ann", false}}}));
    d.answer(true, {""});  // the user cleared the field
    w.page(id).webViewRunJavaScriptPrompt("Name?", std::nullopt, std::nullopt, prompt);
    // Without a default text the field is still there, only empty.
    EXPECT_EQ(d.alerts[4].alert.fields, (std::vector<PageAlert::Field>{{"", "", false}}));
    d.answer(false, {"typed"});  // cancel answers nothing, whatever the field holds
    // The two answers must stay distinct: in script, a confirmed empty field gives an empty string
    // and a cancelled prompt gives null.
    EXPECT_EQ(prompted, (std::vector<std::optional<std::string>>{std::string(), std::nullopt}));
}

// Basic, digest and the default scheme bring up a dialog. Any other scheme is handed back at once,
// since a user name and password would not answer it.
TEST(TabControllerUIDelegate, AuthenticationAsksForCredentialsAndLeavesOtherSchemesToTheSystem) {
    World w;
    auto id = w.openTab("https://intra.example/");
    auto& d = w.dialogs();
    std::vector<AuthenticationAnswer> answers;
    auto record = [&](const AuthenticationAnswer& a) { answers.push_back(a); };

    AuthenticationChallenge challenge{"intra.example", 443, std::string("Staff"), AuthenticationScheme::basic};
    w.page(id).webViewDidReceiveAuthenticationChallenge(challenge, record);
    ASSERT_EQ(d.alerts.size(), 1u);
    // Used for the retry as well, so the second dialog must match the first to the letter, empty
    // fields included. The last flag of a field is true only for the password.
    const PageAlert expected{PageAlert::Kind::authentication,
                             "需要身份验证",
                             std::string("intra.example (Staff) ") + kCredentialRequest,
                             {"登录", "取消"},
                             {{"用户名 / Token", "", false}, {"密码 / Token", "", true}}};
    EXPECT_EQ(d.alerts[0].alert, expected);
    d.answer(true, {"", ""});  // both fields empty still signs in
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].disposition, AuthenticationDisposition::useCredential);
    EXPECT_EQ(answers[0].user, "");
    EXPECT_EQ(answers[0].password, "");

    // A refused credential brings the same dialog again, with empty fields; the text goes as typed.
    challenge.isRetry = true;
    w.page(id).webViewDidReceiveAuthenticationChallenge(challenge, record);
    ASSERT_EQ(d.alerts.size(), 2u);
    EXPECT_EQ(d.alerts[1].alert, expected);
    d.answer(true, {" ann ", "pa ss"});
    // Spaces at the ends and in the middle are kept, as they may belong to the credential.
    EXPECT_EQ(answers[1].user, " ann ");
    EXPECT_EQ(answers[1].password, "pa ss");

    // Both challenges arrive before either is answered, so the second waits in the tab's queue.
    for (auto scheme : {AuthenticationScheme::digest, AuthenticationScheme::defaultScheme}) {
        w.page(id).webViewDidReceiveAuthenticationChallenge({"intra.example", 80, std::nullopt, scheme}, record);
    }
    // Two from before and one new; the fourth appears only once this one is answered.
    ASSERT_EQ(d.alerts.size(), 3u);  // one at a time
    EXPECT_EQ(d.alerts[2].alert.informativeText, std::string("intra.example ") + kCredentialRequest);
    d.answer(false, {"ann", "secret"});
    ASSERT_EQ(d.alerts.size(), 4u);
    d.answer(false);
    EXPECT_EQ(answers[2].disposition, AuthenticationDisposition::cancel);
    // The name typed before cancelling must not travel with the answer.
    EXPECT_EQ(answers[2].user, "");
    EXPECT_EQ(answers[3].disposition, AuthenticationDisposition::cancel);

    // Certificates, server trust, NTLM, Negotiate: default handling, at once, and no dialog.
    w.page(id).webViewDidReceiveAuthenticationChallenge({"intra.example", 443, std::nullopt,
                                                         AuthenticationScheme::other},
                                                        record);
    // The fifth answer came without any call to d.answer, so it was given during the challenge
    // itself.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[4].disposition, AuthenticationDisposition::performDefaultHandling);
    EXPECT_EQ(d.alerts.size(), 4u);
}

// The first flag of the request allows several files, the second allows directories. Files can be
// chosen in either case.
TEST(TabControllerUIDelegate, FileInputsAskForFilesAndDirectoriesAsAllowed) {
    World w;
    auto id = w.openTab("https://upload.example/");
    auto& d = w.dialogs();
    std::vector<std::optional<std::vector<std::string>>> chosen;
    auto record = [&](std::optional<std::vector<std::string>> paths) { chosen.push_back(paths); };

    // True means the panel was taken on; the paths follow through the callback.
    ASSERT_TRUE(w.page(id).webViewRunOpenPanel({true, false}, record));
    ASSERT_EQ(d.panels.size(), 1u);
    EXPECT_TRUE(d.panels[0].request.allowsMultipleSelection);
    EXPECT_FALSE(d.panels[0].request.canChooseDirectories);
    EXPECT_TRUE(d.panels[0].request.canChooseFiles);
    EXPECT_EQ(d.panels[0].parent, w.h.viewOf(id));
    d.panels[0].answer(std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"});

    w.page(id).webViewRunOpenPanel({false, true}, record);
    ASSERT_EQ(d.panels.size(), 2u);
    EXPECT_FALSE(d.panels[1].request.allowsMultipleSelection);
    EXPECT_TRUE(d.panels[1].request.canChooseDirectories);
    EXPECT_TRUE(d.panels[1].request.canChooseFiles);
    // No value means the panel was cancelled, which the page must be able to tell from a list of
    // files.
    d.panels[1].answer(std::nullopt);
    EXPECT_EQ(chosen, (std::vector<std::optional<std::vector<std::string>>>{
                          std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"}, std::nullopt}));
}

// Dialogs queue per tab, and a queue moves only while its tab is selected. Selecting the tab and
// answering the dialog on screen both try to bring up the next one.
TEST(TabControllerUIDelegate, BackgroundTabDialogWaitsUntilItsTabIsShownAndAppearsOverItsOwnPage) {
    World w;
    auto a = w.openTab("https://a.example/");
    auto b = w.openTab("https://b.example/");  // b is shown, a waits in the background
    auto& d = w.dialogs();
    std::vector<std::string> events;
    w.page(a).webViewRunJavaScriptConfirm("Leave a?", std::nullopt,
                                          [&](bool ok) { events.push_back(ok ? "yes" : "no"); });
    w.page(a).webViewRunJavaScriptAlert("Second in a", std::nullopt, [&] { events.push_back("alerted"); });
    EXPECT_TRUE(d.alerts.empty());
    // Both requests are held and neither is answered, so page a goes on waiting.
    EXPECT_EQ(w.h.s().controller(a)->waitingPageDialogCount(), 2u);
    EXPECT_TRUE(events.empty());

    // The shown tab's own dialog goes up at once, over its own page.
    w.page(b).webViewRunJavaScriptAlert("In b", std::nullopt, [&] { events.push_back("b"); });
    ASSERT_EQ(d.alerts.size(), 1u);
    EXPECT_EQ(d.alerts[0].parent, w.h.viewOf(b));
    d.answer(true);

    w.h.s().selectTab(a);
    // One alert from b and the first from a; the second from a must not come up along with it.
    ASSERT_EQ(d.alerts.size(), 2u);
    EXPECT_EQ(d.alerts[1].alert.informativeText, "Leave a?");
    EXPECT_EQ(d.alerts[1].alert.messageText, "a.example");
    EXPECT_EQ(d.alerts[1].parent, w.h.viewOf(a));
    // The dialog on screen has left the queue and is no longer counted as waiting.
    EXPECT_EQ(w.h.s().controller(a)->waitingPageDialogCount(), 1u);  // one at a time

    // Answered after the user went back to b: the next one waits for a again.
    w.h.s().selectTab(b);
    d.answer(true);
    // The answer reaches a, but b is the selected tab, so the rest of a's queue stays put.
    EXPECT_EQ(d.alerts.size(), 2u);
    w.h.s().selectTab(a);
    ASSERT_EQ(d.alerts.size(), 3u);
    EXPECT_EQ(d.alerts[2].alert.informativeText, "Second in a");
    d.answer(true);
    // Within a tab the order of asking holds. b came first only because its tab was on show.
    EXPECT_EQ(events, (std::vector<std::string>{"b", "yes", "alerted"}));
}

// The engine waits for an answer to every request, so closing the tab has to settle the whole
// queue instead of dropping it.
TEST(TabControllerUIDelegate, ClosedTabAnswersItsWaitingDialogsAsCancelled) {
    World w;
    auto a = w.openTab("https://a.example/");
    // Puts a in the background, so that none of its requests is presented.
    w.openTab("https://b.example/");
    std::vector<std::string> answers;
    w.page(a).webViewRunJavaScriptAlert("x", std::nullopt, [&] { answers.push_back("alert"); });
    w.page(a).webViewRunJavaScriptConfirm("x", std::nullopt,
                                          [&](bool ok) { answers.push_back(ok ? "true" : "false"); });
    // The default text "d" must not come back as an answer; a cancelled prompt has no value.
    w.page(a).webViewRunJavaScriptPrompt("x", std::string("d"), std::nullopt,
                                         [&](std::optional<std::string> t) { answers.push_back(t.value_or("nil")); });
    w.page(a).webViewRunOpenPanel({}, [&](std::optional<std::vector<std::string>> p) {
        answers.push_back(p ? "files" : "no files");
    });
    w.page(a).webViewDidReceiveAuthenticationChallenge(
        {"a.example", 443, std::nullopt, AuthenticationScheme::basic}, [&](const AuthenticationAnswer& r) {
            answers.push_back(r.disposition == AuthenticationDisposition::cancel ? "auth cancelled" : "auth other");
        });
    EXPECT_TRUE(answers.empty());
    w.h.s().closeTab(a);
    // Answers come in the order of the requests. An alert has nothing to choose, so its callback
    // is simply called.
    EXPECT_EQ(answers, (std::vector<std::string>{"alert", "false", "nil", "no files", "auth cancelled"}));
    EXPECT_TRUE(w.dialogs().alerts.empty());
    EXPECT_TRUE(w.dialogs().panels.empty());
}

// With nobody to show a dialog, the page gets the cancelled answer within the call and is not left
// hanging.
TEST(TabControllerUIDelegate, WithoutAPresenterDialogsAreAnsweredAsCancelled) {
    World w;
    w.removePresenter();
    auto id = w.openTab("https://example.com/");
    // Empty until the callback runs, so a missing answer can't pass for false.
    std::optional<bool> confirmed;
    // The outer optional tells whether an answer came, the inner one what it was.
    std::optional<std::optional<std::string>> prompted;
    w.page(id).webViewRunJavaScriptConfirm("x", std::nullopt, [&](bool ok) { confirmed = ok; });
    w.page(id).webViewRunJavaScriptPrompt("x", std::string("d"), std::nullopt,
                                          [&](std::optional<std::string> t) { prompted = t; });
    EXPECT_EQ(confirmed, false);
    ASSERT_TRUE(prompted.has_value());
    EXPECT_EQ(*prompted, std::nullopt);
}

// A relative address replaces the last part of the page's path, so next.html on /app/page becomes
// /app/next.html. One that starts with // takes only the page's scheme. Without a page the address
// stays as it is; an empty address, or a page that is no URL, gives no target.
TEST(TabControllerUIDelegate, NewWindowTargetResolvesSchemelessAddressesAgainstThePage) {
    struct Case {
        std::string requested;
        std::optional<std::string> current;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"/docs?q=1", "https://example.com/app/page", "https://example.com/docs?q=1"},
        {"next.html", "https://example.com/app/page", "https://example.com/app/next.html"},
        {"//cdn.example/x", "https://example.com/", "https://cdn.example/x"},
        {"https://other.example/a", "https://example.com/", "https://other.example/a"},
        {"about:blank", "https://example.com/", "about:blank"},
        {"/docs", std::nullopt, "/docs"},
        {"", "https://example.com/", std::nullopt},
        {"/docs", "not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TabPageDialogs::newWindowTarget(c.requested, c.current), c.expected)
            << c.requested << " on " << c.current.value_or("-");
    }
}

// The choice falls in two stages. A hidden popup is made for every request, because the engine
// needs a view at once. When the features arrive, it is shown, traded for a tab or dropped.
TEST(TabControllerUIDelegate, WindowOpenBecomesAPopupANewTabOrNothing) {
    struct Case {
        const char* name;
        std::string url;
        WindowFeatures features;
        bool popup;
        std::optional<std::string> newTab;
    };
    // A sign-in address, a popup mode in the query in any letter case, a size or a hidden toolbar
    // each suffice for a popup. Without one of these, a real address becomes a tab, and a blank or
    // empty one becomes nothing.
    const std::vector<Case> cases = {
        {"sign-in address, relative", "/oauth2/authorize?client_id=x&response_type=code", {}, true, std::nullopt},
        {"popup mode query", "https://id.example/start?Display=Popup", {}, true, std::nullopt},
        {"a width", "https://other.example/", {.width = 300}, true, std::nullopt},
        {"toolbar hidden", "https://other.example/", {.toolbarsVisibility = false}, true, std::nullopt},
        {"no address with a height", "", {.height = 500}, true, std::nullopt},
        {"ordinary address", "https://other.example/x", {}, false, "https://other.example/x"},
        {"relative ordinary address", "/docs?q=1", {}, false, "https://example.com/docs?q=1"},
        {"blank without features", "about:blank", {}, false, std::nullopt},
        {"nothing at all", "", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, so popups and tab counts don't carry over.
        World w;
        auto id = w.openTab("https://example.com/app/page");
        auto* opener = w.h.viewOf(id);
        auto tabsBefore = w.h.s().tabs.get().size();

        // The page has its window before the engine tells its features.
        auto* created = static_cast<FakeWebView*>(opener->playCreateWebView(c.url));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->configuration.relatedTo, opener);
        // Sharing the store lets the popup's page see the logins of the page that opened it.
        EXPECT_EQ(created->dataStore, opener->dataStore);
        ASSERT_EQ(w.popups().size(), 1u);
        // The popup's page talks to the popup, not to the tab that opened it.
        EXPECT_EQ(created->delegate, w.popups()[0].get());
        // Nothing is visible yet, so a request that ends as a tab does not flash a window.
        EXPECT_FALSE(w.windows.last()->shown);

        created->playReadyToShow(c.features);
        // Read before the pending work runs: that releases a dropped popup together with its view,
        // and created must not be used afterwards.
        bool loadedNothing = created->loads.empty();
        w.h.clock().runPending();  // a dropped popup is released now
        if (c.popup) {
            ASSERT_EQ(w.popups().size(), 1u);
            EXPECT_TRUE(w.windows.last()->shown);
            EXPECT_TRUE(w.windows.last()->attached);
            EXPECT_EQ(w.windows.last()->parent, opener);
            EXPECT_EQ(w.h.s().tabs.get().size(), tabsBefore);
            // A popup is no tab, so neither the count nor the selection changes.
            EXPECT_EQ(w.h.activeID(), id);
        } else {
            EXPECT_TRUE(w.popups().empty());
            EXPECT_FALSE(w.windows.last()->shown);
            EXPECT_TRUE(w.windows.last()->destroyed);
            // The dropped view loaded nothing, so the address is fetched by the new tab alone.
            EXPECT_TRUE(loadedNothing);
        }
        if (c.newTab) {
            ASSERT_EQ(w.h.s().tabs.get().size(), tabsBefore + 1);
            auto added = w.h.s().activeTab().value();
            EXPECT_NE(added.id, id);
            EXPECT_EQ(added.url, *c.newTab);
            EXPECT_FALSE(added.isPrivate);
        } else {
            EXPECT_EQ(w.h.s().tabs.get().size(), tabsBefore);
        }
    }
}

// Both ways out of a private page are tried, a popup and an ordinary new tab. Each must end up
// with the opener's own store.
TEST(TabControllerUIDelegate, PrivateTabsPopupsAndNewTabsStayPrivateWithItsData) {
    World w;
    auto id = w.openTab("https://example.com/", true);
    auto* opener = w.h.viewOf(id);
    ASSERT_FALSE(opener->dataStore->isPersistent());

    auto* popup = static_cast<FakeWebView*>(opener->playCreateWebView("https://accounts.google.com/o/oauth2/auth"));
    ASSERT_NE(popup, nullptr);
    // No features are given, so the address alone makes this a popup.
    popup->playReadyToShow({});
    ASSERT_EQ(w.popups().size(), 1u);
    EXPECT_EQ(popup->dataStore, opener->dataStore);
    EXPECT_TRUE(popup->configuration.usesNonPersistentDataStore);

    auto* other = static_cast<FakeWebView*>(opener->playCreateWebView("https://news.example/"));
    other->playReadyToShow({});
    auto added = w.h.s().activeTab().value();
    EXPECT_EQ(added.url, "https://news.example/");
    // A private page's new tab must not leak into the persistent store.
    EXPECT_TRUE(added.isPrivate);
    // The flag is not enough: the tab must also share the opener's store, or it would lose the
    // private session's logins.
    EXPECT_EQ(w.h.viewOf(added.id)->dataStore, opener->dataStore);
}

// A popup lives until its page closes it, however long the sign-in takes. Its end touches only the
// popup.
TEST(TabControllerUIDelegate, SignInPopupStaysOpenUntilItsPageClosesItAndLeavesTheTabAlone) {
    World w;
    auto id = w.openTab("https://example.com/");
    auto* popup = static_cast<FakeWebView*>(w.h.viewOf(id)->playCreateWebView("https://example.com/oauth/authorize"));
    popup->playReadyToShow({});
    // Held on to so that its state can still be read after the manager has let the popup go.
    auto window = w.windows.last();
    w.h.advance(120);
    ASSERT_EQ(w.popups().size(), 1u);  // nothing but its closing lets it go
    EXPECT_FALSE(window->destroyed);

    // The popup's controller is the delegate, so this is the page closing its own window.
    popup->delegate->webViewDidClose();
    EXPECT_EQ(window->closeCount, 1);
    // The manager forgets the popup at once, but the window is destroyed only when the clock runs
    // its pending work. The controller is still inside webViewDidClose at this point and must not
    // be destroyed under its own call.
    EXPECT_TRUE(w.popups().empty());
    EXPECT_NE(w.h.s().controller(id), nullptr);  // the opener's tab stays
    EXPECT_EQ(w.h.activeID(), id);
    w.h.clock().runPending();
    EXPECT_TRUE(window->destroyed);
}
