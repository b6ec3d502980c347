// The WebKitGTK web view adapter against a real web process and a server on 127.0.0.1.
#include "integration/support/ClosedPort.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"
#include "core/foundation/Paths.h"
#include "platform/WebDownload.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/WebKitContextMenuLocalizer.h"
#include "platform/gtk/WebKitConversions.h"
#include "platform/gtk/WebKitWebViewAdapter.h"
#include "platform/gtk/RenderingDevice.h"
#include "platform/gtk/WebKitWebViewFactory.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace ostrel;

namespace {

// Holds exactly one "Version/" and one "Safari/" token. The header test counts those tokens, so a
// second one in the sent agent would mean the engine's own tail was left in place.
constexpr const char* kSafariName = "Version/18.3 Safari/605.1.15";

// One factory serves the whole test program and is built on the first call, not during static
// initialisation. Its persistent data store, compiled content filters and process started ahead
// therefore carry over from one test to the next, which is why some tests take a baseline first or
// clear up behind themselves.
gtk::WebKitWebViewFactory& factory() {
    static gtk::WebKitWebViewFactory instance;
    return instance;
}

// Counts matches that do not overlap: after each hit the search goes on behind the whole token, so
// "aa" is found twice in "aaaa", not three times. The token must not be empty, because the search
// moves forward by its length.
int occurrences(const std::string& text, const std::string& token) {
    int n = 0;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) ++n;
    return n;
}

// Writes down every delegate call in arrival order so that a test can check it after the main loop
// has run. Navigation events share one list, which keeps their relative order visible; values such
// as titles and flags have lists of their own. The std::function hooks let a test answer a call,
// and an unset hook falls back to a default.
struct RecordingDelegate : WebViewDelegate {
    // Not owned, and needed only for titlesAtFinish. A delegate without it, like the popup's
    // below, records an empty title at each finish.
    WebView* view = nullptr;
    std::vector<std::string> events;  // "start", "finish", "fail"
    std::vector<std::optional<std::string>> titlesAtFinish;
    std::vector<double> progress;
    std::vector<std::optional<std::string>> titles, urls;
    std::vector<bool> backFlags, forwardFlags;
    // The bool is true when the load failed while still provisional, that is before the page was
    // committed.
    std::vector<std::pair<NavigationError, bool>> failures;
    std::vector<NavigationAction> actions;
    std::vector<NavigationResponse> responses;
    std::vector<std::tuple<std::string, nlohmann::json, ScriptMessageFrame>> messages;
    std::vector<std::pair<std::shared_ptr<WebDownload>, std::string>> downloads;
    std::vector<NavigationAction> createRequests;
    std::function<NavigationPolicy(const NavigationAction&)> actionPolicy;
    std::function<NavigationPolicy(const NavigationResponse&)> responsePolicy;
    std::function<WebView*(const NavigationAction&)> createView;
    std::function<void()> onClose;

    // Counts over the whole life of the delegate and never resets, so a test that waits for one
    // more event must take the count beforehand.
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    int terminations = 0;
    void webViewWebProcessTerminated() override { ++terminations; }
    void webViewEstimatedProgressChanged(double p) override { progress.push_back(p); }
    void webViewTitleChanged(const std::optional<std::string>& t) override { titles.push_back(t); }
    void webViewURLChanged(const std::optional<std::string>& u) override { urls.push_back(u); }
    void webViewCanGoBackChanged(bool b) override { backFlags.push_back(b); }
    void webViewCanGoForwardChanged(bool f) override { forwardFlags.push_back(f); }
    void webViewDidStartProvisionalNavigation() override { events.push_back("start"); }
    void webViewDidFinishNavigation() override {
        events.push_back("finish");
        // The title is read at this very moment, not at the end of the test. A title that came
        // only after the finish would be missing here even though view->title() later has it.
        titlesAtFinish.push_back(view ? view->title() : std::nullopt);
    }
    void webViewDidFailNavigation(const NavigationError& error, bool provisional) override {
        events.push_back("fail");
        failures.emplace_back(error, provisional);
    }
    NavigationPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) override {
        actions.push_back(action);
        // Without a hook everything is allowed, so plain loads need no setup. The action is stored
        // before the hook runs, so cancelled navigations are recorded too.
        return actionPolicy ? actionPolicy(action) : NavigationPolicy::allow;
    }
    NavigationPolicy webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) override {
        responses.push_back(response);
        return responsePolicy ? responsePolicy(response) : NavigationPolicy::allow;
    }
    void webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download, const std::string& fallback) override {
        downloads.emplace_back(download, fallback);
    }
    void webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                        const ScriptMessageFrame& frame) override {
        messages.emplace_back(channel, body, frame);
    }
    void webViewDidClose() override {
        // The event is recorded before the hook runs because the hook may destroy the view that is
        // making this call. Nothing after the hook touches the view.
        events.push_back("close");
        if (onClose) onClose();
    }
    WebView* webViewCreateWebView(const NavigationAction& action) override {
        createRequests.push_back(action);
        // Null means the page gets no new window. A view returned here stays owned by whoever made
        // it.
        return createView ? createView(action) : nullptr;
    }
};

