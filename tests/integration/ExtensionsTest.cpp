// The extension engine in real web views against a server on 127.0.0.1: content scripts at each
// run_at, exclusions and site access, storage across a restart, messaging with a popup, the bridge's
// refusals, the scheme's 404 for web pages, private tabs, the page-side matcher and the built-ins.
#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/extensions/MatchPattern.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/tabs/TabController.h"
#include "integration/support/LiveSession.h"
#include "integration/support/MainLoop.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The probe's ID is worked out from this folder's canonical path, so the folder has to exist on
// the machine that runs the tests.
const fs::path kProbe = fs::path(OSTREL_TEST_FIXTURES) / "extensions" / "probe";
const fs::path kIdleProbe = fs::path(OSTREL_TEST_FIXTURES) / "extensions" / "idle-probe";
const std::string kNight = extensionid::kBuiltIns[0].id;

// Runs `body` as the body of an async function, so it needs its own `return` and may use `await`.
// Without a world argument it runs in the page's own world. Failures come back as marker strings,
// not as null, so an expected null is met only by a script that really answered null.
json evaluate(WebView* view, const std::string& body, const std::string& world = {}) {
    // Empty means no answer has come yet, which an answer holding null must not be mistaken for.
    std::optional<JavaScriptResult> result;
    view->callAsyncJavaScript(
        body, [&](const JavaScriptResult& r) { result = r; }, world);
    // The answer arrives through the main loop, so the loop has to turn here; blocking would keep
    // the callback from running.
    runUntil([&] { return result.has_value(); });
    if (!result) return "<no answer>";
    return result->ok ? result->value : json("<error: " + result->error + ">");
}

// A popup view as the popup host makes it: its own scheme handler and the main-world channel.
struct PopupView : WebViewDelegate {
    // The delegate, scheme handler, message channel and active-popup entry are all in place before
    // the load, because the popup's scripts may call the engine as soon as they run. The extension
    // must be installed and have a popup, since both lookups are dereferenced unchecked.
    PopupView(LiveSession& run, const std::string& id) : manager(*run.extensions) {
        view = run.factory->makeWebView(WebViewConfiguration{});
        view->setDelegate(this);
        view->setURLSchemeHandler(manager.makeSchemeHandler());
        view->registerScriptMessageReplyChannel(ExtensionManager::kMainWorldChannel, "");
        manager.setActivePopup(id, view.get());
        view->loadRequest(*manager.extensionItem(id)->popupURL(), RequestCachePolicy::useProtocolCachePolicy, 30);
    }
    // The body of a destructor runs before the members are destroyed, so the view is still alive
    // while the manager is told to forget it. The delegate is cleared last because it points at
    // this object, which is about to go.
    ~PopupView() override {
        manager.webViewClosed(view.get());
        manager.setActivePopup(std::nullopt, nullptr);
        view->setDelegate(nullptr);
    }
    // Plays the popup host's part: extension calls made in the popup reach the engine here, with
    // this view as the sender, and `reply` carries the answer back to the script that waits for
    // it.
    void webViewDidReceiveScriptMessageWithReply(const std::string& channel, const json& body,
                                                 const ScriptMessageFrame&, ScriptMessageReply reply) override {
        manager.handleScriptMessage(channel, body, view.get(), std::nullopt, std::move(reply));
    }
    // Borrowed from the LiveSession, which must outlive this object; the tests declare the session
    // first, so it is destroyed after the popup.
    ExtensionManager& manager;
    std::unique_ptr<WebView> view;
};

class ExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes a request handler for a page. Title and body are captured by copy because the
        // handler runs long after SetUp has returned.
        auto page = [](std::string title, std::string body) {
            return [title, body](const httplib::Request&, httplib::Response& res) {
                // The trailing image holds back the page's load event, which keeps document end
                // and idle time clearly apart.
                res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                                    "</title></head><body>" + body + "<img src=\"/slow.png\"></body></html>",
                                "text/html");
            };
        };
        server.http().Get("/page", page("Page", "<p>hello</p>"));
        server.http().Get("/excluded/page", page("Excluded", "<p>hello</p>"));
        server.http().Get("/white", page("White", "<h1 style=\"font:48px sans-serif\">夜间模式 night</h1>"));
        // The body is empty, so nothing is drawn; only the delay matters.
        server.http().Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // load comes well after DOMContentLoaded
            res.set_content("", "image/png");
        });
        server.start();
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/ostrel-ext-itest-XXXXXX";
        dir = fs::path(::mkdtemp(tmpl));
    }
    // Runs after the test body, when the sessions declared there are already destroyed.
    void TearDown() override {
        std::error_code ec;  // a web process may still be writing its caches
        fs::remove_all(dir, ec);
    }

    // Sessions made from these options in one test share the directory and are persistent, so a
    // second one starts from what the first left on disk.
    LiveSessionOptions options() {
        LiveSessionOptions o;
        o.dir = dir;
        o.persistent = true;
        o.prepareExtensions = [this](ExtensionManager& m) {
            // Installed only when missing, so a second session keeps the probe it finds along with
            // its stored data.
            if (!m.extensionItem(probeID())) m.installUnpacked(kProbe);
        };
        return o;
    }
    // Must give the same ID the engine gives the unpacked folder, as the lookup in options()
    // depends on it. It is stable between sessions but differs between checkouts in different
    // places.
    std::string probeID() const { return extensionid::idFromBytes(fs::canonical(kProbe).string()); }
    // Content scripts run in a world of their own but share the DOM, so they leave their marks as
    // data attributes on the root element, where the page's world can read them. `|| null` turns
    // an absent mark into JSON null. The background shows whether the probe's style was applied.
    json marks(LiveSession& run) {
        return evaluate(
            run.activeView(),
            "const d = document.documentElement.dataset; return {start: d.start || null, end: d.end || null,"
            " idle: d.idle || null, bg: getComputedStyle(document.body).backgroundColor, chrome: typeof window.chrome};");
    }
    // Idle is the last of the three run times, so once this mark is there the start and end marks
    // can be checked without a further wait.
    bool waitIdleMark(LiveSession& run) {
        return runUntil(
            [&] {
                return evaluate(run.activeView(), "return document.documentElement.dataset.idle || null") != nullptr;
            },
            5);
    }
    // The title tells that the new document has arrived. A failed ASSERT leaves only this helper,
    // and the calling test carries on.
    void open(LiveSession& run, const std::string& path, const std::string& title) {
        run.session->navigate(server.url(path));
        ASSERT_TRUE(run.waitForTitle(title));
    }

    TestServer server;
    fs::path dir;
};

}  // namespace

TEST_F(ExtensionsTest, ContentScriptsRunAtEachTimeWithinExclusionsAndSiteAccess) {
    LiveSession run(options());
    std::string id = probeID();
    open(run, "/page", "Page");
    ASSERT_TRUE(waitIdleMark(run));
    EXPECT_EQ(marks(run), (json{{"start", "early"},
                                {"end", "interactive"},
                                {"idle", "string"},
                                {"bg", "rgb(1, 2, 3)"},
                                {"chrome", "undefined"}}));  // the page itself sees no extension API

    open(run, "/excluded/page", "Excluded");
    // The condition is never true, so this just runs the main loop for half a second. Absence has
    // no event to wait for: a script that wrongly ran gets time to leave its mark.
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(marks(run)["start"], nullptr);
    EXPECT_EQ(marks(run)["idle"], nullptr);

    // The test server's host is not on the list yet, so the probe must stay out even though its
    // own patterns match the page.
    run.extensions->setHostAccessMode(id, ExtensionHostAccessMode::onSpecificSites);
    run.extensions->addAllowedHost(id, "example.com");
    // The query gives a new address while the same "/page" handler answers it.
    open(run, "/page?again", "Page");
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(marks(run)["start"], nullptr);
    run.extensions->addAllowedHost(id, "127.0.0.1");
    open(run, "/page?third", "Page");
    ASSERT_TRUE(waitIdleMark(run));
    EXPECT_EQ(marks(run)["start"], "early");
    // The host is still on the allowed list, so this checks that a block wins over an allowance.
    run.extensions->toggleBlockHost(id, "127.0.0.1");
    open(run, "/page?blocked", "Page");
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(marks(run)["end"], nullptr);
}

