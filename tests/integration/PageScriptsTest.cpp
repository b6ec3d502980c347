// The browser's page scripts (resources/js) in a real web view: the icon a page declares, the
// cosmetic cleanup and its undo, and the autofill agent in the browser's isolated world.
#include "core/pagescripts/InjectedScripts.h"
#include "integration/support/MainLoop.h"
#include "integration/support/ScratchFolders.h"
#include "integration/support/TestServer.h"
#include "integration/support/WindowedPage.h"
#include "platform/gtk/WebKitWebViewFactory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Loads small pages from a local server into real web views, runs the browser's own scripts in
// them and checks what the page, or the messages it sends, look like afterwards. The web view
// factory is built once, on first use, over a scratch directory, and every Page made here shares
// it. A Page evaluates scripts by running the main loop until the result is there, while its
// Delegate collects finished navigations and autofill messages for the tests to poll. User scripts
// and message channels have to be added before the page is loaded, as they take effect with the
// load.
gtk::WebKitWebViewFactory& factory() {
    static gtk::WebKitWebViewFactory instance = [] {
        fs::path dir = itest::programScratchDirectory("pagescripts");
        return gtk::WebKitWebViewFactory(dir / "data", dir / "cache");
    }();
    return instance;
}

struct Delegate : WebViewDelegate {
    // Only ever grows, so a test remembers the value before an action and waits for a larger one.
    int finishes = 0;
    // Message bodies with the frame that sent them, in order of arrival and across page loads.
    std::vector<std::pair<nlohmann::json, ScriptMessageFrame>> autofill;
    void webViewDidFinishNavigation() override { ++finishes; }
    void webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                        const ScriptMessageFrame& frame) override {
        if (channel == "ostrelAutoFill") autofill.emplace_back(body, frame);
    }
    // Lists the action of each message, with "?" for a body that has none. Callers that use back()
    // must first know that a message has arrived.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& [body, frame] : autofill) out.push_back(body.value("action", "?"));
        return out;
    }
};

struct Page : itest::WindowedPage<Delegate> {
    Page() : WindowedPage(factory(), true) {}
    // An empty world name means the page's own world; kBrowserWorld reaches the isolated one,
    // which has the same document but separate globals.
    JavaScriptResult evaluate(const std::string& script, const std::string& world = {}) {
        std::optional<JavaScriptResult> result;
        view->evaluateJavaScript(
            script, [&](const JavaScriptResult& r) { result = r; }, world);
        itest::runUntil([&] { return result.has_value(); });
        return result.value_or(JavaScriptResult{false, nullptr, "no answer"});
    }
    // A failed script becomes an "<error: ...>" string, so a comparison fails with the reason in
    // its output. It also differs from null, which ends a wait for a non-null value.
    nlohmann::json value(const std::string& script, const std::string& world = {}) {
        auto r = evaluate(script, world);
        return r.ok ? r.value : nlohmann::json("<error: " + r.error + ">");
    }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a missing script
// is reported by name and the test goes on with an empty one.
std::string script(const std::string& name) {
    auto text = InjectedScripts::shared().scriptContent(name);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
}

class PageScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& http = server.http();
        http.set_keep_alive_max_count(1);
        auto page = [](std::string body) {
            return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); };
        };
        // The largest icon is the 512 gif, which is passed over for its type, so the 180 touch
        // icon wins over the 16 one. The stylesheet link must not be taken for an icon at all.
        http.Get("/icons", page("<html><head>"
                                "<link rel=\"icon\" href=\"/small.png\" sizes=\"16x16\">"
                                "<link rel=\"apple-touch-icon\" href=\"/touch.png\" sizes=\"180x180\">"
                                "<link rel=\"icon\" type=\"image/gif\" href=\"/big.gif\" sizes=\"512x512\">"
                                "<link rel=\"stylesheet\" href=\"/s.css\">"
                                "</head><body></body></html>"));
        // The relative address has to be resolved against the base element: /assets/ and fav.ico
        // give /assets/fav.ico, not /fav.ico.
        http.Get("/relative-icon",
                 page("<html><head><base href=\"/assets/\"><link rel=\"shortcut icon\" href=\"fav.ico\">"
                      "</head><body></body></html>"));
        http.Get("/plain", page("<html><body>no icon</body></html>"));
        http.Get("/ads",
                 page("<html><body><ins class=\"adsbygoogle\" style=\"display:block\">ad</ins>"
                      "<div id=\"BAIDU_SSP__wrapper_1\">ad</div><div class=\"story\">story</div></body></html>"));
        // The search field stands outside the form and is no login field, which lets a test move
        // the focus away from the login. The "show" button has type=button and so does not submit
        // the form.
        http.Get("/login",
                 page("<html><body><input id=\"search\" type=\"search\">"
                      "<form action=\"/done\" method=\"post\">"
                      "<input id=\"user\" type=\"text\" name=\"u\"><input id=\"pw\" type=\"password\" name=\"p\">"
                      "<button type=\"button\" id=\"show\">show</button><button type=\"submit\">go</button>"
                      "</form></body></html>"));
        http.Post("/done", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>done</body></html>", "text/html");
        });
        server.start();
    }

    itest::TestServer server;
};

