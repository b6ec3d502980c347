// Cookies and sessionStorage across a restart, against real web processes: the WebKitGTK cookie jar,
// the cookie archive between two engines, and the sessionStorage scripts in their two worlds.
#include "core/foundation/FileIO.h"
#include "core/foundation/Time.h"
#include "core/cookies/CookieArchive.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "integration/support/ScratchFolders.h"
#include "platform/gtk/WebKitCookieJar.h"
#include "platform/gtk/WebKitWebViewFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Owns one scratch folder for the length of a test. The tests declare it before the factory, store
// and view, so those are destroyed first and the folder is removed after them.
class TempDir {
public:
    // The engine may write a session's data again after the folder is gone.
    TempDir() : path(itest::programScratchDirectory("persist")) {}
    ~TempDir() {
        // With an error code a failed removal is ignored. The throwing overload would end the
        // program here, because destructors are noexcept.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Turns the jar's callback into a return value by running the main loop until the answer arrives.
// An empty optional means that the jar reported no list or that the wait ended without an answer;
// an empty vector means a jar without cookies.
std::optional<std::vector<HTTPCookie>> allCookies(CookieJar& jar) {
    // A flag of its own, because an empty optional is also a possible answer and result could not
    // tell it from no answer yet.
    bool answered = false;
    std::optional<std::vector<HTTPCookie>> result;
    jar.getAllCookies([&](std::optional<std::vector<HTTPCookie>> cookies) {
        result = std::move(cookies);
        answered = true;
    });
    itest::runUntil([&] { return answered; });
    return result;
}

// Matches by name alone, ignoring domain and path, so the tests give their cookies distinct names.
// The pointer leads into the caller's vector and is good only while that vector lives unchanged.
const HTTPCookie* find(const std::vector<HTTPCookie>& cookies, const std::string& name) {
    auto it = std::find_if(cookies.begin(), cookies.end(), [&](const HTTPCookie& c) { return c.name == name; });
    return it == cookies.end() ? nullptr : &*it;
}

struct PageDelegate : WebViewDelegate {
    int finished = 0;
    std::function<void(const std::string&, const nlohmann::json&, const ScriptMessageFrame&)> onMessage;
    void webViewDidFinishNavigation() override { ++finished; }
    void webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                        const ScriptMessageFrame& frame) override {
        if (onMessage) onMessage(channel, body, frame);
    }
};

// Runs the main loop while it waits, so script messages and navigation callbacks can arrive during
// the call. Without an answer the caller gets a default-constructed result.
JavaScriptResult evaluate(WebView& view, const std::string& script) {
    std::optional<JavaScriptResult> result;
    view.evaluateJavaScript(script, [&](const JavaScriptResult& r) { result = r; });
    itest::runUntil([&] { return result.has_value(); });
    return result.value_or(JavaScriptResult{});
}

TEST(CookieAndSessionStoragePersistence, TheJarRoundTripsEveryKindOfCookie) {
    TempDir dir;
    gtk::WebKitWebViewFactory factory(dir.path / "data", itest::webCacheDirectory(dir.path));
    gtk::WebKitCookieJar jar(factory.persistentNetworkSession());
    int changes = 0;
    jar.cookiesChanged().connect([&] { ++changes; });

    HTTPCookie session{"sid", "abc", "127.0.0.1", "/", std::nullopt, true, true, CookieSameSitePolicy::lax};
    // Whole seconds, so the exact comparison below does not depend on a fraction surviving the
    // jar: 1000.7 becomes 1000, plus one day gives 87400.
    double expiry = std::floor(timeutil::wallClockSince1970()) + 86'400;
    // The leading dot makes this a domain cookie, unlike the two beside it, and has to come back
    // as part of the domain.
    HTTPCookie persistent{"keep", "1", ".example.com", "/p", expiry, false, false, CookieSameSitePolicy::strict};
    HTTPCookie crossSite{"x", "2", "example.org", "/", expiry, true, false, CookieSameSitePolicy::none};
    int added = 0;
    bool allOk = true;
    for (const auto& c : {session, persistent, crossSite}) {
        // The answers may come after the loop has ended, so the callback uses the counters outside
        // it and not the loop's cookie.
        jar.addCookie(c, [&](bool ok) {
            allOk = allOk && ok;
            ++added;
        });
    }
    // Counts answers, not successes: a refused cookie then fails the allOk check instead of
    // looking like a timeout.
    ASSERT_TRUE(itest::runUntil([&] { return added == 3; }));
    EXPECT_TRUE(allOk);

    auto cookies = allCookies(jar);
    ASSERT_TRUE(cookies);
    ASSERT_EQ(cookies->size(), 3u);
    for (const auto& expected : {session, persistent, crossSite}) {
        const HTTPCookie* got = find(*cookies, expected.name);
        ASSERT_TRUE(got) << expected.name;
        EXPECT_EQ(*got, expected) << expected.name;
    }
    // The change signal is separate from the add callbacks and may come later. One is enough,
    // since the test does not require a signal per cookie.
    EXPECT_TRUE(itest::runUntil([&] { return changes > 0; }, 5));

    bool deleted = false;
    // A reported failure leaves the flag false, so the wait below fails for a refused deletion as
    // well as for a missing answer.
    jar.deleteAllCookies([&](bool ok) { deleted = ok; });
    ASSERT_TRUE(itest::runUntil([&] { return deleted; }));
    cookies = allCookies(jar);
    ASSERT_TRUE(cookies);
    EXPECT_TRUE(cookies->empty());
}

TEST(CookieAndSessionStoragePersistence, SessionCookiesComeBackInTheNextEngine) {
    TempDir dir;
    itest::TestServer server;
    std::string cookieHeader;
    server.http().Get("/set", [](const httplib::Request&, httplib::Response& res) {
        // Without Expires or Max-Age this is a session cookie, which an engine does not carry over
        // a restart by itself.
        res.set_header("Set-Cookie", "sid=abc; HttpOnly; Path=/");
        res.set_content("<!doctype html><title>set</title>", "text/html");
    });
    server.http().Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        cookieHeader = req.get_header_value("Cookie");
        res.set_content("<!doctype html><title>echo</title>", "text/html");
    });
    server.start();
    fs::path archive = dir.path / "SessionCookies" / "session-cookies.archive";

    {  // First launch: a page sets a session cookie; the change is archived.
        // The two launches use different data and cache folders, so the archive file is the one
        // path by which the cookie can reach the second engine.
        gtk::WebKitWebViewFactory factory(dir.path / "a-data", itest::webCacheDirectory(dir.path, "a-cache"));
        gtk::WebKitCookieJar jar(factory.persistentNetworkSession());
        CookieSessionStore store(&jar, Scheduler::main(), true, archive);
        store.restoreArchivedCookies();
        PageDelegate delegate;
        auto view = factory.makeWebView({});
        view->setDelegate(&delegate);
        view->loadRequest(server.url("/set"), RequestCachePolicy::useProtocolCachePolicy, 60);
        ASSERT_TRUE(itest::runUntil([&] { return delegate.finished > 0; }));
        // The cookie change may be noticed after the page has finished, so the writes are drained
        // at each poll; a single drain could come before there was anything to write.
        ASSERT_TRUE(itest::runUntil([&] {
            store.drainWrites();
            return fileio::exists(archive);
        }));
        store.persistSessionCookiesSynchronously(0.6);
        view->setDelegate(nullptr);
    }
    // The file is checked between the launches, so a failure shows whether saving or restoring
    // went wrong.
    auto bytes = fileio::readFile(archive);
    ASSERT_TRUE(bytes);
    auto archived = CookieArchive::decodeCookies(*bytes, timeutil::wallClockSince1970());
    ASSERT_TRUE(archived);
    ASSERT_TRUE(find(*archived, "sid"));
    EXPECT_TRUE(find(*archived, "sid")->isSessionOnly());
    EXPECT_TRUE(find(*archived, "sid")->httpOnly);

    // Next launch: an engine that never saw the cookie gets it back before the first page loads.
    gtk::WebKitWebViewFactory factory(dir.path / "b-data", itest::webCacheDirectory(dir.path, "b-cache"));
    gtk::WebKitCookieJar jar(factory.persistentNetworkSession());
    CookieSessionStore store(&jar, Scheduler::main(), true, archive);
    store.restoreArchivedCookies();
    PageDelegate delegate;
    auto view = factory.makeWebView({});
    view->setDelegate(&delegate);
    bool started = false;
    // The load waits for the store. Started directly, the request could leave before the cookie is
    // back in the jar, and the echoed header would be empty.
    store.performWhenReady([&] {
        started = true;
        view->loadRequest(server.url("/echo"), RequestCachePolicy::useProtocolCachePolicy, 60);
    });
    ASSERT_TRUE(itest::runUntil([&] { return delegate.finished > 0; }));
    EXPECT_TRUE(started);
    // A request carries just name and value, so the exact match also rules out a second cookie.
    EXPECT_EQ(cookieHeader, "sid=abc");
    view->setDelegate(nullptr);
}