// An extension with nothing but idle scripts for the main frame runs once the page has loaded, with
// its API, and not where it is excluded.
TEST_F(ExtensionsTest, AnIdleOnlyExtensionRunsAfterTheLoad) {
    auto o = options();
    // Replaces the hook from options(), so the ordinary probe is not installed here and cannot be
    // what makes the scripts run.
    o.prepareExtensions = [](ExtensionManager& m) {
        if (!m.extensionItem(extensionid::idFromBytes(fs::canonical(kIdleProbe).string())))
            m.installUnpacked(kIdleProbe);
    };
    LiveSession run(o);
    auto mark = [&] { return evaluate(run.activeView(), "return document.documentElement.dataset.lateIdle || null"); };
    open(run, "/page", "Page");
    ASSERT_TRUE(runUntil([&] { return mark() != nullptr; }, 5));
    EXPECT_EQ(mark(), "complete:function");  // the page's slow image had loaded

    open(run, "/excluded/page", "Excluded");
    // The image takes 0.4 s, so 0.8 s reaches past the load, the moment at which this extension
    // would have run.
    runUntil([] { return false; }, 0.8);
    EXPECT_EQ(mark(), nullptr);

    // A page left for another tab while it loads draws no frames: it runs all the same.
    const std::string behind = run.active().id;
    // The ID was taken first because the next call puts a new tab in front. From then on
    // run.active() is the home tab and the loading page is reachable only through its ID.
    run.session->navigate(server.url("/page?behind"));
    run.session->createTab(BrowserSession::kHomeURL, false, true);
    // The controller and its view are looked up again at each poll, and null keeps the polling
    // going while either is missing. The return type is spelled out because the branches return
    // different types.
    auto behindMark = [&]() -> json {
        TabController* c = run.session->controller(behind);
        if (!c || !c->webView()) return nullptr;
        return evaluate(c->webView(), "return document.documentElement.dataset.lateIdle || null");
    };
    ASSERT_TRUE(runUntil([&] { return behindMark() != nullptr; }, 8));
    // Without frames the notice's fallback may come before the slow image has: after the
    // document's end in either case, with the extension's APIs in place.
    const json ran = behindMark();
    EXPECT_TRUE(ran == "complete:function" || ran == "interactive:function") << ran;
    EXPECT_NE(run.active().id, behind);
}

// Refusals are paired with calls that succeed, so a bridge or scheme that answered nothing at all
// would fail the test too.
TEST_F(ExtensionsTest, BridgeRefusesForgedSendersAndTheSchemeHidesPrivateFiles) {
    LiveSession run(options());
    std::string id = probeID();
    open(run, "/page", "Page");
    ASSERT_TRUE(waitIdleMark(run));
    WebView* view = run.activeView();
    // The page's own world: no per-extension channel, and the main-world channel without a token answers nothing.
    EXPECT_EQ(evaluate(view, "return typeof window.webkit.messageHandlers['ostrelExtensionBridge_" + id + "']"),
              "undefined");
    // The promise must resolve to null: a rejected one would come back from evaluate() as an error
    // string and fail the comparison.
    EXPECT_EQ(evaluate(view,
                       "return await window.webkit.messageHandlers.ostrelExtensionBridge.postMessage({requestId: '1',"
                       " extensionId: '" +
                           id + "', action: 'storage.get', payload: {area: 'local'}, pageToken: 'guess'})"),
              nullptr);
    // The probe's own world asking in the night-mode extension's name gets nothing either.
    std::string world = ExtensionManager::worldName(id);
    // The channel is the probe's own, but the message names another extension; the two do not
    // agree, so no storage is handed out.
    EXPECT_EQ(evaluate(view,
                       "return await window.webkit.messageHandlers['ostrelExtensionBridge_" + id +
                           "'].postMessage({requestId:"
                           " '2', extensionId: '" +
                           kNight + "', action: 'storage.get', payload: {area: 'sync'}})",
                       world),
              nullptr);
    // The same world asking for its own data is answered. The count is 1 because the probe adds
    // one per page it runs in, and one page has been opened.
    EXPECT_EQ(evaluate(view, "return (await chrome.storage.local.get('count')).count", world), 1);

    // A web page may load the web-accessible file, not the others (404 to it).
    std::string base = "ostrel-extension://" + id + "/";
    // The promise settles on load and on error alike, so a refused file gives an answer instead of
    // a timeout.
    auto load = [&](const std::string& file) {
        return evaluate(
            view,
            "return await new Promise((ok) => { const s = document.createElement('script'); s.src = '" + base + file +
                "'; s.onload = () => ok('loaded'); s.onerror = () => ok('error'); document.head.appendChild(s); })");
    };
    EXPECT_EQ(load("public.js"), "loaded");
    EXPECT_EQ(load("secret.js"), "error");
    // The flags are set by the files themselves, which shows that the public one ran and the other
    // did not.
    EXPECT_EQ(evaluate(view, "return [window.__publicLoaded === true, window.__secretLoaded === true]"),
              json({true, false}));
    // The page sees only an error event, so the handler is asked directly for the status behind
    // it.
    ExtensionSchemeHandler handler(*run.extensions);
    EXPECT_EQ(handler.resolve({base + "secret.js", server.url("/page"), server.url("/page"), view}).status, 404);
}

