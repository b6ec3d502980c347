// Page dialogs and sign-in popups through a real WebKit view: what the page asks reaches the presenter,
// the answers reach the page, and window.open/window.close drive real popup windows.
#include "core/browser/BrowserSession.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "core/tabs/TabController.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "ui/PageDialogs.h"
#include "ui/WebPopupWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <fstream>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Answers every dialog on a later turn of the main loop, as a person would, from a list of answers.
class AnsweringPresenter : public PageDialogPresenter {
public:
    struct Seen {
        PageAlert alert;
        WebView* parent = nullptr;
    };
    // Records the request, then takes one answer off the front of the list; with an empty list the
    // page gets a default PageAlertAnswer. The completion is only posted here, so it runs after
    // this call has returned and the web view has to cope with a page that is still waiting.
    void presentAlert(const PageAlert& alert, WebView* parent,
                      std::function<void(const PageAlertAnswer&)> completion) override {
        seen.push_back({alert, parent});
        // Copied before pop_front, which destroys the element that front() refers to. The posted
        // lambda then holds its own copy.
        PageAlertAnswer answer = answers.empty() ? PageAlertAnswer{} : answers.front();
        if (!answers.empty()) answers.pop_front();
        Scheduler::main().post([completion, answer] { completion(answer); });
    }
    void presentOpenPanel(const OpenPanelRequest& request, WebView*,
                          std::function<void(std::optional<std::vector<std::string>>)> completion) override {
        panels.push_back(request);
        // The member is copied into the lambda when the panel is requested, so a test must set
        // files before the page asks. An unset optional is passed on as it is.
        Scheduler::main().post([completion, files = files] { completion(files); });
    }

    // Used up from the front, one entry per dialog, so a test lists its answers in the order in
    // which the page asks.
    std::deque<PageAlertAnswer> answers;
    std::vector<Seen> seen;
    std::vector<OpenPanelRequest> panels;
    std::optional<std::vector<std::string>> files;
};

