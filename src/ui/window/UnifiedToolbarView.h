#pragma once
// The toolbar row in the window's title-bar area: drag areas, back, forward and reload, the address
// field centred in the free space, the memory badge, the panel buttons, new tab and the menu. Every
// button calls a model operation; the row redraws from what the models publish.
#include "core/browser/SessionLibraryViewHost.h"
#include "core/foundation/Published.h"
#include "ui/account/AccountButton.h"
#include "ui/downloads/DownloadsToolbarButton.h"
#include "ui/extensions/ExtensionToolbarButtons.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryPopover.h"
#include "ui/omnibox/ToolbarOmnibox.h"
#include "ui/window/MemorySaverBadge.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace ostrel {
class BrowserSession;
class AccountManager;
class BrowserSettings;
class DownloadManager;
}  // namespace ostrel

namespace ostrel::ui {

class UnifiedToolbarView {
public:
    // account: none leaves the account button out (tests without an account service).
    UnifiedToolbarView(BrowserSession& session, BrowserSettings& settings, DownloadManager& downloads,
                       AccountManager* account, GtkWindow* window);
    ~UnifiedToolbarView();
    UnifiedToolbarView(const UnifiedToolbarView&) = delete;
    UnifiedToolbarView& operator=(const UnifiedToolbarView&) = delete;

    GtkWidget* widget() const { return root_; }
    ToolbarOmnibox& omnibox() { return *omnibox_; }
    MemorySaverBadge& badge() { return *badge_; }
    ExtensionToolbarBarView& extensionStrip() { return *extensions_; }
    // The application menu's button; the window fills its menu.
    GtkWidget* menuButton() const { return menuButton_; }
    // In full screen the leading drag area goes.
    void setFullScreen(bool fullScreen);

    // For tests.
    GtkWidget* backButton() const { return back_; }
    GtkWidget* forwardButton() const { return forward_; }
    GtkWidget* reloadButton() const { return reload_; }
    GtkWidget* newTabButton() const { return newTab_; }
    LibraryPopover& library() { return *library_; }
    BookmarkManagerWindow& bookmarkManager() { return *bookmarkManager_; }

private:
    GtkWidget* buildNavigation();
    void connectReload();
    GtkWidget* buildOmniboxRegion();
    void addLibraryButtons(GtkWindow* window);
    void addTrailingButtons(AccountManager* account, GtkWindow* window);
    void scheduleUpdate();
    void update();

    BrowserSession& session_;
    DownloadManager& downloads_;
    GtkWidget* root_;
    GtkWidget* leadingDrag_;
    GtkWidget* back_;
    GtkWidget* forward_;
    GtkWidget* reload_;
    std::unique_ptr<ExtensionToolbarBarView> extensions_;
    std::unique_ptr<DownloadsToolbarButton> downloadsButton_;
    std::unique_ptr<account::AccountButton> accountButton_;
    std::unique_ptr<SessionLibraryViewHost> libraryHost_;  // before the views that use it
    std::unique_ptr<LibraryPopover> library_;
    std::unique_ptr<BookmarkManagerWindow> bookmarkManager_;
    GtkWidget* newTab_;
    GtkWidget* settingsButton_ = nullptr;
    GtkWidget* menuButton_;
    std::unique_ptr<ToolbarOmnibox> omnibox_;
    std::unique_ptr<MemorySaverBadge> badge_;
    GdkModifierType reloadModifiers_ = static_cast<GdkModifierType>(0);
    unsigned updateSource_ = 0;
    bool libraryPrepared_ = false;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