// The inner block ends the first session before the second opens the same directory; the popup,
// declared later, goes before its session.
TEST_F(ExtensionsTest, MessagesBetweenContentScriptAndPopupAndStorageSurvivesRestart) {
    std::string id = probeID();
    {
        LiveSession run(options());
        open(run, "/page", "Page");
        ASSERT_TRUE(waitIdleMark(run));
        PopupView popup(run, id);
        ASSERT_TRUE(runUntil([&] { return popup.view->title() == std::optional<std::string>("Popup ready"); }));
        std::string world = ExtensionManager::worldName(id);
        // Sent from the content script's world and answered by the popup, which also reports the
        // title of the sending tab.
        EXPECT_EQ(evaluate(run.activeView(), "return await chrome.runtime.sendMessage({hi: 1})", world),
                  (json{{"fromPopup", {{"hi", 1}}}, {"tabTitle", "Page"}}));
        // The other direction: the popup sends and the content script in the page answers, naming
        // the extension and its own document's title.
        EXPECT_EQ(evaluate(popup.view.get(), "return await chrome.runtime.sendMessage({ping: 2})"),
                  (json{{"echo", {{"ping", 2}}}, {"from", id}, {"title", "Page"}}));
        auto tabs = evaluate(popup.view.get(), "return await chrome.tabs.query({active: true})");
        ASSERT_EQ(tabs.size(), 1u);
        EXPECT_EQ(tabs[0]["title"], "Page");
        EXPECT_EQ(evaluate(popup.view.get(), "return (await chrome.storage.local.get('count')).count"), 1);
        // Waits until the engine itself holds the value, since the session is closed right after.
        ASSERT_TRUE(runUntil([&] { return run.extensions->storageSnapshot(id, "local").value("count", 0) == 1; }));
    }
    LiveSession again(options());
    // Checked before any page is opened, so the 1 can only have come from disk.
    EXPECT_EQ(again.extensions->storageSnapshot(id, "local")["count"], 1);
    open(again, "/page", "Page");
    ASSERT_TRUE(waitIdleMark(again));
    // The stored 1 plus this session's single visit; a counter that started afresh would stop at
    // 1.
    EXPECT_TRUE(runUntil([&] { return again.extensions->storageSnapshot(id, "local").value("count", 0) == 2; }));
}

// The same private tab is used before and after the permission is given, so the setting is the
// only thing that changes the result.
TEST_F(ExtensionsTest, NothingRunsInAPrivateTabUnlessAllowed) {
    LiveSession run(options());
    std::string id = probeID();
    run.session->createTab(server.url("/page"), true, true);
    ASSERT_TRUE(run.waitForTitle("Page"));
    runUntil([] { return false; }, 0.6);
    EXPECT_EQ(marks(run)["start"], nullptr);
    EXPECT_EQ(marks(run)["idle"], nullptr);
    run.extensions->setAllowInPrivateBrowsing(id, true);
    // The permission is tried on a newly loaded document, not on the one already open.
    run.session->navigate(server.url("/page?allowed"));
    ASSERT_TRUE(run.waitForTitle("Page"));
    ASSERT_TRUE(waitIdleMark(run));
    EXPECT_EQ(marks(run)["start"], "early");
}

