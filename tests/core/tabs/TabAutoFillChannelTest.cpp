// The tab's autofill channel on a fake web view: which logins the panel offers, when it closes,
// the fill after the owner's confirmation and the offer to save a submitted password.
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "core/credentials/AutoFillBeeper.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/tabs/TabAutoFillChannel.h"
#include "core/tabs/TabController.h"
#include "fakes/FakeOwnerAuthenticator.h"
#include "fakes/FakePageDialogPresenter.h"
#include "fakes/FakeTabHost.h"
#include "fakes/FakeTabServices.h"
#include "fakes/FakeWebView.h"
#include "fakes/InMemorySecretStore.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace ostrel;
using nlohmann::json;
using Outcome = OwnerAuthenticator::Outcome;

namespace {

// Stands in for the visible panel. Returning false from present() plays a view that sits in no
// window, and the controller must then not count the panel as shown.
struct PanelView : AutoFillPopoverPresenter {
    bool present(WebView&, const FieldRect&) override {
        ++presents;
        return inWindow;
    }
    void close() override { ++closes; }
    void openPasswordManager() override {}
    bool inWindow = true;
    int presents = 0;
    int closes = 0;
};

// Counts the beeps, the one sign a user gets when a chosen login cannot be filled.
struct Bell : AutoFillBeeper {
    void beep(WebView*) override { ++beeps; }
    int beeps = 0;
};

// An origin without a path, so it serves as a frame origin as it is and as a page address once
// "/login" is added.
const std::string kBank = "https://bank.example.com";

class TabAutoFill : public ::testing::Test {
public:
    // The services must be wired before open() builds a tab on them. The three logins cover an
    // exact host, its parent domain and an unrelated site, so a bank page should be offered alice
    // and bob but not mallory.
    void SetUp() override {
        tabs.services.dialogs = &dialogs;
        tabs.services.authenticator = &owner;
        tabs.services.beeper = &bell;
        panel().setPresenter(&view);
        secrets.add("bank.example.com", "alice", "alice-pw");
        secrets.add("example.com", "bob", "bob-pw");
        secrets.add("evil.test", "mallory", "mallory-pw");
    }
    // The tab goes first, then the panel is dismissed while it still has its presenter, and only
    // then is the presenter taken away.
    void TearDown() override {
        if (tab) tab->destroy();
        tab.reset();
        panel().dismiss();
        panel().setPresenter(nullptr);
    }

    AutoFillPopoverController& panel() { return tabs.autoFillPanel; }
    const AutoFillPopoverController& panel() const { return tabs.autoFillPanel; }

    // The address is set directly on the fake view, without playing a load, so no navigation
    // callbacks reach the tab.
    void open(const std::string& url, bool isPrivate = false) {
        tab = TabController::make("tab-1", host, std::nullopt, isPrivate, std::nullopt, factory);
        page()->currentURL = url;
    }
    // This is the view made last, so after a second open() it belongs to the new tab.
    fakes::FakeWebView* page() { return factory.last(); }

    // An empty origin also gives an empty address; adding "/login" to it would make a frame that
    // seems to have one.
    static ScriptMessageFrame frameOf(const std::string& origin, bool isMainFrame = true) {
        return {origin, origin.empty() ? std::string() : origin + "/login", isMainFrame};
    }
    // Delivers the message and lets the main loop turn once, so an answering keyring's listing lands.
    void post(const json& body, const ScriptMessageFrame& frame) {
        // Enters through the view's delegate, the path by which script messages reach the tab, so
        // the frame argument plays what the engine reports and the body what the script claims.
        page()->delegate->webViewDidReceiveScriptMessage("ostrelAutoFill", body, frame);
        scoped.scheduler.runPending();
    }
    void post(const json& body) { post(body, frameOf(kBank)); }

    // An empty hostname leaves the key out altogether, which means the message makes no claim
    // about its site.
    static json focus(const std::string& hostname = "bank.example.com") {
        json body = {{"action", "focus"},
                     {"rect", {{"x", 12.5}, {"y", 300}, {"width", 240}, {"height", 28}}},
                     {"isTopFrame", true}};
        if (!hostname.empty()) body["hostname"] = hostname;
        return body;
    }
    // User name and password are json values so that a test can send a wrong type. Unlike focus(),
    // an empty hostname is sent as an empty string.
    static json submitted(json username, json password, const std::string& hostname = "bank.example.com") {
        return {{"action", "submitted"}, {"hostname", hostname}, {"username", username}, {"password", password}};
    }

