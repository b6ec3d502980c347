#pragma once
// The browser window: navigation buttons, the address field, the tab strip and the page area
// (start page or the active tab's web view). It reads what the session publishes and calls it for
// every action. The full toolbar, tab strip and menus grow here with the browser chrome.
#include "core/foundation/Published.h"
#include "ui/TabStripView.h"
#include "ui/WebContainerView.h"
#include "ui/downloads/DownloadsToolbarButton.h"
#include "ui/account/AccountButton.h"
#include "ui/omnibox/ToolbarOmnibox.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryPopover.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class MainWindow {
public:
    MainWindow(GtkApplication* app, BrowserSession& session);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_); }
    void present();

    // For tests: the widgets a person would use.
    GtkWidget* addressEntry() const { return omnibox_->entryWidget(); }
    GtkWidget* tabStrip() const { return tabStrip_.widget(); }
    WebContainerView& container() { return container_; }
    DownloadsToolbarButton& downloadsButton() { return *downloads_; }
    account::AccountButton& accountButton() { return *accountButton_; }
    LibraryPopover& libraryPopover() { return *library_; }
    BookmarkManagerWindow& bookmarkManager() { return *bookmarkManager_; }

private:
    void buildToolbar(GtkWidget* box);
    void installShortcuts();
    void refreshTabs();
    // Many changes come in bursts (start-up, closing tabs); the strip is rebuilt once per burst.
    void scheduleTabStripRefresh();
    unsigned tabStripRefresh_ = 0;
    void refreshActiveTab();
    void refreshPageArea();

    BrowserSession& session_;
    GtkWidget* window_;
    GtkWidget* back_ = nullptr;
    GtkWidget* forward_ = nullptr;
    GtkWidget* reload_ = nullptr;
    TabStripView tabStrip_;
    GtkWidget* pageStack_ = nullptr;
    GtkWidget* startPage_ = nullptr;
    WebContainerView container_;
    std::unique_ptr<ToolbarOmnibox> omnibox_;
    std::unique_ptr<DownloadsToolbarButton> downloads_;
    std::unique_ptr<account::AccountButton> accountButton_;
    std::unique_ptr<LibraryPopover> library_;
    std::unique_ptr<BookmarkManagerWindow> bookmarkManager_;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