// Patterns are compiled by the C++ parser and matched by the page's script, so the test fails if
// the two sides disagree about the compiled form.
TEST_F(ExtensionsTest, PageSideMatcherAgreesWithTheCaseTable) {
    LiveSession run(options());
    open(run, "/page", "Page");
    auto table = json::parse(*fileio::readFile(kProbe.parent_path() / "match_patterns.json"));
    json cases = json::array();
    // Patterns the parser refuses have no compiled form to hand over and are left out of this
    // comparison.
    for (const auto& c : table["matches"])
        if (auto p = MatchPattern::parse(c["pattern"].get<std::string>()))
            cases.push_back({{"compiled", p->compiled()}, {"url", c["url"]}, {"match", c["match"]}});
    std::string matcher = *fileio::readFile(paths::resourceDirectory() / "js" / "ext-match.js");
    // Returns the cases that went wrong, not a plain yes or no, so a failure prints the address
    // and compiled pattern. The dumped JSON serves directly as a JavaScript literal.
    auto got = evaluate(
        run.activeView(),
        matcher + "\nconst cases = " + cases.dump() +
            ";\nreturn cases.filter((c) => __ostrelMatchPattern(c.compiled, c.url) !== c.match).map((c) => c.url + ' ' + JSON.stringify(c.compiled));");
    EXPECT_EQ(got, json::array());
    json globs = table["globs"];
    EXPECT_EQ(evaluate(run.activeView(),
                       matcher + "\nreturn " + globs.dump() +
                           ".filter((c) => __ostrelGlob(c.glob, c.url.split('#')[0]) !== c.match).length"),
              0);
}

TEST_F(ExtensionsTest, FiveBuiltInsListedAndNightModeDarkensThePage) {
    LiveSession run(options());
    std::vector<std::string> names;
    // The probe is installed as well, so the list is narrowed to the built-ins; the comparison
    // below also fixes their order.
    for (const auto& e : run.extensions->extensions.get())
        if (e.sourceKind == ExtensionSourceKind::builtIn) names.push_back(e.manifest.name);
    EXPECT_EQ(names, (std::vector<std::string>{"夜间模式", "视频倍速", "复制标题与链接", "回到顶部", "宽屏阅读"}));
    run.extensions->setExtensionEnabled(probeID(), false);  // its page colour would hide the effect
    open(run, "/white", "White");
    runUntil([] { return false; }, 0.5);
    // Night mode is present but still off, which makes the later "invert" the effect of the
    // switch.
    EXPECT_EQ(evaluate(run.activeView(), "return getComputedStyle(document.body).filter"), "none");
    {
        // The popup's switch, as the user clicks it.
        PopupView popup(run, kNight);
        // The protocol is checked along with the ready state, because a view's initial blank
        // document can be complete too.
        ASSERT_TRUE(runUntil([&] {
            return evaluate(popup.view.get(), "return location.protocol + document.readyState") ==
                   "ostrel-extension:complete";
        }));
        evaluate(popup.view.get(), "document.getElementById('enabled').click(); return 1");
        ASSERT_TRUE(runUntil([&] { return run.extensions->storageSnapshot(kNight, "sync").value("enabled", false); }));
    }
    // The page was open before the switch was clicked and is not reloaded, so the setting has to
    // reach it live.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(run.activeView(), "return getComputedStyle(document.body).filter")
                   .get<std::string>()
                   .find("invert") != std::string::npos;
    }));
    runUntil([] { return false; }, 0.5);
    // Runs only when the variable is set; it needs ImageMagick's `import` and an X display, and
    // captures the whole root window.
    if (const char* shots = getenv("OSTREL_SCREENSHOT_DIR")) {
        std::string cmd = "import -window root " + std::string(shots) + "/night-mode.png";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // A click on the click-only extension injects it into this page, runs its action and sets its badge there.
    std::string wide = extensionid::kBuiltIns[4].id;
    // Counted beforehand because night mode already has sheets in this page; the click must add
    // exactly one to whatever is there.
    int sheets = evaluate(run.activeView(), "return document.adoptedStyleSheets.length").get<int>();  // night mode's
    run.extensions->triggerExtensionAction(wide);
    std::string tab = run.active().id;
    EXPECT_TRUE(runUntil([&] { return run.extensions->extensionItem(wide)->actionState.badgeText(tab) == "宽"; }));
    EXPECT_EQ(evaluate(run.activeView(), "return document.adoptedStyleSheets.length"), sheets + 1);
    // An options page opens in a tab of its own and talks to the engine from there.
    run.extensions->openOptionsPage(extensionid::kBuiltIns[3].id);
    // The options page is now the active tab, so the calls below run in it and the next open()
    // navigates this tab.
    ASSERT_TRUE(run.waitForTitle("回到顶部 设置"));
    EXPECT_EQ(
        evaluate(
            run.activeView(),
            "await chrome.storage.sync.set({enabled: false}); return (await chrome.storage.sync.get('enabled')).enabled"),
        false);
    // The engine's own copy must agree with what the page was told.
    EXPECT_EQ(run.extensions->storageSnapshot(extensionid::kBuiltIns[3].id, "sync")["enabled"], false);
    // A fresh document picks the setting up at document start.
    open(run, "/white?again", "White");
    EXPECT_TRUE(runUntil([&] {
        return evaluate(run.activeView(), "return getComputedStyle(document.body).filter")
                   .get<std::string>()
                   .find("invert") != std::string::npos;
    }));
}