TEST_F(PageScriptsTest, ReadFaviconGivesTheBestDeclaredIconOrNothing) {
    Page page;
    ASSERT_TRUE(page.load(server.url("/icons")));
    EXPECT_EQ(page.value(script("read-favicon")), server.url("/touch.png"));  // gif is not an icon type
    ASSERT_TRUE(page.load(server.url("/relative-icon")));
    EXPECT_EQ(page.value(script("read-favicon")), server.url("/assets/fav.ico"));
    ASSERT_TRUE(page.load(server.url("/plain")));
    // A page that declares no icon gives an empty string, not null and not a guessed address.
    EXPECT_EQ(page.value(script("read-favicon")), "");
}

TEST_F(PageScriptsTest, CleanupHidesAdContainersAndRestoreShowsThemAgain) {
    Page page;
    ASSERT_TRUE(page.load(server.url("/ads")));
    // Lists the computed display of the three elements in document order: the ins, the ad div, the
    // story. After the cleanup that reads "none,none,block".
    const std::string displays =
        "[...document.querySelectorAll('ins, div')].map(e => getComputedStyle(e).display).join(',')";
    EXPECT_EQ(page.value(displays), "block,block,block");
    ASSERT_TRUE(page.evaluate(script("content-cleanup-standard")).error.empty());
    page.evaluate(script("content-cleanup-standard"));  // again, in a page where it already ran
    EXPECT_EQ(page.value(displays), "none,none,block");
    // The second run must find the style element of the first and not add another, since the id
    // has to stay unique.
    EXPECT_EQ(page.value("document.querySelectorAll('#ostrel-cleanup-style').length"), 1);
    page.evaluate(script("restore-hidden"));
    EXPECT_EQ(page.value(displays), "block,block,block");
}

TEST_F(PageScriptsTest, TrackerBlockAnswersTrackerCallsAndKeepsAnalyticsCallbacksWorking) {
    Page page;
    auto tracker = InjectedScripts::shared().makeTrackerBlockScript();
    ASSERT_TRUE(tracker);
    // Added before the load, so that the script is in place when /plain is opened.
    page.view->addUserScript(*tracker);
    ASSERT_TRUE(page.load(server.url("/plain")));
    // Polls an expression until it is no longer null, for at most 10 seconds, and returns null if
    // nothing came. Each script first sets its variable to null, and a rejected fetch stores
    // 'failed', so a failure ends the wait too.
    auto settle = [&](const std::string& expression) {
        nlohmann::json v;
        itest::runUntil([&] { return !(v = page.value(expression)).is_null(); }, 10);
        return v;
    };
    // No tracker host is reachable from here: only an answer made up by the script is a 204.
    page.evaluate(
        "window.r1 = null; fetch('https://hm.baidu.com/hm.js?x').then(r => window.r1 = r.status, () => window.r1 = 'failed')");
    EXPECT_EQ(settle("window.r1"), 204);
    page.evaluate("window.r2 = null; fetch('/plain').then(r => window.r2 = r.status, () => window.r2 = 'failed')");
    // A request to the page's own server must pass through untouched: 200 is the server's real
    // answer.
    EXPECT_EQ(settle("window.r2"), 200);
    // The page has no scripts of its own, so ga can only come from the injected one. Sites often
    // continue in hitCallback, for example to follow a link, and would hang if it were never
    // called.
    page.evaluate("window.hit = null; ga('send', 'event', 'c', 'a', {hitCallback: () => window.hit = 'called'})");
    EXPECT_EQ(settle("window.hit"), "called");
}

