/*
 * Builds a complete browser session over real WebKit views and shows the active tab's view in a
 * GTK window. The constructor makes the stores, services and extension manager first, because the
 * session is handed references and raw pointers to them. An observer on the active controller then
 * swaps the page in the container. Callbacks from the engine arrive only while the main loop
 * turns, so the waiting helpers pump it through runUntil. endSession takes the parts down in a
 * fixed order, and the destructor adds the window and the folder.
 */
#include "core/startpage/FavoritesManager.h"
#include "integration/support/LiveSession.h"

#include "core/foundation/Paths.h"
#include "core/tabs/TabController.h"
#include "integration/support/MainLoop.h"
#include "integration/support/SharedTabServices.h"
#include "integration/support/ScratchFolders.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace ostrel::itest {

namespace fs = std::filesystem;

LiveSession::LiveSession(LiveSessionOptions options) : dir(std::move(options.dir)), persistent(options.persistent) {
    if (dir.empty()) {
        // mkdtemp writes the chosen name over the X's in this buffer, so it needs a mutable
        // string. Only a folder made here is marked as owned and removed later.
        std::string tmpl = options.tempPattern;
        dir = fs::path(::mkdtemp(tmpl.data()));
        ownsDir = true;
    }
    factory = std::make_unique<gtk::WebKitWebViewFactory>(dir / "data", webCacheDirectory(dir));
    settings = std::make_unique<BrowserSettings>(false);
    if (options.tabHibernationEnabled) settings->tabHibernationEnabled = *options.tabHibernationEnabled;
    if (options.liveWebViewBudget) settings->liveWebViewBudget = *options.liveWebViewBudget;
    library = std::make_unique<LibraryStore>(dir / "library", persistent, FavoritesManager::defaultLibrarySeed());
    stateStore = std::make_unique<TabStateStore>(dir / "TabState", persistent);
    BrowserSessionEnvironment env;
    env.settings = settings.get();
    env.libraryStore = library.get();
    env.webViewFactory = factory.get();
    tabServices = makeSharedTabServices();
    env.tabServices = tabServices.get();
    env.bookmarksSaved = [](const auto& folders, const auto& bookmarks) {
        FavoritesManager::shared().sync(folders, bookmarks);
    };
    // Extensions live in the test's folder; the built-ins come from the source tree.
    extensions =
        std::make_unique<ExtensionManager>(dir / "Extensions", paths::resourceDirectory() / "extensions" / "builtin");
    if (options.prepareExtensions) options.prepareExtensions(*extensions);
    session = std::make_unique<BrowserSession>(*stateStore, monitor, *extensions, options.restoresPreviousSession, env);
    extensionHost = std::make_unique<BrowserSessionExtensionHost>(*session);
    extensions->tabHost = extensionHost.get();

    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), options.windowWidth, options.windowHeight);
    gtk_window_set_child(GTK_WINDOW(window), container.widget());
    gtk_window_present(GTK_WINDOW(window));
    // The controller is null when no tab is active, which empties the container.
    show =
        session->activeController.observe([this](TabController* c) { container.attach(c ? c->webView() : nullptr); });
    // A restored session starts with a live active page; a fresh one has none yet.
    container.attach(session->activeController.get() ? session->activeController.get()->webView() : nullptr);
}

LiveSession::~LiveSession() {
    endSession();
    gtk_window_destroy(GTK_WINDOW(window));
    // The condition never holds, so this turns the loop for the full 0.2 s before the folder is
    // removed.
    runUntil([] { return false; }, 0.2);
    if (ownsDir) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

// A second call returns at once, so a test may call this before the destructor does. The observer
// and the container let go before the session destroys its pages, and tabHost is cleared before
// the host it points to is freed.
void LiveSession::endSession() {
    if (!session) return;
    show.disconnect();
    container.detachAll();
    if (extensions) extensions->tabHost = nullptr;
    session.reset();
    extensionHost.reset();
    if (extensions) extensions->flush();
    // What was written must be on disk before a later session reads the folder.
    if (persistent) {
        stateStore->drain();
        library->flushSynchronously();
    }
}

BrowserTab LiveSession::active() { return session->activeTab().value(); }

// Needs an active controller; a fresh session without a page has none.
WebView* LiveSession::activeView() { return session->activeController.get()->webView(); }

bool LiveSession::waitForTitle(const std::string& title) {
    return runUntil([&] { return active().title == title && !active().isLoading; });
}

void LiveSession::runScript(const std::string& script) { activeView()->evaluateJavaScript(script, nullptr); }

// The script answers through a callback, so the loop turns for up to 5 s until it has run. A
// failed script or a value that is no number leaves -1.
double LiveSession::scrollY() {
    double y = -1;
    bool done = false;
    activeView()->evaluateJavaScript("window.scrollY", [&](const JavaScriptResult& r) {
        if (r.ok && r.value.is_number()) y = r.value.get<double>();
        done = true;
    });
    runUntil([&] { return done; }, 5);
    return y;
}

}  // namespace ostrel::itest