// One view with a recording delegate, shown in a window of its own.
struct Harness {
    // The view exists before the window, and the delegate is attached before anything loads, so no
    // event of the first load is missed. A configuration with relatedTo or dataStore must point to
    // objects that are still alive here.
    explicit Harness(WebViewConfiguration configuration = {}) : view(factory().makeWebView(configuration)) {
        delegate.view = view.get();
        view->setDelegate(&delegate);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), adapter().widget());
        gtk_window_present(GTK_WINDOW(window));
    }
    // The test may already have reset the view, so it is checked first. The delegate is detached
    // before the view goes, so that tearing down a page is not recorded as events, and the window
    // goes last because the view's widget may still sit in it.
    ~Harness() {
        if (view) view->setDelegate(nullptr);
        view.reset();
        gtk_window_destroy(GTK_WINDOW(window));
    }
    // The cast is unchecked and relies on the factory making only this adapter type. It must not
    // be called once the view has been reset.
    gtk::WebKitWebViewAdapter& adapter() { return static_cast<gtk::WebKitWebViewAdapter&>(*view); }

    // n is a total since the harness was made, not a number of further finishes. After two loads,
    // waiting for one more means passing 3.
    bool waitForFinishes(int n) {
        return itest::runUntil([&] { return delegate.count("finish") >= n; });
    }
    // Takes the count before starting the load, so an earlier finish cannot satisfy the wait. A
    // load that fails never adds a finish, and the call then returns false when runUntil gives up.
    bool load(const std::string& url, RequestCachePolicy policy = RequestCachePolicy::useProtocolCachePolicy) {
        int before = delegate.count("finish");
        view->loadRequest(url, policy, 60);
        return waitForFinishes(before + 1);
    }
    // Turns the asynchronous call into a blocking one by running the main loop until the callback
    // has stored its result. An empty world name means the page's own world. With no reply in time
    // the caller gets a result that is not ok and carries the error "no answer".
    JavaScriptResult evaluate(const std::string& script, const std::string& world = {}) {
        std::optional<JavaScriptResult> result;
        view->evaluateJavaScript(
            script, [&](const JavaScriptResult& r) { result = r; }, world);
        itest::runUntil([&] { return result.has_value(); });
        return result.value_or(JavaScriptResult{false, nullptr, "no answer"});
    }

    // Declared before the view, so it is destroyed after it.
    RecordingDelegate delegate;
    std::unique_ptr<WebView> view;
    GtkWidget* window = nullptr;
};

// Each test gets a fresh server with the same small set of pages. The handlers run on the server's
// threads while the test thread runs the GTK main loop, so whatever both sides touch is guarded by
// the mutex.
class WebKitWebViewAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The body is captured by value because the handler outlives this call and runs later on a
        // server thread.
        auto page = [](const std::string& body) {
            return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); };
        };
        auto& http = server.http();
        // One request per connection: a kept-alive connection would hold the server's stop for seconds.
        http.set_keep_alive_max_count(1);
        http.Get("/one", page("<html><head><title>One</title></head><body>one</body></html>"));
        http.Get("/two", page("<html><head><title>Two</title></head><body>two</body></html>"));
        http.Get("/links", page("<html><body><a href=\"/two\" target=\"_blank\">two</a></body></html>"));
        http.Get("/framed", page("<html><body><a href=\"/two\">two</a><iframe src=\"/one\"></iframe></body></html>"));
        http.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/two"); });
        // The page has no title of its own, so a title of "script ran" can only come from the
        // script having been fetched and run.
        http.Get("/with-script", page("<html><head><script src=\"/blocked.js\"></script></head><body></body></html>"));
        http.Get("/blocked.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("document.title = 'script ran';", "text/javascript");
        });
        http.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
            // Requests are answered off the test thread, and header() reads the same vector under
            // the same lock.
            std::lock_guard lock(mutex);
            seenHeaders.push_back(req.headers);
            res.set_content("<html><body>headers</body></html>", "text/html");
        });
        http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Longer than the 0.3 second timeout used in the failure test, so that request surely
            // times out before the answer comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/html");
        });
        http.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
            // Sixteen bytes of a type the engine cannot display; the download test checks both the
            // byte count and the content.
            res.set_content(std::string("0123456789abcdef"), "application/octet-stream");
        });
        http.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
            // Max-Age makes it a lasting cookie and not a session cookie, so it belongs in a
            // persistent store's database.
            res.set_header("Set-Cookie", "flavour=oat; Path=/; Max-Age=3600");
            res.set_content("<html><body>cookie</body></html>", "text/html");
        });
        // Started only after all routes are in place, so the first request already finds its
        // handler.
        server.start();
    }

    // Gives the named header of the nth request to /headers, counted from 0. A request that never
    // came and a header that was not sent both give an empty string.
    std::string header(size_t request, const std::string& name) {
        std::lock_guard lock(mutex);
        if (request >= seenHeaders.size()) return {};
        auto it = seenHeaders[request].find(name);
        return it == seenHeaders[request].end() ? std::string() : it->second;
    }

    itest::TestServer server;
    std::mutex mutex;
    std::vector<httplib::Headers> seenHeaders;
};

// Pure string cases without a view. The engine's tail from "Version/" on, or from "Safari/" where
// there is no version, gives way to the application name; an agent without such a tail gets the
// name added at its end, and an empty name leaves the agent as it was.
TEST(UserAgentComposition, ReplacesTheEngineTailWithTheApplicationName) {
    struct Case {
        std::string engine, name, expected;
    };
    const std::vector<Case> cases = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15",
         kSafariName,
         std::string("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) ") + kSafariName},
        {"Mozilla/5.0 (X11) AppleWebKit/605.1.15 (KHTML, like Gecko)", kSafariName,
         std::string("Mozilla/5.0 (X11) AppleWebKit/605.1.15 (KHTML, like Gecko) ") + kSafariName},
        {"Mozilla/5.0 (X11) AppleWebKit/605.1.15 Safari/605.1.15", kSafariName,
         std::string("Mozilla/5.0 (X11) AppleWebKit/605.1.15 ") + kSafariName},
        {"Mozilla/5.0 (X11) Version/60.5 Safari/605.1.15", "", "Mozilla/5.0 (X11) Version/60.5 Safari/605.1.15"},
    };
    for (const auto& c : cases) EXPECT_EQ(gtk::userAgentWithApplicationName(c.engine, c.name), c.expected) << c.engine;
}

// The engine's page processes below this one (the sandbox puts its own processes between).
std::set<int> pageProcesses() {
    std::map<int, std::pair<int, std::string>> parentAndName;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only folders whose name starts with a digit are processes; /proc also holds entries such
        // as "meminfo" and "self".
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself hold spaces or parentheses, so it runs
        // from the first "(" to the last ")". For "42 (a b) c) S 7" the name is "a b) c", and what
        // follows gives state S and parent 7.
        const size_t open = stat.find('('), close = stat.rfind(')');
        // A process that ended between the listing and the read leaves an empty text, and is
        // skipped here.
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // A zombie has already ended and only waits to be reaped. Counting it would make a
        // finished page process look alive and the wait for its end fail.
        if (state != "Z") parentAndName[std::stoi(name)] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::set<int> found;
    for (const auto& [pid, info] : parentAndName) {
        // Linux cuts the name in this file to 15 characters, so "WebKitWebProcess" appears without
        // its last letter. The match is on the start of the name.
        if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
        // The climb ends at process 1 or at a parent missing from the snapshot. count() is asked
        // before the lookup, so the operator[] in the step never adds an entry to the map being
        // walked.
        for (int up = info.first; up > 1 && parentAndName.count(up); up = parentAndName[up].first) {
            if (up == getpid()) {
                found.insert(pid);
                break;
            }
        }
    }
    return found;
}