// Runs a local HTTP server and a live browser session whose dialogs go to the scripted presenter,
// while its popups are real GTK windows. The session, the popup manager and the shared presenter
// hold pointers to each other's parts and to members of this fixture, so TearDown takes them apart
// in a fixed order.
class PageDialogsAndPopups : public ::testing::Test {
protected:
    void SetUp() override {
        // The returned handler keeps its own copy of the body, because requests arrive long after
        // SetUp has returned. Each page has a distinct title, which the tests use as the sign that
        // it has loaded.
        auto page = [](std::string body) {
            return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); };
        };
        auto& http = server.http();
        // The server closes each connection after one request, so idle connections kept by the web
        // view do not occupy its worker threads.
        http.set_keep_alive_max_count(1);
        http.Get("/", page("<!doctype html><title>Opener</title><body>opener</body>"));
        http.Get("/other", page("<!doctype html><title>Other</title><body>other</body>"));
        http.Get("/plain", page("<!doctype html><title>Plain</title><body>plain</body>"));
        http.Get("/upload", page("<!doctype html><title>Upload</title><body><input id=f type=file multiple></body>"));
        http.Get("/oauth2/authorize", page("<!doctype html><title>Sign in</title><body>sign in here</body>"));
        // The first request has no Authorization header and gets the 401 challenge, which makes
        // WebKit ask for a credential. The repeated request reaches the "Secret" page only if user
        // name and password were joined exactly as typed, space included.
        http.Get("/secret", [](const httplib::Request& req, httplib::Response& res) {
            // "ann:pa ss" in Base64.
            if (req.get_header_value("Authorization") == "Basic YW5uOnBhIHNz") {
                res.set_content("<!doctype html><title>Secret</title><body>in</body>", "text/html");
                return;
            }
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"Staff\"");
            res.set_content("<!doctype html><title>Denied</title>", "text/html");
        });
        server.start();

        live = std::make_unique<LiveSession>();
        session = live->session.get();
        window = live->window;
        PageDialogPresenter::setShared(&presenter);
        // The manager gets plain pointers to the session's web view factory and to popupWindows,
        // so both have to outlive it. TearDown therefore resets the manager before it resets live.
        WebPopupWindowManager::installShared(
            std::make_unique<WebPopupWindowManager>(live->factory.get(), &popupWindows));
        live->tabServices->dialogs = &presenter;
        live->tabServices->popups = &WebPopupWindowManager::shared();
    }

    void TearDown() override {
        // Cleared before the manager is destroyed, so the tab services never point to a manager
        // that is gone.
        live->tabServices->popups = nullptr;
        WebPopupWindowManager::resetShared();  // closes its popups
        PageDialogPresenter::setShared(nullptr);
        // Comes after the manager reset, because closing popups still needs the session's factory,
        // and before the presenter member dies, because the tab services still point to it.
        live.reset();
    }

    BrowserTab active() { return live->active(); }
    bool openAndWait(const std::string& path, const std::string& title) {
        session->navigate(server.url(path));
        return live->waitForTitle(title);
    }
    WebView& activeView() { return *live->activeView(); }
    // Turns the asynchronous call into a blocking one by running the main loop until the callback
    // has stored a result. The presenter's posted answers run on that same loop, so a script that
    // opens dialogs can finish inside this call. If the wait ends without a result, the caller
    // gets ok == false and "no answer".
    JavaScriptResult evaluate(WebView& view, const std::string& script) {
        std::optional<JavaScriptResult> result;
        view.evaluateJavaScript(script, [&](const JavaScriptResult& r) { result = r; });
        runUntil([&] { return result.has_value(); });
        return result.value_or(JavaScriptResult{false, nullptr, "no answer"});
    }
    // Asks the manager anew on each call, so a runUntil condition built on it sees popups come and
    // go.
    const std::vector<std::shared_ptr<WebPopupWindowController>>& popups() {
        return WebPopupWindowManager::shared().activeControllers();
    }

    TestServer server;
    std::unique_ptr<LiveSession> live;
    BrowserSession* session = nullptr;  // the live session's
    GtkWidget* window = nullptr;        // the live session's
    AnsweringPresenter presenter;
    ui::WebPopupWindowFactory popupWindows;
};

TEST_F(PageDialogsAndPopups, AlertConfirmAndPromptAnswersReachThePage) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    presenter.answers = {
        {true, {}},            // alert
        {true, {}},            // confirm: 确定
        {false, {}},           // confirm: 取消
        {true, {"Ostrel"}},    // prompt: typed text
        {false, {"ignored"}},  // prompt: 取消 answers null whatever the field holds
        {true, {""}},          // prompt: cleared field
    };
    // JavaScript evaluates the array from left to right and each dialog blocks the next, so dialog
    // n gets answer n. The alert takes the first answer but leaves nothing in the array, hence six
    // dialogs and five results.
    JavaScriptResult r = evaluate(activeView(),
                                  "alert('Hello'); JSON.stringify([confirm('Sure?'), confirm('Really?'),"
                                  " prompt('Name?', 'def'), prompt('Cancel?', 'x'), prompt('Empty?', 'y')])");
    ASSERT_TRUE(r.ok) << r.error;
    // The script returns a string made by JSON.stringify; parsing both sides compares values and
    // not spacing.
    EXPECT_EQ(nlohmann::json::parse(r.value.get<std::string>()),
              nlohmann::json::parse(R"([true, false, "Ostrel", null, ""])"));

    ASSERT_EQ(presenter.seen.size(), 6u);
    // The message text is the host that is asking and the page's own words are the informative
    // text, so the user can see where a dialog comes from.
    EXPECT_EQ(presenter.seen[0].alert, (PageAlert{PageAlert::Kind::alert, "127.0.0.1", "Hello", {"确定"}, {}}));
    EXPECT_EQ(presenter.seen[1].alert.kind, PageAlert::Kind::confirm);
    EXPECT_EQ(presenter.seen[1].alert.informativeText, "Sure?");
    // The prompt's single field has an empty placeholder, the page's default "def" as its starting
    // text, and false for not hiding what is typed.
    EXPECT_EQ(presenter.seen[3].alert,
              (PageAlert{PageAlert::Kind::prompt, "127.0.0.1", "Name?", {"确定", "取消"}, {{"", "def", false}}}));
    for (const auto& s : presenter.seen) EXPECT_EQ(s.parent, &activeView());
}