TEST_F(PageScriptsTest, AutofillAgentReportsLoginFieldsAndFillsInItsOwnWorld) {
    Page page;
    auto agent = InjectedScripts::shared().makeAutoFillScript();
    ASSERT_TRUE(agent);
    page.view->addUserScript(*agent);
    // Registered for the browser's world only; the checks below show that the page's world has no
    // handler of this name.
    page.view->registerScriptMessageChannel("ostrelAutoFill", InjectedScripts::kBrowserWorld);
    ASSERT_TRUE(page.load(server.url("/login")));

    // The page itself sees neither the agent nor the channel.
    EXPECT_EQ(page.value("typeof window.__ostrelAutoFill"), "undefined");
    EXPECT_EQ(page.value(
                  "!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrelAutoFill)"),
              false);
    EXPECT_EQ(page.value("typeof window.__ostrelAutoFill.fill", InjectedScripts::kBrowserWorld), "function");

    // Focusing the search field must send nothing. If it did, the first message examined below
    // would not be the one from the password field.
    page.evaluate("document.getElementById('search').focus()");
    page.evaluate("document.getElementById('pw').focus()");
    ASSERT_TRUE(itest::runUntil([&] { return !page.delegate.autofill.empty(); }, 5));
    // Both names refer into the delegate's vector, which may move its elements when another
    // message arrives. They are therefore read only before the next action in the page.
    const auto& [focus, frame] = page.delegate.autofill.front();
    EXPECT_EQ(focus["action"], "focus");
    EXPECT_EQ(focus["isTopFrame"], true);
    EXPECT_EQ(focus["hostname"], "127.0.0.1");
    for (const char* key : {"x", "y", "width", "height"}) EXPECT_TRUE(focus["rect"][key].is_number()) << key;
    EXPECT_GT(focus["rect"]["width"].get<double>(), 0);
    EXPECT_TRUE(frame.isMainFrame);

    // Leaving the login fields for another field is a blur.
    page.evaluate("document.getElementById('search').focus()");
    EXPECT_TRUE(itest::runUntil([&] { return page.delegate.actions().back() == "blur"; }, 5));

    page.evaluate("document.getElementById('user').focus()");
    ASSERT_TRUE(itest::runUntil([&] { return page.delegate.actions().back() == "focus"; }, 5));
    // Counted after the focus message of the user field has arrived, so any growth from here on
    // would come from the filling.
    size_t before = page.delegate.autofill.size();
    std::string fill =
        "(() => {\n    if (window.__ostrelAutoFill) {\n        window.__ostrelAutoFill.fill(\"me\\\"\\/\\\\\", \"s3cret\");\n    }\n})();";
    page.evaluate(fill, InjectedScripts::kBrowserWorld);
    // Read from the page's world although the fill ran in the isolated one: the two share the form
    // fields, only their globals differ.
    EXPECT_EQ(page.value("document.getElementById('user').value + '|' + document.getElementById('pw').value"),
              "me\"/\\|s3cret");
    // Filling moves the focus itself; that does not offer the logins again.
    EXPECT_EQ(page.delegate.autofill.size(), before);

    // A button that sends nothing is no submission; the submit button is.
    page.evaluate("document.getElementById('show').click()");
    // Taken before the submit; the load of /done then raises the count, which shows that the form
    // was really sent.
    int finishes = page.delegate.finishes;
    page.evaluate("document.querySelector('button[type=submit]').click()");
    ASSERT_TRUE(itest::runUntil([&] { return page.delegate.finishes > finishes; }));
    std::vector<nlohmann::json> submitted;
    // The list still holds the earlier focus and blur messages, so the submissions are picked out
    // by their action.
    for (const auto& [body, f] : page.delegate.autofill)
        if (body["action"] == "submitted") submitted.push_back(body);
    ASSERT_EQ(submitted.size(), 1u);  // click and submit event count once
    EXPECT_EQ(submitted[0]["username"], "me\"/\\");
    EXPECT_EQ(submitted[0]["password"], "s3cret");
    EXPECT_EQ(submitted[0]["hostname"], "127.0.0.1");
}

}  // namespace