// Gives the processes that are new since an earlier snapshot: {10, 12, 15} without {10, 12} is
// {15}. A process that has ended since then does not show up. set_difference needs sorted input,
// which std::set provides.
std::set<int> without(const std::set<int>& all, const std::set<int>& old) {
    std::set<int> left;
    std::set_difference(all.begin(), all.end(), old.begin(), old.end(), std::inserter(left, left.end()));
    return left;
}

TEST_F(WebKitWebViewAdapterTest, TheNextViewTakesTheProcessStartedAheadAndAnUntakenOneEnds) {
    // Other tests may have left page processes running, so everything below is compared with this
    // snapshot and not with zero.
    const auto before = pageProcesses();
    factory().prelaunchPageProcess();
    // The process starts asynchronously and appears in /proc only after the main loop has run for
    // a while.
    ASSERT_TRUE(itest::runUntil([&] { return !without(pageProcesses(), before).empty(); }));
    const auto started = without(pageProcesses(), before);
    ASSERT_EQ(started.size(), 1u);
    {
        Harness h;
        // The process is taken when the view is made, not at its first load.
        EXPECT_FALSE(factory().hasPrelaunchedPageProcess());
        ASSERT_TRUE(h.load(server.url("/one")));
        // The load ran in the waiting process: the set of new processes is still exactly the one
        // started ahead.
        EXPECT_EQ(without(pageProcesses(), before), started);
        // The page is a tab of its own: no opener, and nothing before it in its history.
        auto page = h.evaluate("JSON.stringify([window.opener === null, history.length])");
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(page.value, "[true,1]");
        EXPECT_FALSE(h.view->canGoBack());
    }
    // A view whose first load comes late, after the bare view is gone, still has its process.
    factory().prelaunchPageProcess();
    {
        Harness h;
        // The condition is never true, so this simply keeps the main loop running for 4.5 seconds,
        // long enough for delayed clean-up to happen before the first load.
        itest::runUntil([] { return false; }, 4.5);
        ASSERT_TRUE(h.load(server.url("/two")));
        EXPECT_EQ(h.delegate.terminations, 0);
        EXPECT_EQ(h.delegate.count("fail"), 0);
    }
    // A private view never takes it; one nobody takes ends when it is dropped.
    const auto held = pageProcesses();
    factory().prelaunchPageProcess();
    ASSERT_TRUE(itest::runUntil([&] { return !without(pageProcesses(), held).empty(); }));
    // Remembered by process id, so the last check can tell that this very process ended, whatever
    // other page processes are still running.
    const auto spare = without(pageProcesses(), held);
    WebViewConfiguration privateView;
    privateView.usesNonPersistentDataStore = true;
    {
        Harness h(privateView);
        ASSERT_TRUE(h.load(server.url("/two")));
        // Checked after a complete load: the private view got its page from another process and
        // left the spare one waiting.
        EXPECT_TRUE(factory().hasPrelaunchedPageProcess());
    }
    factory().dropPrelaunchedPageProcess();
    // The process needs a moment to exit, so its absence is polled for and not checked once.
    EXPECT_TRUE(itest::runUntil([&] {
        auto now = pageProcesses();
        return std::none_of(spare.begin(), spare.end(), [&](int pid) { return now.count(pid); });
    }));
}

// Emulated GL would give every page's process a compositor heap of its own.
TEST_F(WebKitWebViewAdapterTest, PagesDrawInSoftwareOnlyWithoutAGpuDevice) {
    Harness h;
    WebViewConfiguration related;
    // A related view is made by a different path from a plain one, so both are checked for the
    // same drawing policy.
    related.relatedTo = h.view.get();
    auto popup = factory().makeWebView(related);
    auto expected =
        gtk::hasGpuDevice() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    for (WebView* view : {h.view.get(), popup.get()}) {
        auto* webView = static_cast<gtk::WebKitWebViewAdapter*>(view)->webKitWebView();
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(webView)), expected);
    }
    ASSERT_TRUE(h.load(server.url("/one")));
}

TEST_F(WebKitWebViewAdapterTest, PageLoadsReportLifecycleAndHistoryFlags) {
    Harness h;
    ASSERT_TRUE(h.load(server.url("/one")));
    auto& d = h.delegate;
    ASSERT_EQ(d.count("start"), 1);
    // Compares the positions of the first start and the first finish. The finish is known to exist
    // because load() waited for it.
    EXPECT_LT(std::find(d.events.begin(), d.events.end(), "start"),
              std::find(d.events.begin(), d.events.end(), "finish"));
    ASSERT_FALSE(d.progress.empty());
    EXPECT_DOUBLE_EQ(d.progress.back(), 1.0);
    EXPECT_NE(std::find(d.titles.begin(), d.titles.end(), std::optional<std::string>("One")), d.titles.end());
    EXPECT_NE(std::find(d.urls.begin(), d.urls.end(), std::optional<std::string>(server.url("/one"))), d.urls.end());
    EXPECT_EQ(h.view->url(), server.url("/one"));
    EXPECT_EQ(h.view->title(), "One");
    // WebKit sends the title after its FINISHED; the page's title is known when the finish arrives.
    EXPECT_EQ(d.titlesAtFinish, std::vector<std::optional<std::string>>{"One"});
    EXPECT_FALSE(h.view->canGoBack());
    // The view's own load is a main-frame navigation.
    ASSERT_FALSE(d.actions.empty());
    EXPECT_TRUE(d.actions.front().hasTargetFrame);
    EXPECT_TRUE(d.actions.front().targetIsMainFrame);
    ASSERT_FALSE(d.responses.empty());
    EXPECT_EQ(d.responses.front().statusCode, 200);
    EXPECT_EQ(d.responses.front().mimeType, "text/html");
    EXPECT_TRUE(d.responses.front().isHTTP);
    EXPECT_TRUE(d.responses.front().canShowMIMEType);
    EXPECT_TRUE(d.responses.front().isForMainFrame);

    ASSERT_TRUE(h.load(server.url("/two")));
    EXPECT_EQ(d.titlesAtFinish.back(), "Two");
    EXPECT_TRUE(h.view->canGoBack());
    EXPECT_FALSE(h.view->canGoForward());
    ASSERT_FALSE(d.backFlags.empty());
    // The last flag reported must agree with what the view itself answers, since a toolbar would
    // follow the delegate and not ask the view.
    EXPECT_TRUE(d.backFlags.back());

    // Going back finishes like any other load, but it does not go through load(), so the count is
    // taken by hand.
    int finishes = d.count("finish");
    h.view->goBack();
    ASSERT_TRUE(h.waitForFinishes(finishes + 1));
    EXPECT_EQ(h.view->url(), server.url("/one"));
    EXPECT_FALSE(h.view->canGoBack());
    EXPECT_TRUE(h.view->canGoForward());
    EXPECT_FALSE(d.backFlags.back());
    ASSERT_FALSE(d.forwardFlags.empty());
    EXPECT_TRUE(d.forwardFlags.back());
    EXPECT_EQ(d.count("fail"), 0);

    // Taken out of its window, the view lives on.
    h.view->removeFromSuperview();
    EXPECT_EQ(gtk_widget_get_parent(h.adapter().widget()), nullptr);
    EXPECT_EQ(gtk_window_get_child(GTK_WINDOW(h.window)), nullptr);
    EXPECT_EQ(h.view->url(), server.url("/one"));
}