TEST_F(PageDialogsAndPopups, BackgroundTabsAlertWaitsUntilItsTabIsShown) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    // Read while the opener is still the active tab; once the new tab is selected, active() means
    // that one.
    std::string background = active().id;
    session->createTab(server.url("/other"), false, true);
    ASSERT_TRUE(live->waitForTitle("Other"));

    presenter.answers = {{true, {}}};
    std::optional<JavaScriptResult> result;
    // Called on the view directly, since the fixture's evaluate() would wait for a result that
    // cannot come before the tab is selected.
    session->controller(background)
        ->webView()
        ->evaluateJavaScript("confirm('From the background')", [&](const JavaScriptResult& r) { result = r; });
    // A condition that is never true simply runs the main loop for half a second, time in which a
    // dialog shown too early would turn up.
    runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(presenter.seen.empty());
    EXPECT_FALSE(result.has_value());  // the page waits

    session->selectTab(background);
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    ASSERT_EQ(presenter.seen.size(), 1u);
    // The parent is the view that asked, so the dialog belongs to the right tab.
    EXPECT_EQ(presenter.seen[0].parent, session->controller(background)->webView());
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->value, true);
}

TEST_F(PageDialogsAndPopups, ClosingATabAnswersItsWaitingDialogAsCancelled) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    std::string background = active().id;
    session->createTab(server.url("/other"), false, true);
    ASSERT_TRUE(live->waitForTitle("Other"));
    session->controller(background)->webView()->evaluateJavaScript("confirm('never shown')", nullptr);
    // The confirm reaches the controller asynchronously. Closing the tab before the dialog is
    // counted as waiting would test a tab without any dialog.
    ASSERT_TRUE(runUntil([&] { return session->controller(background)->waitingPageDialogCount() == 1; }));
    session->closeTab(background);
    runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(presenter.seen.empty());
}

TEST_F(PageDialogsAndPopups, BasicAuthenticationSignsInWithTheTypedCredential) {
    // The texts follow the order of the fields: user name first, then password. Together they give
    // the "ann:pa ss" that the server checks.
    presenter.answers = {{true, {"ann", "pa ss"}}};
    session->navigate(server.url("/secret"));
    // Only the authorised branch of the handler sends this title; a refused request would end at
    // "Denied".
    ASSERT_TRUE(live->waitForTitle("Secret")) << active().title;
    // One dialog means that the first credential was accepted and the user was not asked again.
    ASSERT_EQ(presenter.seen.size(), 1u);
    EXPECT_EQ(presenter.seen[0].alert.messageText, "需要身份验证");
    EXPECT_EQ(presenter.seen[0].alert.informativeText, "127.0.0.1 (Staff) 请求输入用户名和密码或访问令牌 (Token)：");
}

TEST_F(PageDialogsAndPopups, FileInputGetsTheChosenFiles) {
    ASSERT_TRUE(openAndWait("/upload", "Upload"));
    auto file = live->dir / "chosen.txt";
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the page is given the file.
    std::ofstream(file) << "hello";
    presenter.files = std::vector<std::string>{file.string()};
    ASSERT_TRUE(evaluate(activeView(), "document.getElementById('f').click(); true").ok);
    // The panel's answer is posted to a later turn of the loop, so the file list is still empty
    // right after click() and has to be polled.
    ASSERT_TRUE(runUntil([&] {
        auto r = evaluate(activeView(), "document.getElementById('f').files.length");
        return r.ok && r.value == 1;
    }));
    ASSERT_EQ(presenter.panels.size(), 1u);
    EXPECT_TRUE(presenter.panels[0].allowsMultipleSelection);
    // The page learns the bare file name, not the scratch directory it came from.
    EXPECT_EQ(evaluate(activeView(), "document.getElementById('f').files[0].name").value, "chosen.txt");
}