    // Ids have the form "host|user" and keep the panel's order, so comparing them checks the
    // ranking as well as the selection.
    std::vector<std::string> offered() const {
        std::vector<std::string> ids;
        for (const auto& c : panel().credentials()) ids.push_back(c.id());
        return ids;
    }

    // The declaration order matters: the store is built on secrets, the services on the scheduler
    // and the store, and the host on the services. Destruction runs in reverse, so each outlives
    // what was built on it.
    fakes::ScopedManualScheduler scoped;
    fakes::InMemorySecretStore secrets;
    CredentialStore store{secrets};
    fakes::FakeOwnerAuthenticator owner;
    Bell bell;
    fakes::FakePageDialogPresenter dialogs;
    PanelView view;
    fakes::FakeTabServices tabs{scoped.scheduler, &store};
    fakes::FakeTabHost host{scoped.scheduler, tabs.services};
    fakes::FakeWebViewFactory factory;
    std::shared_ptr<TabController> tab;
};

TEST_F(TabAutoFill, FocusOffersTheLoginsOfTheSendingFramesHost) {
    open(kBank + "/login");
    post(focus());
    ASSERT_TRUE(panel().isShown());
    // The exact host comes before the parent domain.
    EXPECT_EQ(offered(), (std::vector<std::string>{"bank.example.com|alice", "example.com|bob"}));
    EXPECT_EQ(panel().fieldRect(), (FieldRect{12.5, 300, 240, 28}));
    EXPECT_EQ(panel().hostname(), "bank.example.com");
    EXPECT_EQ(panel().webView(), page());
    // A host name in another letter case is the same host.
    post(focus("BANK.Example.com"));
    EXPECT_TRUE(panel().isShown());
}

TEST_F(TabAutoFill, TheKeyringIsAskedWithoutWaitingAndALateAnswerIsDropped) {
    open(kBank + "/login");
    // From here the fake parks each search until answerHeldSearches(), which lets a test place
    // events between the question and the answer.
    secrets.holdSearches = true;
    auto& clock = scoped.scheduler;
    // The 1900 and 2100 ms rows lie on either side of the listing deadline. Blur and navigation
    // must cancel the wait as well, even though their answers come in time.
    struct Case {
        const char* name;
        std::function<void(TabAutoFill&)> meanwhile;  // between the focus and the keyring's answer
        bool shown;
    } cases[] = {
        {"answer inside the deadline",
         [](TabAutoFill& t) { t.scoped.scheduler.advance(std::chrono::milliseconds(1900)); }, true},
        {"answer after the deadline",
         [](TabAutoFill& t) { t.scoped.scheduler.advance(std::chrono::milliseconds(2100)); }, false},
        {"blur before the answer",
         [](TabAutoFill& t) {
             t.post({{"action", "blur"}});
         },
         false},
        {"navigation before the answer",
         [](TabAutoFill& t) { t.page()->delegate->webViewDidStartProvisionalNavigation(); }, false},
    };
    for (const auto& c : cases) {
        // The first case ends with an open panel, which would otherwise break the next case's
        // check that nothing is shown yet.
        panel().dismiss();
        post(focus());
        // The message handler returned before the keyring answered: nothing shown yet.
        EXPECT_FALSE(panel().isShown()) << c.name;
        // Shows that a search really is waiting. Without this, a focus that asked nothing would
        // pass the rows expecting no panel.
        EXPECT_GT(secrets.heldSearchCount(), 0u) << c.name;
        c.meanwhile(*this);
        secrets.answerHeldSearches();
        clock.runPending();
        EXPECT_EQ(panel().isShown(), c.shown) << c.name;
        EXPECT_EQ(secrets.heldSearchCount(), 0u) << c.name;
    }

    // Focus moving to a field of another frame's site: only the newer field's logins are shown, even
    // when the older listing's answer comes last.
    panel().dismiss();
    // The bank's search is parked, then holding is switched off so that the second focus is
    // answered at once. Releasing the parked one afterwards makes the older answer arrive last.
    post(focus());
    secrets.holdSearches = false;
    post(focus(""), frameOf("https://evil.test"));
    secrets.answerHeldSearches();
    clock.runPending();
    EXPECT_EQ(offered(), (std::vector<std::string>{"evil.test|mallory"}));
}

// The body's hostname is only compared with the host of the frame that the engine reports. A
// mismatch drops the message; a match or a missing claim leaves the choice to the frame.
TEST_F(TabAutoFill, TheMessagesOwnHostNameNeverChoosesTheLogins) {
    open(kBank + "/login");
    // A frame of evil.test claiming to be the bank is dropped whole.
    post(focus("bank.example.com"), frameOf("https://evil.test"));
    EXPECT_FALSE(panel().isShown());
    // The presenter was not even asked, so the panel did not open and close again in between.
    EXPECT_EQ(view.presents, 0);

    // Without a claim the engine's frame decides, whatever the page's address says.
    post(focus(""), frameOf("https://evil.test"));
    ASSERT_TRUE(panel().isShown());
    EXPECT_EQ(offered(), (std::vector<std::string>{"evil.test|mallory"}));

    // A mismatching message changes nothing about an open panel either.
    post(focus(""));
    // Two logins mean the panel is back on the bank, which is the state the two mismatching
    // messages below must leave alone.
    ASSERT_EQ(offered().size(), 2u);
    post(focus("evil.test"));
    EXPECT_EQ(offered(), (std::vector<std::string>{"bank.example.com|alice", "example.com|bob"}));
    // A plain blur would close the panel; this one is ignored because it names another site.
    post({{"action", "blur"}, {"hostname", "evil.test"}});
    EXPECT_TRUE(panel().isShown());
}

// Malformed messages are ignored and leave the panel as it was. Well-formed ones that rule out an
// offer, such as a sub-frame field or a site without logins, close it.
TEST_F(TabAutoFill, MessagesThatCloseOrKeepTheOpenPanel) {
    struct Case {
        const char* name;
        json body;
        ScriptMessageFrame frame;
        bool staysOpen;
    };
    const ScriptMessageFrame bank = frameOf(kBank);
    json noHeight = focus();
    noHeight["rect"].erase("height");
    json textWidth = focus();
    // A number written as text is not converted, so the whole rect counts as unusable.
    textWidth["rect"]["width"] = "240";
    json subFrame = focus();
    subFrame["isTopFrame"] = false;
    json topAsText = focus();
    topAsText["isTopFrame"] = "false";  // not a boolean: counts as the top frame
    Case cases[] = {
        {"rect without height", noHeight, bank, true},
        {"rect with a text width", textWidth, bank, true},
        {"no action", {{"rect", focus()["rect"]}}, bank, true},
        {"action not a string", {{"action", 1}}, bank, true},
        {"unknown action", {{"action", "fill"}}, bank, true},
        {"body not an object", json::array({"focus"}), bank, true},
        {"isTopFrame not a boolean", topAsText, bank, true},
        {"field in a sub-frame", subFrame, bank, false},
        {"engine reports a sub-frame", focus(), frameOf(kBank, false), false},
        {"site without logins", focus("news.test"), frameOf("https://news.test"), false},
        {"blur", {{"action", "blur"}}, bank, false},
    };
    open(kBank + "/login");
    for (const auto& c : cases) {
        // Each row needs its own open panel, since the row before may have closed it.
        post(focus());
        ASSERT_TRUE(panel().isShown()) << c.name;
        post(c.body, c.frame);
        EXPECT_EQ(panel().isShown(), c.staysOpen) << c.name;
    }
}

TEST_F(TabAutoFill, FocusWithoutAnyHostFindsNothing) {
    open(kBank + "/login");
    // No claim and no frame origin: the page's address stands in.
    post(focus(""), ScriptMessageFrame{"", "", true});
    ASSERT_TRUE(panel().isShown());
    EXPECT_EQ(panel().hostname(), "bank.example.com");

    // With the page's address gone too, no source for a host is left. The message then closes the
    // panel opened just above instead of keeping the old offer.
    page()->currentURL.reset();
    post(focus(""), ScriptMessageFrame{"", "", true});
    EXPECT_FALSE(panel().isShown());
}

TEST_F(TabAutoFill, APanelForAViewInNoWindowShowsNothing) {
    open(kBank + "/login");
    view.inWindow = false;
    post(focus());
    // The presenter was asked once and answered false, so the missing panel comes from its answer
    // and not from an empty list of logins.
    EXPECT_EQ(view.presents, 1);
    EXPECT_FALSE(panel().isShown());
}

// Choosing a login closes the panel and asks the owner; the keyring lookup and the script follow
// only from a successful reply.
TEST_F(TabAutoFill, ChoosingALoginFillsItInTheBrowserWorldOnlyAfterTheOwnerConfirms) {
    open(kBank + "/login");
    post(focus());
    panel().select(1);  // bob of example.com, a parent domain
    EXPECT_FALSE(panel().isShown());
    // The prompt names the site the login was stored for, example.com, and not the page's own
    // host, bank.example.com.
    ASSERT_EQ(owner.reasons, (std::vector<std::string>{"自动填充 example.com 的已保存密码"}));
    EXPECT_EQ(secrets.lookups, 0);  // no password is read before the confirmation
    EXPECT_TRUE(page()->evaluatedScripts.empty());

    ASSERT_TRUE(owner.reply(Outcome::success));
    // Exactly one script runs, and it checks that the page helper exists before calling it, so a
    // document without the helper is left alone.
    ASSERT_EQ(page()->evaluatedScripts.size(), 1u);
    EXPECT_EQ(
        page()->evaluatedScripts[0],
        "(() => {\n    if (window.__ostrelAutoFill) {\n        window.__ostrelAutoFill.fill(\"bob\", \"bob-pw\");\n"
        "    }\n})();");
    // The script must run in the world that holds the helper, apart from the page's own scripts.
    EXPECT_EQ(page()->evaluatedWorlds[0], InjectedScripts::kBrowserWorld);
    EXPECT_EQ(bell.beeps, 0);
}

// The beep separates the outcomes: a refusal is the owner's own choice and stays silent, as does a
// page that has moved on. A missing means of confirmation or a missing password beeps once.
TEST_F(TabAutoFill, NothingIsFilledWithoutAConfirmedStoredLoginForTheShownSite) {
    struct Case {
        const char* name;
        Outcome outcome;
        // Runs after the login is chosen and before the owner's reply; a null entry changes
        // nothing.
        std::function<void(TabAutoFill&)> meanwhile;
        int beeps;
    } cases[] = {
        {"refused", Outcome::failure, nullptr, 0},
        {"no way to authenticate", Outcome::cannotEvaluate, nullptr, 1},
        {"password gone from the keyring", Outcome::success, [](TabAutoFill& t) { t.secrets.items.clear(); }, 1},
        {"page moved to another site", Outcome::success,
         [](TabAutoFill& t) { t.page()->currentURL = "https://evil.test/"; }, 0},
    };
    for (const auto& c : cases) {
        open(kBank + "/login");
        // One row empties the keyring, so it is filled afresh for each round. With alice as the
        // only login, index 0 is certain.
        secrets.items.clear();
        secrets.add("bank.example.com", "alice", "alice-pw");
        bell.beeps = 0;
        post(focus());
        panel().select(0);
        if (c.meanwhile) c.meanwhile(*this);
        // A true result shows that a confirmation was really pending, so the empty script list is
        // not due to a question that was never asked.
        ASSERT_TRUE(owner.reply(c.outcome)) << c.name;
        EXPECT_TRUE(page()->evaluatedScripts.empty()) << c.name;
        EXPECT_EQ(bell.beeps, c.beeps) << c.name;
        tab->destroy();
    }
    // A refused confirmation never reads the password.
    EXPECT_TRUE(owner.pending.empty());
}

TEST_F(TabAutoFill, NoAuthenticatorBeepsAndAGoneTabIgnoresTheReply) {
    open(kBank + "/login");
    // Without an authenticator the beep comes at once from select(), and no reply is awaited.
    tabs.services.authenticator = nullptr;
    post(focus());
    panel().select(0);
    EXPECT_EQ(bell.beeps, 1);
    EXPECT_TRUE(page()->evaluatedScripts.empty());

    tabs.services.authenticator = &owner;
    post(focus());
    panel().select(0);
    // The tab is gone while its confirmation is still pending. The late success must find no tab
    // to act for and must not read the password.
    tab->destroy();
    tab.reset();
    ASSERT_TRUE(owner.reply(Outcome::success));
    EXPECT_EQ(secrets.lookups, 0);
}

// Values are placed into script source as quoted literals, so each character that could end the
// literal has to be escaped. The slash is escaped too, which breaks up "</script>". Text that is
// not UTF-8 becomes an empty literal.
TEST_F(TabAutoFill, ScriptStringsSurviveQuotesSlashesAndLineBreaks) {
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString("plain"), "\"plain\"");
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString("a\"b\\c/d\ne\tf"), R"("a\"b\\c\/d\ne\tf")");
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString("</script>"), R"("<\/script>")");
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString("\x01"), R"("\u0001")");
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString("名字"), "\"名字\"");
    EXPECT_EQ(ostrel::TabAutoFillChannel::javaScriptString(std::string("\xff\xfe")), "\"\"");  // not UTF-8
    // The user name contains a quote and a closing bracket. Once escaped they stay inside the
    // first argument, and fill() still receives exactly two.
    EXPECT_EQ(ostrel::TabAutoFillChannel::autoFillScript("a\"); steal(\"", "p"),
              "(() => {\n    if (window.__ostrelAutoFill) {\n        window.__ostrelAutoFill.fill(\"a\\\"); "
              "steal(\\\"\", \"p\");\n    }\n})();");
}