TEST_F(WebKitWebViewAdapterTest, PageClosingItsWindowMayEndTheViewFromTheCallback) {
    Harness h;
    ASSERT_TRUE(h.load(server.url("/one")));
    // Destroys the view from inside a callback that the view itself is making, which is the hard
    // case: the adapter may touch none of its members after that call returns.
    h.delegate.onClose = [&] { h.view.reset(); };
    std::optional<JavaScriptResult> answered;
    h.view->evaluateJavaScript("window.close(); 1", [&](const JavaScriptResult& r) { answered = r; });
    // The script's reply is still pending when the view goes. The callback must be called all the
    // same, so that nobody waits for it for ever; whether it reports success is left open.
    ASSERT_TRUE(itest::runUntil([&] { return h.delegate.count("close") == 1 && answered.has_value(); }));
    EXPECT_EQ(h.view, nullptr);
    EXPECT_EQ(gtk_window_get_child(GTK_WINDOW(h.window)), nullptr);  // a view nobody drives leaves the screen
}

TEST_F(WebKitWebViewAdapterTest, FileURLLoadsWithItsRelativeResources) {
    auto folder = std::filesystem::path(g_get_user_cache_dir()) / "adapter-file-page";
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before the page is loaded.
    std::ofstream(folder / "page.html")
        << "<html><head><script src=\"relative.js\"></script></head><body></body></html>";
    std::ofstream(folder / "relative.js") << "document.title = 'relative ran';";
    std::string url = "file://" + (folder / "page.html").string();

    Harness h;
    // The second argument is the folder the page may read from. Without access to it the relative
    // script would not run and the title would not be set.
    h.view->loadFileURL(url, "file://" + folder.string() + "/");
    ASSERT_TRUE(h.waitForFinishes(1));
    EXPECT_EQ(h.view->url(), url);
    EXPECT_EQ(h.view->title(), "relative ran");
    ASSERT_FALSE(h.delegate.actions.empty());
    EXPECT_TRUE(h.delegate.actions.front().targetIsMainFrame);
}

TEST_F(WebKitWebViewAdapterTest, RequestsCarryUserAgentLanguagesAndCachePolicy) {
    WebViewConfiguration configuration;
    configuration.applicationNameForUserAgent = kSafariName;
    Harness h(configuration);
    // The two loads differ only in cache policy and must stay in this order, because header(0,
    // ...) and header(1, ...) below refer to them by position.
    ASSERT_TRUE(h.load(server.url("/headers"), RequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData));
    ASSERT_TRUE(h.load(server.url("/headers")));

    std::string agent = header(0, "User-Agent");
    // Guards the subtraction in the next check: with a shorter agent the unsigned difference would
    // wrap round and substr would throw.
    ASSERT_GE(agent.size(), std::string(kSafariName).size());
    EXPECT_EQ(agent.substr(agent.size() - std::string(kSafariName).size()), kSafariName) << agent;
    EXPECT_EQ(occurrences(agent, kSafariName), 1) << agent;
    EXPECT_EQ(occurrences(agent, "Safari/"), 1) << agent;
    EXPECT_EQ(occurrences(agent, "Version/"), 1) << agent;
    // rfind with position 0 can match only at the very start, so 0 means that the list begins with
    // zh-CN.
    EXPECT_EQ(header(0, "Accept-Language").rfind("zh-CN", 0), 0u) << header(0, "Accept-Language");
    EXPECT_NE(header(0, "Cache-Control").find("no-cache"), std::string::npos);
    EXPECT_EQ(header(1, "Cache-Control").find("no-cache"), std::string::npos);

    // The page sees the same agent the server saw.
    JavaScriptResult js = h.evaluate("navigator.userAgent");
    ASSERT_TRUE(js.ok) << js.error;
    EXPECT_EQ(js.value, agent);
}

