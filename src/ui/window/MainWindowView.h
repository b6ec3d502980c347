#pragma once
// The browser's one window: toolbar in the title-bar area, tab strip, load bar, and the page area
// where the active web page and the start page lie stacked and swap by opacity. It owns the views
// of the chrome and tears all of it down in order when it goes. The application fills its menu and
// shortcuts.
#include "core/foundation/Published.h"
#include "ui/WebContainerView.h"
#include "ui/window/CompactTabBarView.h"
#include "ui/window/UnifiedToolbarView.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {
class BrowserSession;
class AccountManager;
class BrowserSettings;
class DownloadManager;
}  // namespace ostrel

namespace ostrel::ui {

struct MainWindowHooks {
    // The account button's service; none leaves the button out.
    AccountManager* account = nullptr;
    // Closing the window: the application ends through its termination, and destroys this view.
    std::function<void()> closeRequested;
};

class MainWindowView {
public:
    MainWindowView(GtkApplication* app, BrowserSession& session, BrowserSettings& settings, DownloadManager& downloads,
                   MainWindowHooks hooks);
    ~MainWindowView();
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    void present();

    UnifiedToolbarView& toolbar() { return *toolbar_; }
    CompactTabBarView& tabStrip() { return *strip_; }
    WebContainerView& container() { return container_; }
    GtkWidget* loadBar() const { return loadBar_; }
    // Ctrl+L and new tabs: the address field takes the keyboard focus once the frame settles.
    void focusAddressFieldSoon();

private:
    void scheduleRefresh();
    void refresh();
    void refreshPageArea();
    void ensureStartPage();

    BrowserSession& session_;
    DownloadManager& downloads_;
    MainWindowHooks hooks_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<UnifiedToolbarView> toolbar_;
    std::unique_ptr<CompactTabBarView> strip_;
    GtkWidget* loadBar_ = nullptr;
    GtkWidget* webLayer_ = nullptr;
    GtkWidget* startLayer_ = nullptr;
    WebContainerView container_;
    std::optional<std::string> lastActiveID_;
    unsigned refreshSource_ = 0;
    unsigned focusSource_ = 0;
    bool closing_ = false;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