// Tries each way a web page can send someone to an address, then opens the same address from the
// browser itself to show that the page exists and works.
TEST_F(ExtensionsTest, AWebPageOpensNoneOfTheExtensionsOwnPagesButTheBrowserDoes) {
    LiveSession run(options());
    open(run, "/page", "Page");
    std::string pageTab = run.active().id;
    std::string secret = "ostrel-extension://" + probeID() + "/popup.html?from-site";
    // Looks at both title and address: either one is enough to show that the extension's page got
    // into a tab.
    auto anyTabRanIt = [&] {
        for (const auto& t : run.session->tabs.get())
            if (t.title == "Popup ready" || t.url.rfind("ostrel-extension:", 0) == 0) return true;
        return false;
    };
    // What the page's own script does after a click: a link, window.open or a form, as the person's click.
    auto attack = [&](const std::string& how, const std::string& url) {
        // Earlier attempts may have put another tab in front, and the click must come from the web
        // page.
        run.session->selectTab(pageTab);
        // Address and method are inserted as JSON strings, which quotes them for JavaScript.
        // "link", "link-noreferrer", "open" and "form" ask for a new tab; "link-self", "form-self"
        // and "location" would replace the page.
        evaluate(run.activeView(), R"(
            const url = )" + json(url).dump() +
                                       R"(, how = )" + json(how).dump() + R"(;
            const b = document.createElement('button');
            b.onclick = () => {
              if (how === 'open') { window.open(url); return; }
              if (how === 'location') { location.href = url; return; }
              if (how.startsWith('form')) {
                const f = document.createElement('form');
                f.action = url; f.method = 'get'; f.target = how === 'form' ? '_blank' : '_self';
                document.body.appendChild(f); f.submit(); return;
              }
              const a = document.createElement('a');
              a.href = url; a.target = how === 'link-self' ? '_self' : '_blank';
              if (how === 'link-noreferrer') a.rel = 'noreferrer';
              document.body.appendChild(a); a.click();
            };
            document.body.appendChild(b); b.click(); return 1;)");
    };
    // The same clicks with an ordinary address do open tabs: the attack below is not just silenced.
    size_t tabs = run.session->tabs.get().size();
    attack("link-noreferrer", server.url("/page?control"));
    attack("open", server.url("/page?control2"));
    EXPECT_TRUE(runUntil([&] { return run.session->tabs.get().size() == tabs + 2; }));
    // Counted again so that the two control tabs belong to the baseline.
    tabs = run.session->tabs.get().size();

    std::set<std::string> before;
    for (const auto& t : run.session->tabs.get()) before.insert(t.id);
    for (const char* how : {"link", "link-noreferrer", "open", "form", "link-self", "form-self", "location"}) {
        attack(how, secret);
        // Ends early only if the page got through; otherwise the full 1.5 s pass before the
        // attempt counts as refused.
        runUntil([&] { return anyTabRanIt(); }, 1.5);
        EXPECT_FALSE(anyTabRanIt()) << how;
        // Not even an empty tab may be left behind by a refused attempt.
        EXPECT_EQ(run.session->tabs.get().size(), tabs) << how;
        // Each way on its own: whatever got through goes again.
        for (const auto& t : run.session->tabs.get())
            if (!before.count(t.id)) run.session->closeTab(t.id);
        // An attempt aimed at the same tab may have moved it off the page, and the next one needs
        // that page to click in.
        if (run.session->tab(pageTab)->url != server.url("/page")) {
            run.session->selectTab(pageTab);
            open(run, "/page", "Page");
        }
    }
    // Typed into the address field it opens, as the extension's own page.
    run.session->selectTab(pageTab);
    run.session->navigate(secret);
    EXPECT_TRUE(run.waitForTitle("Popup ready"));
    // So does an options page opened from the browser.
    run.extensions->openOptionsPage(extensionid::kBuiltIns[3].id);
    EXPECT_TRUE(run.waitForTitle("回到顶部 设置"));
}