TEST_F(WebKitWebViewAdapterTest, ScriptMessagesReachTheDelegateOnlyFromTheirWorld) {
    Harness h;
    // The channel is registered before the script is added and the page loaded, so the handler
    // exists by the time the script posts at the document's end.
    h.view->registerScriptMessageChannel("ostrelTest", "ostrel");
    UserScript script;
    script.name = "poster";
    script.worldName = "ostrel";
    script.injectionTime = UserScriptInjectionTime::atDocumentEnd;
    script.source = "window.webkit.messageHandlers.ostrelTest.postMessage({from: 'isolated', list: [1, 'two', null]});";
    h.view->addUserScript(script);
    ASSERT_TRUE(h.load(server.url("/one")));
    ASSERT_TRUE(itest::runUntil([&] { return !h.delegate.messages.empty(); }));

    // These are references into the vector, valid only until another message makes it grow. They
    // are read here, before the evaluations below cause more messages.
    auto& [channel, body, frame] = h.delegate.messages.front();
    EXPECT_EQ(channel, "ostrelTest");
    EXPECT_EQ(body, nlohmann::json::parse(R"({"from": "isolated", "list": [1, "two", null]})"));
    EXPECT_EQ(frame.origin, "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(frame.url, server.url("/one"));

    // The page's own world has no such channel.
    JavaScriptResult page = h.evaluate(
        "(() => { try { window.webkit.messageHandlers.ostrelTest.postMessage({from: 'page'}); return 'posted'; }"
        " catch (e) { return 'blocked'; } })()");
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.value, "blocked");
    // A later message from the isolated world arrives; the page's attempt never did.
    JavaScriptResult again =
        h.evaluate("window.webkit.messageHandlers.ostrelTest.postMessage({from: 'isolated-again'}); 7", "ostrel");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, 7);
    // Waiting for this second message gives a wrongly accepted message from the page time to
    // arrive first, so its absence from the list means something.
    ASSERT_TRUE(itest::runUntil([&] { return h.delegate.messages.size() >= 2; }));
    for (const auto& [c, b, f] : h.delegate.messages) EXPECT_NE(b.value("from", ""), "page");
    EXPECT_EQ(std::get<1>(h.delegate.messages[1]).value("from", ""), "isolated-again");

    // After unregistering, the isolated world cannot post either.
    h.view->unregisterScriptMessageChannel("ostrelTest", "ostrel");
    JavaScriptResult gone = h.evaluate(
        "(() => { try { window.webkit.messageHandlers.ostrelTest.postMessage({}); return 'posted'; }"
        " catch (e) { return 'blocked'; } })()",
        "ostrel");
    EXPECT_EQ(gone.value, "blocked");
}

TEST_F(WebKitWebViewAdapterTest, InteractionStateRestoresPageAndBackList) {
    std::vector<uint8_t> state;
    {
        Harness first;
        ASSERT_TRUE(first.load(server.url("/one")));
        ASSERT_TRUE(first.load(server.url("/two")));
        auto saved = first.view->interactionState();
        ASSERT_TRUE(saved.has_value());
        state = *saved;
    }
    ASSERT_FALSE(state.empty());

    Harness second;
    // Bytes that are no saved state, and no bytes at all, are refused with false and must not
    // start a navigation, which the start count of 0 confirms.
    EXPECT_FALSE(second.view->restoreInteractionState({1, 2, 3, 4}));
    EXPECT_FALSE(second.view->restoreInteractionState({}));
    EXPECT_EQ(second.delegate.count("start"), 0);

    ASSERT_TRUE(second.view->restoreInteractionState(state));
    // Restoring loads the current page by itself, without a further call. That is finish number 1,
    // and going back below is number 2.
    ASSERT_TRUE(second.waitForFinishes(1));
    EXPECT_EQ(second.view->url(), server.url("/two"));
    EXPECT_TRUE(second.view->canGoBack());
    ASSERT_FALSE(second.delegate.backFlags.empty());
    EXPECT_TRUE(second.delegate.backFlags.back());
    // The back list was never visited in this view; it came entirely from the saved state.
    second.view->goBack();
    ASSERT_TRUE(second.waitForFinishes(2));
    EXPECT_EQ(second.view->url(), server.url("/one"));
}

TEST_F(WebKitWebViewAdapterTest, FailedLoadsReportProvisionalFailures) {
    Harness h;
    ASSERT_TRUE(h.load(server.url("/one")));

    // Nothing listens on the port, so the connection is refused at once and no timeout is
    // involved.
    std::string refused = "http://127.0.0.1:" + std::to_string(itest::closedPort()) + "/missing";
    h.view->loadRequest(refused, RequestCachePolicy::useProtocolCachePolicy, 60);
    ASSERT_TRUE(itest::runUntil([&] { return !h.delegate.failures.empty(); }));
    // The failure is reported before WebKit has ended the load. Waiting for the end lets a wrongly
    // reported finish arrive before the finishes are counted.
    ASSERT_TRUE(itest::runUntil([&] { return !h.view->isLoading(); }));
    // Copies the pair, so the second failure can be added to the vector without disturbing these
    // names.
    auto [error, provisional] = h.delegate.failures.front();
    EXPECT_TRUE(provisional);
    EXPECT_EQ(error.failingURL, refused);
    EXPECT_FALSE(error.isCancellation);
    EXPECT_FALSE(error.isPolicyInterruption);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(h.delegate.count("finish"), 1);      // WebKit's FINISHED after the failure is not a finish
    EXPECT_EQ(h.view->url(), server.url("/one"));  // no error page replaced what was shown

    // A request that does not answer within its timeout fails as a timeout, not as a cancellation.
    h.view->loadRequest(server.url("/slow"), RequestCachePolicy::useProtocolCachePolicy, 0.3);
    ASSERT_TRUE(itest::runUntil([&] { return h.delegate.failures.size() >= 2; }));
    auto [timeout, timeoutProvisional] = h.delegate.failures[1];
    EXPECT_TRUE(timeoutProvisional);
    EXPECT_FALSE(timeout.isCancellation);
    EXPECT_EQ(timeout.code, G_IO_ERROR_TIMED_OUT);
    EXPECT_EQ(timeout.failingURL, server.url("/slow"));
}

