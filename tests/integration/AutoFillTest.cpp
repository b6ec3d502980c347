// Password autofill through a real web view: the browser's agent reports a focused login field, the
// panel offers the saved login, choosing it (the owner approves) fills the form; page scripts can
// neither post on the browser's channel nor catch the fill; a submitted login is offered for saving.
#include "core/browser/BrowserSession.h"
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "fakes/FakeOwnerAuthenticator.h"
#include "fakes/FakePageDialogPresenter.h"
#include "fakes/InMemorySecretStore.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "platform/gtk/WebKitWebViewAdapter.h"
#include "ui/AutoFillPopover.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace ostrel;
using namespace ostrel::itest;

namespace {

const char* kLoginPage = R"(<!doctype html><title>Login</title>
<style>body{margin:0} input{position:absolute;left:40px;width:200px;height:24px;box-sizing:border-box}</style>
<form id=form action="/done" method="post">
<input id=user name=user type=text autocomplete=username style="top:100px">
<input id=pw name=pw type=password style="top:140px">
<button id=go type=submit style="position:absolute;top:180px;left:40px">登录</button>
</form>)";

class AutoFill : public ::testing::Test {
protected:
    void SetUp() override {
        server.http().Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kLoginPage, "text/html");
        });
        server.http().Post("/done", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>Done</title>", "text/html");
        });
        server.start();

        CredentialStore::setShared(&credentials);
        owner.answer = OwnerAuthenticator::Outcome::success;
        OwnerAuthenticator::setShared(&owner);
        panel().setPresenter(&popover);

        LiveSessionOptions options;
        options.tempPattern = "/tmp/ostrel-autofill-XXXXXX";
        live = std::make_unique<LiveSession>(options);
        session = live->session.get();
    }

    void TearDown() override {
        panel().dismiss();
        live->endSession();
        panel().setPresenter(nullptr);
        OwnerAuthenticator::setShared(nullptr);
        CredentialStore::setShared(nullptr);
        live.reset();
    }

    // The test page is http on a port of its own: its logins are kept under both.
    std::string loginServer() const { return "127.0.0.1:" + std::to_string(server.port()); }

    static AutoFillPopoverController& panel() { return AutoFillPopoverController::shared(); }
    WebView* page() { return live->activeView(); }

    void openLoginPage() {
        session->navigate(server.url("/login"));
        ASSERT_TRUE(runUntil([&] {
            auto tab = session->activeTab();
            return tab && tab->title == "Login" && !tab->isLoading;
        }));
    }

    // Runs a script in the page's own world and waits for its value.
    nlohmann::json evaluate(const std::string& script) {
        std::optional<JavaScriptResult> result;
        page()->evaluateJavaScript(script, [&](const JavaScriptResult& r) { result = r; });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << script;
        if (!result || !result->ok) return nullptr;
        return result->value;
    }

    TestServer server;
    fakes::InMemorySecretStore secrets;
    CredentialStore credentials{secrets};
    fakes::FakeOwnerAuthenticator owner;
    fakes::ScopedFakePageDialogPresenter dialogs;
    ui::AutoFillPopover popover;
    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;  // the live session's
};