TEST_F(TabAutoFill, ASubmittedPasswordIsOfferedForSavingAndSavedOnlyOnTheFirstButton) {
    // A reference to the growing list, so each size check below counts the dialogs since the start
    // of the test.
    auto& shown = dialogs.alerts;
    open(kBank + "/login");
    post(submitted("carol", "carol-pw"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].alert.messageText, "要存储“bank.example.com”的密码吗？");
    EXPECT_EQ(shown[0].alert.buttons, (std::vector<std::string>{"存储密码", "稍后"}));
    EXPECT_TRUE(shown[0].alert.fields.empty());
    // rfind with position 0 matches at the start only, so the result 0 means the text begins with
    // the account line.
    EXPECT_EQ(shown[0].alert.informativeText.rfind("账户：carol\n", 0), 0u) << shown[0].alert.informativeText;
    EXPECT_EQ(shown[0].alert.informativeText.find("carol-pw"), std::string::npos);
    EXPECT_EQ(shown[0].parent, page());
    // False plays the second button, "稍后", and true the first one.
    dialogs.answer(false);
    EXPECT_FALSE(store.hasCredential("bank.example.com", "carol"));

    // "稍后" remembers nothing: the next submission asks again.
    post(submitted("carol", "carol-pw"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].alert.buttons[0], "存储密码");
    dialogs.answer(true);
    EXPECT_EQ(store.password(SavedCredential("bank.example.com", "carol")), "carol-pw");

    // Already stored: the update wording, and an unchanged password is not written again.
    int writes = secrets.writes;
    post(submitted("carol", "carol-pw"));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].alert.messageText, "要更新“bank.example.com”的密码吗？");
    EXPECT_EQ(shown[2].alert.buttons, (std::vector<std::string>{"更新密码", "稍后"}));
    dialogs.answer(true);
    // The count was taken before the dialog, so equality proves that accepting an update with the
    // same password wrote nothing.
    EXPECT_EQ(secrets.writes, writes);

    // The answer needs no tab: the user may answer after closing it.
    post(submitted("", "anon-pw"));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[3].alert.informativeText.rfind("账户：未命名账户\n", 0), 0u);
    // The dialog is still open at this point. Its answer has to save through the store without
    // reaching back into the destroyed tab, and an empty user name is stored under the label shown
    // in the dialog.
    tab->destroy();
    tab.reset();
    dialogs.answer(true);
    EXPECT_EQ(store.password(SavedCredential("bank.example.com", "未命名账户")), "anon-pw");
}