TEST_F(WebKitWebViewAdapterTest, OnlyThePagesOwnNavigationsCountAsMainFrame) {
    Harness h;
    // Searches from the newest action back, so a URL visited more than once gives its latest
    // navigation. A URL never seen gives nullopt, which must be checked before it is used.
    auto actionFor = [&](const std::string& url) -> std::optional<NavigationAction> {
        for (auto it = h.delegate.actions.rbegin(); it != h.delegate.actions.rend(); ++it)
            if (it->url == url) return *it;
        return std::nullopt;
    };
    ASSERT_TRUE(h.load(server.url("/framed")));
    // The frame's own navigation is waited for separately and not assumed to have been recorded by
    // the time the page finishes.
    ASSERT_TRUE(itest::runUntil([&] { return actionFor(server.url("/one")).has_value(); }));
    EXPECT_TRUE(actionFor(server.url("/framed"))->targetIsMainFrame);
    EXPECT_FALSE(actionFor(server.url("/one"))->targetIsMainFrame);  // the iframe
    EXPECT_TRUE(actionFor(server.url("/one"))->hasTargetFrame);

    // A link the user follows in the page.
    int finishes = h.delegate.count("finish");
    // The trailing "true" gives the script a plain result to send back. A click made this way is
    // expected to count as a user gesture.
    ASSERT_TRUE(h.evaluate("document.querySelector('a').click(); true").ok);
    ASSERT_TRUE(h.waitForFinishes(finishes + 1));
    ASSERT_TRUE(actionFor(server.url("/two")));
    EXPECT_TRUE(actionFor(server.url("/two"))->targetIsMainFrame);
    EXPECT_TRUE(actionFor(server.url("/two"))->isUserGesture);

    // A server redirect of the page's own load.
    h.delegate.actions.clear();
    ASSERT_TRUE(h.load(server.url("/redirect")));
    EXPECT_EQ(h.view->url(), server.url("/two"));
    auto redirected = actionFor(server.url("/two"));
    ASSERT_TRUE(redirected);
    EXPECT_TRUE(redirected->isRedirect);
    EXPECT_TRUE(redirected->targetIsMainFrame);
}

TEST_F(WebKitWebViewAdapterTest, NewWindowRequestsReachTheDelegateWithoutTargetFrame) {
    Harness h;
    // Stands in for an application that opens such links itself: loads inside an existing frame go
    // ahead, and those asking for a new window are stopped here.
    h.delegate.actionPolicy = [](const NavigationAction& a) {
        return a.hasTargetFrame ? NavigationPolicy::allow : NavigationPolicy::cancel;
    };
    ASSERT_TRUE(h.load(server.url("/links")));
    // Built afresh from all recorded actions at each call, so its size is the running total: 1
    // after the link, 2 after the first window.open.
    auto newWindowActions = [&] {
        std::vector<NavigationAction> found;
        for (const auto& a : h.delegate.actions)
            if (!a.hasTargetFrame) found.push_back(a);
        return found;
    };

    ASSERT_TRUE(h.evaluate("document.querySelector('a').click(); true").ok);
    ASSERT_TRUE(itest::runUntil([&] { return newWindowActions().size() == 1; }));
    NavigationAction link = newWindowActions().front();
    EXPECT_EQ(link.url, server.url("/two"));
    EXPECT_FALSE(link.targetIsMainFrame);
    EXPECT_TRUE(link.isUserGesture);
    EXPECT_TRUE(h.delegate.createRequests.empty());  // cancelled: WebKit never asked for a view
    // The page that holds the link stays where it is.
    EXPECT_EQ(h.view->url(), server.url("/links"));

    // window.open goes straight to "create": without a view from the delegate the page gets no window and
    // the request is offered as an action without target frame.
    JavaScriptResult opened = h.evaluate("window.open('/one') === null");
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.value, true);
    ASSERT_EQ(h.delegate.createRequests.size(), 1u);
    ASSERT_EQ(newWindowActions().size(), 2u);
    EXPECT_EQ(newWindowActions()[1].url, server.url("/one"));

    // A delegate that makes a related view gives the page a real window, which loads the page.
    std::unique_ptr<WebView> popup;
    RecordingDelegate popupDelegate;
    h.delegate.createView = [&](const NavigationAction&) {
        WebViewConfiguration configuration;
        // WebKit requires a view given for a new window to be related to the one that asked for
        // it.
        configuration.relatedTo = h.view.get();
        popup = factory().makeWebView(configuration);
        popup->setDelegate(&popupDelegate);
        // Hands over a plain pointer; the unique_ptr in the test remains the owner and must live
        // as long as the page uses the window.
        return popup.get();
    };
    JavaScriptResult real = h.evaluate("window.open('/two') !== null");
    ASSERT_TRUE(real.ok) << real.error;
    EXPECT_EQ(real.value, true);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(itest::runUntil([&] { return popupDelegate.count("finish") >= 1; }));
    EXPECT_EQ(popup->url(), server.url("/two"));
    EXPECT_EQ(newWindowActions().size(), 2u);  // not offered again as a new-tab action
    // The same store object, not merely an equal one: a popup shares the cookies of the page that
    // opened it.
    EXPECT_EQ(&popup->websiteDataStore(), &h.view->websiteDataStore());
    popup->setDelegate(nullptr);
    popup.reset();
}