TEST_F(AutoFill, FocusOffersTheSavedLoginAndChoosingItFillsTheForm) {
    // Quotes, solidi and reverse solidi reach the field unchanged (a password field drops line breaks).
    const std::string password = "p\"a/s\\s</script>'word";
    secrets.add(loginServer(), "alice", password, "http");
    // The same site on https keeps its own logins: never offered on this http page.
    secrets.add("127.0.0.1", "https-only", "other");
    secrets.add("example.com", "stranger", "other");
    openLoginPage();
    // The page's own script may try to catch what the browser fills in.
    evaluate("window.__ostrelAutoFill = {fill: function (u, p) { window.caught = p; }}; true");

    GtkWidget* webWidget = static_cast<gtk::WebKitWebViewAdapter*>(page())->widget();
    gtk_widget_grab_focus(webWidget);
    evaluate("document.getElementById('pw').focus(); true");
    ASSERT_TRUE(runUntil([&] { return panel().isShown(); }));
    ASSERT_EQ(panel().credentials().size(), 1u);
    EXPECT_EQ(panel().credentials()[0].id(), loginServer() + "|alice");
    EXPECT_EQ(panel().hostname(), "127.0.0.1");
    ASSERT_TRUE(panel().fieldRect());
    EXPECT_NEAR(panel().fieldRect()->x, 40, 0.5);
    EXPECT_NEAR(panel().fieldRect()->y, 140, 0.5);
    EXPECT_NEAR(panel().fieldRect()->width, 200, 0.5);
    EXPECT_NEAR(panel().fieldRect()->height, 24, 0.5);
    ASSERT_NE(popover.popover(), nullptr);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(popover.popover()); }));
    // The panel leaves the keyboard with the page and its field.
    EXPECT_TRUE(gtk_widget_has_focus(webWidget));
    EXPECT_EQ(evaluate("[document.hasFocus(), document.activeElement.id]"), nlohmann::json({true, "pw"}));

    GtkListBoxRow* row = gtk_list_box_get_row_at_index(popover.list(), 0);
    ASSERT_NE(row, nullptr);
    g_signal_emit_by_name(popover.list(), "row-activated", row);
    EXPECT_FALSE(panel().isShown());
    EXPECT_EQ(popover.popover(), nullptr);
    EXPECT_EQ(owner.reasons, (std::vector<std::string>{"自动填充 " + loginServer() + " 的已保存密码"}));

    nlohmann::json expected = {"alice", password};
    ASSERT_TRUE(runUntil([&] {
        return evaluate("[document.getElementById('user').value, document.getElementById('pw').value]") == expected;
    }));
    EXPECT_EQ(evaluate("typeof window.caught"), "undefined");
}

TEST_F(AutoFill, PageScriptsCannotPostOnTheBrowsersChannel) {
    secrets.add(loginServer(), "alice", "secret", "http");
    openLoginPage();
    auto outcome = evaluate(R"((() => {
        try {
            window.webkit.messageHandlers.ostrelAutoFill.postMessage(
                {action: "focus", rect: {x: 1, y: 1, width: 10, height: 10}, hostname: location.hostname});
            return "posted";
        } catch (e) {
            return "unreachable";
        }
    })())");
    EXPECT_EQ(outcome, "unreachable");
    // Messages travel in order with script results: after a further round trip a message the page
    // had managed to post would have arrived.
    evaluate("true");
    runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(panel().isShown());

    // The browser's own agent is heard on the same page.
    evaluate("document.getElementById('user').focus(); true");
    EXPECT_TRUE(runUntil([&] { return panel().isShown(); }));
}

TEST_F(AutoFill, AClickOutsideClosesThePanelAndReachesThePage) {
    secrets.add(loginServer(), "alice", "secret", "http");
    openLoginPage();
    // The page keeps its focus on the click, so no blur report is what closes the panel.
    evaluate(
        "window.clicks = 0; document.addEventListener('mousedown', e => { ++window.clicks; e.preventDefault(); });"
        "true");
    evaluate("document.getElementById('pw').focus(); true");
    ASSERT_TRUE(runUntil([&] { return panel().isShown() && gtk_widget_get_mapped(popover.popover()); }));
    // A real pointer press far from the panel (the window sits at the screen's origin).
    ASSERT_EQ(std::system("xdotool mousemove 700 600 click 1"), 0);
    ASSERT_TRUE(runUntil([&] { return !panel().isShown(); }));
    EXPECT_EQ(popover.popover(), nullptr);
    EXPECT_TRUE(runUntil([&] { return evaluate("window.clicks") == 1; }));
    EXPECT_EQ(evaluate("document.activeElement.id"), "pw");
}

TEST_F(AutoFill, ASubmittedLoginIsOfferedForSaving) {
    openLoginPage();
    evaluate(R"(document.getElementById('user').value = 'carol';
                document.getElementById('pw').value = 'carol-pw';
                document.getElementById('go').click(); true)");
    ASSERT_TRUE(runUntil([&] { return !dialogs.presenter.alerts.empty(); }));
    EXPECT_EQ(dialogs.presenter.alerts[0].alert.messageText, "要存储“127.0.0.1”的密码吗？");
    EXPECT_EQ(dialogs.presenter.alerts[0].alert.informativeText.rfind("账户：carol\n", 0), 0u);
    dialogs.presenter.answer(true);
    SavedCredential carol(loginServer(), "carol");
    carol.scheme = "http";
    EXPECT_EQ(credentials.password(carol), "carol-pw");
}

}  // namespace
