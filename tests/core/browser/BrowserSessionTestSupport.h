#pragma once
// A private session on fakes: manual clock, fake web views, settings in memory, a library and a
// tab state store in a temporary folder.
#include "core/browser/BrowserSession.h"
#include "core/settings/BrowserSettings.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/startpage/FavoritesManager.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"
#include "fakes/FakeTabServices.h"
#include "fakes/FakeWebView.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/ManualScheduler.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace ostrel {
// Arranges published state a test starts from, where no session operation leads there directly.
struct BrowserSessionTestAccess {
    template <typename T, typename V>
    static void set(Published<T, BrowserSession>& property, V&& value) {
        BrowserSession::assign(property, T(std::forward<V>(value)));
    }
    // The session's tab list, for a selection no session operation would make.
    static TabList& tabList(BrowserSession& session) { return session.tabList_; }
    // A history no sequence of visits on the manual clock would give.
    static void setHistory(BrowserSession& session, std::vector<HistoryEntry> entries) {
        LibraryLists::assign(session.library_.history, std::move(entries));
    }
};

}  // namespace ostrel

namespace ostrel::testsupport {

inline std::filesystem::path makeTempDir(const char* prefix = "/tmp/ostrel-session-XXXXXX") {
    std::string tmpl = prefix;
    return std::filesystem::path(::mkdtemp(tmpl.data()));
}

struct SessionHarness {
    explicit SessionHarness(bool persistTabState = false, std::optional<bool> restore = false,
                            bool persistLibrary = false)
        : dir(makeTempDir()),
          settings(false),
          library(dir / "library", persistLibrary, FavoritesManager::defaultLibrarySeed()),
          stateStore(dir / "TabState", persistTabState) {
        scoped.scheduler.setWallBase(1'800'000'000.0);
        build(restore);
    }
    ~SessionHarness() {
        session.reset();
        stateStore.drain();
        library.flushSynchronously();
        // A registry write still queued would land in the folder while it is being removed.
        extensions.flush();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void build(std::optional<bool> restore) {
        session.reset();
        BrowserSessionEnvironment env;
        env.settings = &settings;
        env.libraryStore = &library;
        env.webViewFactory = &factory;
        env.workspace = &workspace;
        env.scheduler = &scoped.scheduler;
        env.tabServices = &tabs.services;
        session = std::make_unique<BrowserSession>(stateStore, monitor, extensions, restore, env);
    }

    BrowserSession& s() { return *session; }
    fakes::ManualScheduler& clock() { return scoped.scheduler; }
    void advance(double seconds) { scoped.scheduler.advance(Scheduler::Duration(seconds)); }
    fakes::FakeWebView* viewOf(const std::string& tabID) {
        auto* c = session->controller(tabID);
        return c ? static_cast<fakes::FakeWebView*>(c->webView()) : nullptr;
    }
    std::string activeID() { return session->activeTabID.get().value_or(""); }

    fakes::ScopedManualScheduler scoped;
    // What the session's tabs are handed; a test sets the parts it watches on tabs.services.
    fakes::FakeTabServices tabs{scoped.scheduler};
    std::filesystem::path dir;
    BrowserSettings settings;
    LibraryStore library;
    TabStateStore stateStore;
    MemoryPressureMonitor monitor;
    ExtensionManager extensions{dir / "Extensions", dir / "no-built-ins", &scoped.scheduler};
    fakes::FakeWebViewFactory factory;
    fakes::FakeWorkspace workspace;
    std::unique_ptr<BrowserSession> session;
};

}  // namespace ostrel::testsupport