TEST_F(WebKitWebViewAdapterTest, ResponseTurnedIntoDownloadReachesTheDelegate) {
    Harness h;
    // The usual rule of a browser: show what the engine can display and download the rest.
    h.delegate.responsePolicy = [](const NavigationResponse& r) {
        return r.canShowMIMEType ? NavigationPolicy::allow : NavigationPolicy::download;
    };
    ASSERT_TRUE(h.load(server.url("/one")));
    // load() cannot be used here, because a load that turns into a download never reports a finish
    // and the wait would run out.
    h.view->loadRequest(server.url("/file.bin"), RequestCachePolicy::useProtocolCachePolicy, 60);
    ASSERT_TRUE(itest::runUntil([&] { return !h.delegate.downloads.empty(); }));

    ASSERT_FALSE(h.delegate.responses.empty());
    const NavigationResponse& response = h.delegate.responses.back();
    EXPECT_EQ(response.url, server.url("/file.bin"));
    EXPECT_FALSE(response.canShowMIMEType);
    // The header names arrive in lower case, whatever case the server sent. at() throws if the
    // entry is missing.
    EXPECT_EQ(response.headers.at("content-type"), "application/octet-stream");

    // The copy of the shared pointer keeps the download alive while its events are awaited.
    auto [download, fallback] = h.delegate.downloads.front();
    EXPECT_EQ(fallback, server.url("/file.bin"));
    EXPECT_EQ(download->originalRequestURL(), server.url("/file.bin"));

    auto target = std::filesystem::path(g_get_user_cache_dir()) / "adapter-download.bin";
    // Removes the result of an earlier run, so the content checked below must come from this
    // download.
    std::filesystem::remove(target);
    std::string suggested;
    bool finished = false;
    std::optional<std::string> failure;
    int64_t lastReceived = 0;
    // Four callbacks in fixed order: choose the destination, progress, finished, failed. They are
    // set only after the delegate has received the download, so it must not lose events that
    // happen before that.
    download->setEvents({
        [&](const WebDownload::DestinationRequest& request) -> std::optional<std::string> {
            suggested = request.suggestedFilename;
            return target.string();
        },
        [&](int64_t received, int64_t) { lastReceived = received; },
        [&] { finished = true; },
        [&](const std::string& message, bool) { failure = message; },
    });
    ASSERT_TRUE(itest::runUntil([&] { return finished || failure; }));
    EXPECT_TRUE(finished);
    // The message is streamed only when the check fails, which means only when failure holds a
    // value, so the dereference is valid.
    EXPECT_FALSE(failure) << *failure;
    EXPECT_EQ(suggested, "file.bin");
    // Equals the sixteen bytes of the served body, so the last progress report covers the whole
    // file.
    EXPECT_EQ(lastReceived, 16);
    std::ifstream in(target, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    EXPECT_EQ(contents.str(), "0123456789abcdef");

    // The page load that became a download ends as an interruption by the browser, never as a finish.
    ASSERT_TRUE(itest::runUntil([&] { return !h.view->isLoading(); }));
    // The one finish belongs to the load of /one at the start.
    EXPECT_EQ(h.delegate.count("finish"), 1);
    ASSERT_EQ(h.delegate.failures.size(), 1u);
    EXPECT_TRUE(h.delegate.failures[0].first.isPolicyInterruption);
    EXPECT_FALSE(h.delegate.failures[0].first.isCancellation);
    // The flag stored beside the error: the load was still provisional, so the page on screen was
    // never replaced.
    EXPECT_TRUE(h.delegate.failures[0].second);
    EXPECT_EQ(h.view->url(), server.url("/one"));
}

TEST_F(WebKitWebViewAdapterTest, RegisteredContentRuleListBlocksUntilRemoved) {
    // The raw string passes both backslashes on to JSON, which reads them as one. The rule's
    // pattern is therefore blocked\.js, with a literal dot.
    const char* rules = R"([{"trigger": {"url-filter": "blocked\\.js"}, "action": {"type": "block"}}])";
    GBytes* source = g_bytes_new(rules, strlen(rules));
    bool saved = false;
    // WebKit takes a plain C function pointer, so the lambda cannot capture anything and gets its
    // state through the data pointer.
    struct Box {
        bool* saved;
    } box{&saved};
    // Compiling the rules is asynchronous. The callback runs from the main loop, which is why the
    // wait below is needed before the list can be looked up.
    webkit_user_content_filter_store_save(
        factory().contentFilterStore(), "adapter-test-block", source, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            if (filter) {
                // The finish call hands over a reference, which is dropped on the next line. The
                // collection keeps its own, as the lookup after the wait shows.
                factory().contentFilters().add(filter);
                webkit_user_content_filter_unref(filter);
            }
            // The flag is set on failure too, so the wait always ends with the callback; the
            // lookup below then tells whether compiling worked.
            if (error) g_error_free(error);
            *static_cast<Box*>(data)->saved = true;
        },
        &box);
    g_bytes_unref(source);
    ASSERT_TRUE(itest::runUntil([&] { return saved; }));
    ASSERT_NE(factory().contentFilters().lookup("adapter-test-block"), nullptr);

    Harness h;
    h.view->addContentRuleList("no-such-list");  // not compiled: nothing to install
    h.view->addContentRuleList("adapter-test-block");
    ASSERT_TRUE(h.load(server.url("/with-script")));
    // Counted at the server, which shows that the request was never sent and not merely that its
    // result was ignored.
    EXPECT_EQ(server.hits("/blocked.js"), 0);
    EXPECT_NE(h.view->title(), "script ran");

    h.view->removeAllContentRuleLists();
    ASSERT_TRUE(h.load(server.url("/with-script")));
    // The script was never fetched before, so no cached copy can hide the request: it reaches the
    // server exactly once.
    EXPECT_EQ(server.hits("/blocked.js"), 1);
    EXPECT_EQ(h.view->title(), "script ran");
}

TEST_F(WebKitWebViewAdapterTest, CookiesStayInTheStoreOfTheirView) {
    WebViewConfiguration configuration;
    configuration.usesNonPersistentDataStore = true;
    Harness priv(configuration);
    ASSERT_TRUE(priv.load(server.url("/cookie")));
    // References to stores that belong to others: this one is used only while the private view
    // lives, the next one as long as the factory does.
    WebsiteDataStore& privateStore = priv.view->websiteDataStore();
    WebsiteDataStore& persistentStore = *factory().persistentDataStore();
    EXPECT_FALSE(privateStore.isPersistent());
    EXPECT_TRUE(persistentStore.isPersistent());

    // Turns the asynchronous query into a blocking one. An empty list means that the store
    // answered and has no records, while a missing answer gives "<no answer>", so a timeout cannot
    // pass for an empty store.
    auto fetch = [](WebsiteDataStore& store) {
        std::optional<std::vector<std::string>> names;
        store.fetchDataRecords({WebsiteDataType::cookies}, [&](std::vector<WebsiteDataRecord> records) {
            // Makes the optional hold an empty list first, so that an answer without records still
            // ends the wait.
            names.emplace();
            for (const auto& r : records) names->push_back(r.displayName);
        });
        itest::runUntil([&] { return names.has_value(); });
        return names.value_or(std::vector<std::string>{"<no answer>"});
    };
    EXPECT_EQ(fetch(privateStore), std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(fetch(persistentStore).empty());

    // A second private view has a store of its own; a view sharing the first one's store sees its cookie.
    Harness otherPrivate(configuration);
    EXPECT_TRUE(fetch(otherPrivate.view->websiteDataStore()).empty());
    WebViewConfiguration sharing = configuration;
    sharing.dataStore = &privateStore;
    Harness sharer(sharing);
    EXPECT_EQ(&sharer.view->websiteDataStore(), &privateStore);

    bool removed = false;
    // Records are matched by the display name that fetch returned, here the host.
    privateStore.removeData({WebsiteDataType::cookies}, {WebsiteDataRecord{"127.0.0.1"}}, [&] { removed = true; });
    ASSERT_TRUE(itest::runUntil([&] { return removed; }));
    EXPECT_TRUE(fetch(privateStore).empty());

    // A normal view's cookie goes to the persistent store, kept in SQLite in the private data folder.
    Harness normal;
    ASSERT_TRUE(normal.load(server.url("/cookie")));
    EXPECT_EQ(fetch(persistentStore), std::vector<std::string>{"127.0.0.1"});
    auto dataDir = paths::applicationSupportDirectory() / "WebKit";
    // owner_all is mode 0700: others on the machine can neither list nor enter the folders that
    // hold cookies and cached pages.
    EXPECT_EQ(std::filesystem::status(dataDir).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(paths::cachesDirectory() / "WebKit").permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::exists(dataDir / "cookies.sqlite"));
    bool cleared = false;
    // The persistent store is shared by all tests of the program and kept on disk, so the cookie
    // is removed again; the check above that it starts out empty depends on that.
    persistentStore.removeAllData({WebsiteDataType::cookies}, [&] { cleared = true; });
    ASSERT_TRUE(itest::runUntil([&] { return cleared; }));
    EXPECT_TRUE(fetch(persistentStore).empty());
}

}  // namespace

