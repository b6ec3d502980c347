#pragma once
// A browser session over real WebKit views, shown in a window whose web area follows the active tab:
// settings, library, tab state and WebKit data all in one folder of its own.
#include "core/browser/BrowserSession.h"
#include "core/tabs/TabServices.h"
#include "core/browser/BrowserSessionExtensionHost.h"
#include "core/settings/BrowserSettings.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/WebContainerView.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::itest {

struct LiveSessionOptions {
    // The folder for everything the session keeps. Empty: a fresh one made from tempPattern, removed
    // again with the session; a given folder stays, so a later session can restore from it.
    std::filesystem::path dir;
    std::string tempPattern = "/tmp/ostrel-itest-XXXXXX";
    bool persistent = false;  // library and tab state go to disk
    bool restoresPreviousSession = false;
    std::optional<bool> tabHibernationEnabled;
    std::optional<int> liveWebViewBudget;
    int windowWidth = 900;
    int windowHeight = 700;
    // Runs before the session is built (install fixture extensions).
    std::function<void(ExtensionManager&)> prepareExtensions;
};

struct LiveSession {
    explicit LiveSession(LiveSessionOptions options = {});
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Closes the session and its pages but keeps the window, for tests that have shared parts to
    // release in between; the destructor does it when nobody did.
    void endSession();

    BrowserTab active();
    WebView* activeView();
    // The active tab shows this title and has stopped loading.
    bool waitForTitle(const std::string& title);
    // Runs a script in the active page without waiting for it.
    void runScript(const std::string& script);
    // The active page's vertical scroll offset, or -1 when the page gave none.
    double scrollY();

    std::filesystem::path dir;
    bool ownsDir = false;
    bool persistent = false;
    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    // The process's shared services; a test may set its own dialogs or popups on them.
    std::unique_ptr<TabServices> tabServices;
    std::unique_ptr<BrowserSessionExtensionHost> extensionHost;
    std::unique_ptr<BrowserSession> session;
    ui::WebContainerView container;
    GtkWidget* window = nullptr;
    ScopedConnection show;
};

}  // namespace ostrel::itest