TEST_F(TabAutoFill, SubmissionsThatAreNeverOfferedForSaving) {
    // Eight bullet characters, the kind of mask a page may show in place of a password; storing
    // them would replace a real one.
    const std::string placeholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    struct Case {
        const char* name;
        json body;
        ScriptMessageFrame frame;
    } cases[] = {
        {"empty password", submitted("carol", ""), frameOf(kBank)},
        {"placeholder password", submitted("carol", placeholder), frameOf(kBank)},
        {"no user name", {{"action", "submitted"}, {"password", "pw"}}, frameOf(kBank)},
        {"password not a string", submitted("carol", 1234), frameOf(kBank)},
        {"another site's name", submitted("carol", "pw", "evil.test"), frameOf(kBank)},
        {"page without a host", submitted("carol", "pw", ""), ScriptMessageFrame{"", "", true}},
    };
    // The page itself has no host, so the rows using the bank's frame take theirs from the frame,
    // and the last row has none at all.
    open("about:blank");
    page()->currentURL.reset();
    for (const auto& c : cases) {
        post(c.body, c.frame);
        EXPECT_TRUE(dialogs.alerts.empty()) << c.name;
    }

    tab->destroy();
    // The same kind of submission brings up a dialog in an ordinary tab, so the private flag alone
    // accounts for the silence here.
    open(kBank + "/login", /*isPrivate=*/true);
    post(submitted("carol", "pw"));
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_EQ(secrets.writes, 0);
}

}  // namespace