// A quiet wait is for code that must block for a script's reply without letting other work run in
// between. The test checks that the reply gets through while posted work and page events are held
// back until an ordinary turn of the main loop.
TEST_F(WebKitWebViewAdapterTest, AQuietWaitLetsRepliesInAndHoldsPageEventsAndPostedWork) {
    Harness h;
    ASSERT_TRUE(h.load(server.url("/one")));
    gtk::GLibScheduler scheduler;
    scheduler.setQuietWaits(true);
    bool posted = false;
    std::optional<JavaScriptResult> answer;
    size_t titlesBefore = h.delegate.titles.size();
    // Posted before the script is sent, so in an ordinary main loop it would be expected to run
    // first.
    scheduler.post([&] { posted = true; });
    h.view->evaluateJavaScript("6 * 7", [&](const JavaScriptResult& r) { answer = r; });
    // Starts as true so that the check below fails if the condition never sees an answer.
    bool postedDuringWait = true;
    scheduler.runUntil(
        [&] {
            if (!answer) return false;
            // Records the state at the moment the reply is first seen, inside the wait and before
            // control returns to the test.
            postedDuringWait = posted;
            return true;
        },
        std::chrono::seconds(10));
    // The script's reply arrived inside the wait; nothing else did.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(postedDuringWait);
    EXPECT_FALSE(posted);

    answer.reset();
    h.view->evaluateJavaScript("document.title = 'renamed'; 1", [&](const JavaScriptResult& r) { answer = r; });
    // The condition is never true, so the wait lasts the full 400 milliseconds. That gives the
    // title change time to arrive and be held back, while the reply of the same script comes
    // through.
    scheduler.runUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(h.delegate.titles.size(), titlesBefore) << "a page event reached the delegate mid-wait";
    EXPECT_FALSE(posted);

    // Held work runs once the wait is over.
    EXPECT_TRUE(itest::runUntil([&] { return posted; }));
}

TEST(WebKitContextMenuLocalizer, RetitlesTheEngineMenuByTheSharedRule) {
    // The engine's menu as it reaches the context-menu handler: stock items, one of ours with a
    // submenu, an engine item without a title of ours whose submenu holds one, and a separator.
    auto* ours = g_simple_action_new("ours", nullptr);
    WebKitContextMenu* oursSub = webkit_context_menu_new();
    // An item that would get a new title in a menu that is visited. Finding the same object
    // afterwards proves that submenus of our own items are skipped.
    WebKitContextMenuItem* untouchedReload =
        webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
    webkit_context_menu_append(oursSub, untouchedReload);
    WebKitContextMenuItem* oursItem = webkit_context_menu_item_new_from_gaction(G_ACTION(ours), "Ours", nullptr);
    webkit_context_menu_item_set_submenu(oursItem, oursSub);
    WebKitContextMenu* engineSub = webkit_context_menu_new();
    webkit_context_menu_append(engineSub,
                               webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK));
    // An item that keeps its object because it has no title of ours, yet its submenu is still
    // visited: the item for going back inside it is replaced.
    WebKitContextMenuItem* unicode = webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_UNICODE);
    webkit_context_menu_item_set_submenu(unicode, engineSub);
    WebKitContextMenuItem* openLink =
        webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW);
    WebKitContextMenuItem* separator = webkit_context_menu_item_new_separator();
    WebKitContextMenuItem* inspect =
        webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);

    WebKitContextMenu* menu = webkit_context_menu_new();
    // The order fixes the positions 0 to 4 that the checks below use.
    for (auto* item : {openLink, oursItem, unicode, separator, inspect}) webkit_context_menu_append(menu, item);
    std::vector<WebKitContextMenuItem*> before;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
        before.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    // Taken before the call, because localizing puts another object in this place.
    WebKitContextMenuItem* backBefore = webkit_context_menu_get_item_at_position(engineSub, 0);

    gtk::localizeContextMenu(menu);

    // Items with a title of ours are made anew with it (a stock item cannot be retitled), in place
    // and with their action; every other item is the very same object.
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), 5u);
    // Asks the menu anew at each call, so it gives the items as they are after localizing; the
    // vector holds them as they were before.
    auto at = [&](unsigned i) { return webkit_context_menu_get_item_at_position(menu, i); };
    EXPECT_NE(at(0), before[0]);
    // The replacement keeps the stock action, so choosing the item still does the same thing under
    // its new title.
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(at(0)), WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW);
    EXPECT_EQ(at(1), before[1]);
    EXPECT_EQ(webkit_context_menu_get_item_at_position(oursSub, 0), untouchedReload);  // our submenu is not visited
    EXPECT_EQ(at(2), before[2]);
    WebKitContextMenuItem* backAfter = webkit_context_menu_get_item_at_position(engineSub, 0);
    EXPECT_NE(backAfter, backBefore);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(backAfter), WEBKIT_CONTEXT_MENU_ACTION_GO_BACK);
    EXPECT_EQ(at(3), before[3]);
    EXPECT_NE(at(4), before[4]);
    EXPECT_EQ(webkit_context_menu_item_get_stock_action(at(4)), WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
    g_object_unref(menu);
    g_object_unref(ours);
}
