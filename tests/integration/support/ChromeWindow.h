#pragma once
// The browser's whole window over a real session, in the test process, driven by real X input
// through xdotool: what a person's keys and clicks do reaches the same code as in the browser.
#include "app/AppMenus.h"
#include "core/browser/BrowserSession.h"
#include "core/tabs/TabServices.h"
#include "core/downloads/DownloadManager.h"
#include "core/extensions/ExtensionManager.h"
#include "core/library/LibraryStore.h"
#include "core/settings/BrowserSettings.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabStateStore.h"
#include "platform/gtk/WebKitWebViewFactory.h"
#include "ui/window/MainWindowView.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::itest {

struct ChromeWindow {
    ChromeWindow();
    ~ChromeWindow();
    ChromeWindow(const ChromeWindow&) = delete;
    ChromeWindow& operator=(const ChromeWindow&) = delete;

    // Runs xdotool with these arguments against the display and waits for it, the loop turning.
    bool xdotool(const std::vector<std::string>& args);
    // Key presses ("ctrl+t") into our window, which gets the input focus first.
    bool keys(const std::string& combo);
    // The pointer from outside the window to the middle of a widget.
    bool hover(GtkWidget* widget);
    // A click (count times) in the middle of a widget, in window coordinates.
    bool click(GtkWidget* widget, int count = 1, int button = 1);
    // Turns the loop for a while so queued work and redraws settle.
    void settle(double seconds = 0.3);
    bool fieldHasFocus();
    // Waits until the active tab shows this address and has stopped loading.
    bool waitForURL(const std::string& url);
    // The whole screen as a PNG, when OSTREL_SCREENSHOT_DIR names a folder.
    void screenshot(const std::string& name);

    std::vector<std::string> tabIDs() const;
    std::string activeID() const { return session->activeTabID.get().value_or(""); }

    std::filesystem::path dir;
    std::unique_ptr<gtk::WebKitWebViewFactory> factory;
    std::unique_ptr<BrowserSettings> settings;
    std::unique_ptr<LibraryStore> library;
    std::unique_ptr<TabStateStore> stateStore;
    MemoryPressureMonitor monitor;
    std::unique_ptr<ExtensionManager> extensions;
    DownloadManager downloads{DownloadManagerOptions{}};
    std::unique_ptr<TabServices> tabServices;
    std::unique_ptr<BrowserSession> session;
    std::unique_ptr<ui::MainWindowView> view;
    std::unique_ptr<app::AppMenus> menus;
    int quitRequests = 0;
    unsigned long xid = 0;
};

}  // namespace ostrel::itest