TEST_F(PageDialogsAndPopups, SignInWindowOpenShowsAPopupAndWindowCloseClosesIt) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    auto tabsBefore = session->tabs.get().size();
    // A window object is no plain value to hand back, so !! reduces it to a boolean: true means
    // window.open did not return null. The object stays in window.__popup for the check of closed
    // at the end.
    JavaScriptResult opened =
        evaluate(activeView(),
                 "window.__popup = window.open('/oauth2/authorize?client_id=x&response_type=code'); !!window.__popup");
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value, true);

    ASSERT_TRUE(runUntil([&] { return popups().size() == 1 && popups()[0]->isShown(); }));
    // A copy of the shared pointer, which keeps the controller alive after the manager has dropped
    // it from its list.
    auto controller = popups()[0];
    WebView& popupView = controller->webView();
    ASSERT_TRUE(runUntil([&] { return popupView.title() == "Sign in"; }));
    EXPECT_EQ(popupView.url(), server.url("/oauth2/authorize?client_id=x&response_type=code"));
    // Comparing addresses shows that popup and opener use the same store, so cookies set while
    // signing in are there for the opener too.
    EXPECT_EQ(&popupView.websiteDataStore(), &activeView().websiteDataStore());
    // The cast is unchecked and relies on the fixture's ui::WebPopupWindowFactory being the one
    // that made this window.
    auto* popupWindow = static_cast<ui::WebPopupWindow*>(controller->window());
    ASSERT_NE(popupWindow, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popupWindow->window())));
    EXPECT_EQ(gtk_window_get_transient_for(popupWindow->window()), GTK_WINDOW(window));
    // The window takes over the page title in a step of its own, so this is awaited separately.
    // GTK returns null for a window without a title, and std::string must not be built from null.
    ASSERT_TRUE(runUntil([&] { return std::string(gtk_window_get_title(popupWindow->window()) ?: "") == "Sign in"; }));
    int width = 0, height = 0;
    gtk_window_get_default_size(popupWindow->window(), &width, &height);
    // The script asked for no size, so these are the default measurements of a popup.
    EXPECT_EQ(width, 520);
    EXPECT_EQ(height, 640);
    EXPECT_EQ(session->tabs.get().size(), tabsBefore);

    // The popup stays open while nothing closes it.
    runUntil([] { return false; }, 0.5);
    ASSERT_EQ(popups().size(), 1u);

    // The page in the popup closes its own window; the opener's tab stays.
    std::string tabID = active().id;
    ASSERT_TRUE(evaluate(popupView, "window.close(); true").ok);
    ASSERT_TRUE(runUntil([&] { return popups().empty(); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popupWindow->window())));
    EXPECT_EQ(active().id, tabID);
    EXPECT_EQ(session->tabs.get().size(), tabsBefore);
    // Polled because the opener's page may learn of the closing later than the browser does.
    EXPECT_TRUE(runUntil([&] { return evaluate(activeView(), "window.__popup.closed").value == true; }));
}

TEST_F(PageDialogsAndPopups, WindowOpenWithASizeIsAPopupAndAnOrdinaryAddressATab) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    // The size alone makes this a popup: the address is empty and has nothing of a sign-in page.
    ASSERT_TRUE(evaluate(activeView(), "window.open('', '', 'width=200,height=300'); true").ok);
    ASSERT_TRUE(runUntil([&] { return popups().size() == 1 && popups()[0]->isShown(); }));
    auto* popupWindow = static_cast<ui::WebPopupWindow*>(popups()[0]->window());
    int width = 0, height = 0;
    gtk_window_get_default_size(popupWindow->window(), &width, &height);
    EXPECT_EQ(width, 380);  // raised to the smallest popup
    EXPECT_EQ(height, 400);
    // Clears the list so that the empty check further down speaks only of the second window.open.
    WebPopupWindowManager::shared().closeAllPopups();

    // An ordinary address without features: a new selected tab, and only that tab loads it.
    auto tabsBefore = session->tabs.get().size();
    ASSERT_TRUE(evaluate(activeView(), "window.open('/plain'); true").ok);
    ASSERT_TRUE(runUntil([&] { return session->tabs.get().size() == tabsBefore + 1 && active().title == "Plain"; }));
    EXPECT_EQ(active().url, server.url("/plain"));
    EXPECT_TRUE(popups().empty());
    // Leaves time for a second request to arrive before the hits are counted; a load in both a
    // popup and a tab would give 2.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(server.hits("/plain"), 1);
}