TEST(CookieAndSessionStoragePersistence, EachFrameGetsOnlyItsOwnOriginsValuesAndReportsChanges) {
    itest::TestServer framed;  // another port: another origin
    framed.http().Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        // String() turns a missing value into the text "null", so a frame that was not seeded
        // still answers and fails the comparison with a readable value.
        res.set_content(
            "<!doctype html><script>parent.postMessage(String(sessionStorage.getItem('k')), '*');"
            "</script>",
            "text/html");
    });
    // Started before the page is defined, because the page's HTML contains this server's URL with
    // its port.
    framed.start();
    itest::TestServer server;
    std::string frameURL = framed.url("/frame");
    server.http().Get("/page", [frameURL](const httplib::Request&, httplib::Response& res) {
        // The inline script runs before the parser reaches the iframe, so the first reads are
        // recorded and the message listener is in place before the frame can post.
        res.set_content(
            "<!doctype html><script>"
            "window.firstRead = sessionStorage.getItem('k');"
            "window.kept = sessionStorage.getItem('kept');"
            "window.mapVisible = typeof savedByOrigin;"
            "window.canPost = !!(window.webkit && window.webkit.messageHandlers &&"
            " window.webkit.messageHandlers.ostrelSessionStorage);"
            "window.addEventListener('message', e => { window.frameRead = e.data; });"
            "</script><iframe src='" +
                frameURL + "'></iframe>",
            "text/html");
    });
    server.start();
    // The store's keys have to equal the origin as the browser writes it: scheme, host and port,
    // with no slash at the end.
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    std::string frameOrigin = "http://127.0.0.1:" + std::to_string(framed.port());

    TempDir dir;
    gtk::WebKitWebViewFactory factory(dir.path / "data", itest::webCacheDirectory(dir.path));
    WebSessionStorageStore store(Scheduler::main(), false);
    store.update(origin, {{"k", "main-value"}, {"kept", "saved"}});
    store.update(frameOrigin, {{"k", "frame-value"}});
    // No frame loads this origin. Its entry shows that a report from another origin leaves it
    // alone.
    store.update("https://bank.example", {{"secret", "s3cr3t"}});

    PageDelegate delegate;
    int messages = 0;
    delegate.onMessage = [&](const std::string& channel, const nlohmann::json& body, const ScriptMessageFrame& frame) {
        if (channel != WebSessionStorageStore::messageHandlerName) return;
        ++messages;
        store.handleMessage(body, frame);
    };
    auto view = factory.makeWebView({});
    view->setDelegate(&delegate);
    // Channel and scripts are set up before the load, since user scripts take effect when a
    // document is created. The channel belongs to the browser's world, which is why canPost is
    // false in the page's own.
    view->registerScriptMessageChannel(WebSessionStorageStore::messageHandlerName, InjectedScripts::kBrowserWorld);
    for (const auto& script : store.makeBootstrapUserScripts()) view->addUserScript(script);
    view->addUserScript(*store.makeChangeNotifierUserScript());
    view->loadRequest(server.url("/page"), RequestCachePolicy::useProtocolCachePolicy, 60);
    ASSERT_TRUE(itest::runUntil([&] { return delegate.finished > 0; }));
    // The frame's message is delivered separately from the end of navigation, so it needs its own
    // wait.
    ASSERT_TRUE(itest::runUntil([&] { return evaluate(*view, "window.frameRead !== undefined").value == true; }));

    // Seeded before the page's first script, each frame with its own origin's values only.
    EXPECT_EQ(evaluate(*view, "window.firstRead").value, "main-value");
    EXPECT_EQ(evaluate(*view, "window.frameRead").value, "frame-value");
    // typeof yields the text "undefined" for an undeclared name instead of throwing, so this shows
    // that the page cannot reach the map by that name.
    EXPECT_EQ(evaluate(*view, "window.mapVisible").value, "undefined");
    EXPECT_EQ(evaluate(*view, "window.canPost").value, false);
    EXPECT_EQ(messages, 0);  // putting the values back reported nothing

    // The page's own change reaches the store with the whole storage of its origin.
    auto changed = evaluate(*view, "sessionStorage.setItem('n', '1'); sessionStorage.removeItem('kept'); 'ok'");
    ASSERT_TRUE(changed.ok) << changed.error;
    ASSERT_TRUE(itest::runUntil([&] { return messages > 0; }));
    EXPECT_EQ(messages, 1);  // both calls of one task in one report
    auto map = store.storageByOrigin();
    // Indexing creates an empty entry for a missing origin, so a lost one fails the comparison.
    EXPECT_EQ(map[origin], (WebSessionStorageStore::Entries{{"k", "main-value"}, {"n", "1"}}));
    EXPECT_EQ(map[frameOrigin], (WebSessionStorageStore::Entries{{"k", "frame-value"}}));
    EXPECT_EQ(map["https://bank.example"], (WebSessionStorageStore::Entries{{"secret", "s3cr3t"}}));

    // localStorage changes stay quiet.
    evaluate(*view, "localStorage.setItem('l', '1'); 'ok'");
    // One more round trip to the web process gives an unwanted report time to arrive before the
    // count is checked.
    evaluate(*view, "1");
    EXPECT_EQ(messages, 1);
    // Detached while both objects still exist, so the view's teardown has no delegate to call.
    view->setDelegate(nullptr);
}

}  // namespace