// The script adds one to its stored value at every run and shows it as the title, so the titles
// count 1, 2, 3 in the first tab, 4 in the second and 5 back in the first.
TEST_F(ExtensionsTest, UserscriptValuesAreTheStoredOnesAcrossReloadsAndTabs) {
    LiveSession run(options());
    auto counter = run.extensions->installUserScript(
        "// ==UserScript==\n// @name Counter\n// @match http://127.0.0.1/*\n// @grant GM_getValue\n// @grant GM_setValue\n"
        "// @run-at document-end\n// ==/UserScript==\n"
        "const n = GM_getValue('count', 0) + 1; GM_setValue('count', n); document.title = 'count=' + n;\n");
    run.session->navigate(server.url("/page"));
    ASSERT_TRUE(run.waitForTitle("count=1"));
    std::string first = run.active().id;
    run.session->reloadActiveTab();
    EXPECT_TRUE(run.waitForTitle("count=2"));
    run.session->reloadActiveTab();
    EXPECT_TRUE(run.waitForTitle("count=3"));
    // Another tab reads what the first one stored, and the first reads what the other stored.
    run.session->createTab(server.url("/page?second"), false, true);
    EXPECT_TRUE(run.waitForTitle("count=4"));
    // This tab last wrote 3 itself; showing 5 means that its reload read the other tab's 4.
    run.session->selectTab(first);
    run.session->reloadActiveTab();
    EXPECT_TRUE(run.waitForTitle("count=5"));
    // Writes out what is pending, since the file is read directly below. A missing file reads as
    // "{}" and fails the comparison instead of throwing.
    run.extensions->flush();
    EXPECT_EQ(json::parse(fileio::readFile(run.extensions->rootDirectory() / "Storage" / counter.id / "local.json")
                              .value_or("{}")),
              (json{{"count", 5}}));
}

TEST_F(ExtensionsTest, AUserscriptNeverReadsBackAnOlderValueOfItsOwn) {
    LiveSession run(options());
    // Fifty writes at once: the change events of the earlier ones arrive after the last write.
    run.extensions->installUserScript(
        "// ==UserScript==\n// @name Writer\n// @match http://127.0.0.1/*\n// @grant GM_getValue\n// @grant GM_setValue\n"
        "// @run-at document-end\n// ==/UserScript==\n"
        "for (let i = 1; i <= 50; i++) GM_setValue('v', i);\n"
        "const seen = new Set(); const t = setInterval(() => seen.add(GM_getValue('v')), 2);\n"
        "setTimeout(() => { clearInterval(t); document.title = 'seen=' + [...seen].join(','); }, 800);\n");
    // The script samples its value every 2 ms for 800 ms and puts the distinct ones in the title.
    // Reading nothing but 50 gives "seen=50"; one stale 37 among them would give "seen=50,37".
    run.session->navigate(server.url("/page"));
    EXPECT_TRUE(run.waitForTitle("seen=50")) << run.active().title;
    // Relies on the script just installed being last in the list. The engine must end on the last
    // write too, not only the page's copy.
    EXPECT_TRUE(runUntil([&] {
        return run.extensions->storageSnapshot(run.extensions->extensions.get().back().id, "local").value("v", 0) == 50;
    }));
}