TEST_F(PageDialogsAndPopups, GtkDialogsShowTheTextsOverThePageWindowAndReportTheAnswer) {
    ASSERT_TRUE(openAndWait("/", "Opener"));
    ui::PageDialogs dialogs(GTK_WINDOW(window));
    EXPECT_EQ(dialogs.windowFor(&activeView()), GTK_WINDOW(window));
    // Without a view to go by, the window given to the constructor is used.
    EXPECT_EQ(dialogs.windowFor(nullptr), GTK_WINDOW(window));

    // Returns the first message dialog among GTK's toplevel windows, or null if there is none.
    // g_list_model_get_item hands out a new reference, which is dropped at once because GTK keeps
    // its own on a toplevel; the result is therefore borrowed and valid only while the dialog
    // exists.
    auto findDialog = []() -> GtkWidget* {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* w = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
            g_object_unref(w);
            if (GTK_IS_MESSAGE_DIALOG(w)) return w;
        }
        return nullptr;
    };
    // Walks the message area depth first, so the entries come out in the order in which they were
    // added to it. The lambda is held in a std::function because it has to call itself.
    auto entriesOf = [](GtkWidget* dialog) {
        std::vector<GtkWidget*> found;
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
            if (GTK_IS_ENTRY(w)) found.push_back(w);
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
        };
        walk(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
        return found;
    };

    std::optional<PageAlertAnswer> answer;
    PageAlert auth{PageAlert::Kind::authentication,
                   "需要身份验证",
                   "host 请求",
                   {"登录", "取消"},
                   {{"用户名 / Token", "", false}, {"密码 / Token", "", true}}};
    dialogs.presentAlert(auth, &activeView(), [&](const PageAlertAnswer& a) { answer = a; });
    GtkWidget* dialog = findDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    auto entries = entriesOf(dialog);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entries[0])), "用户名 / Token");
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(entries[0])));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(entries[1])));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));  // typing goes to the user name
    // In GTK 4 the keyboard focus sits on the text widget inside an entry, so a descendant of the
    // entry counts as well.
    EXPECT_TRUE(focus == entries[0] || (focus && gtk_widget_is_ancestor(focus, entries[0])));
    gtk_editable_set_text(GTK_EDITABLE(entries[0]), "ann");
    gtk_editable_set_text(GTK_EDITABLE(entries[1]), "secret");
    // The response signal is emitted during this call, which is why the answer can be checked
    // without running the main loop.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->firstButton);
    EXPECT_EQ(answer->fieldTexts, (std::vector<std::string>{"ann", "secret"}));
    // Gives the loop a moment to finish removing the dialog before the toplevels are searched
    // again.
    runUntil([] { return false; }, 0.1);
    EXPECT_EQ(findDialog(), nullptr);

    // Any other way out is a cancel, also a dialog destroyed unanswered.
    answer.reset();
    dialogs.presentAlert({PageAlert::Kind::confirm, "t", "m", {"确定", "取消"}, {}}, &activeView(),
                         [&](const PageAlertAnswer& a) { answer = a; });
    ASSERT_NE(findDialog(), nullptr);
    // Destroys the window without any response, so the answer has to come from the dialog's end.
    // It is awaited because it need not arrive within this call.
    gtk_window_destroy(GTK_WINDOW(findDialog()));
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->firstButton);
}

}  // namespace
