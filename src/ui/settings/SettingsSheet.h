#pragma once
// The preferences sheet: a modal window over the main window with the main page (eight sections)
// or the security page with its own sheets. Controls write the settings model and call the managers;
// the sheet redraws from what they publish. Closing it by any path flushes the settings at once.
#include "core/foundation/Published.h"
#include "platform/SecretStore.h"
#include "ui/settings/SettingsWidgets.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {
class BrowserSession;
class BrowserSettings;
class DefaultBrowserManager;
class AccountManager;
struct BingWallpaperItem;
}  // namespace ostrel

namespace ostrel::ui {

namespace account {
class AccountSheet;
}

struct SettingsSheetEnvironment {
    // Starts a sync with the cloud (the app owns the sync host).
    std::function<void()> syncNow;
    // The keyring's state; asked from a worker thread.
    std::function<SecretStore::Availability()> keyringState;
};

class SettingsSheet {
public:
    enum class Page { main, security };

    SettingsSheet(GtkWindow* parent, BrowserSession& session, BrowserSettings& settings,
                  DefaultBrowserManager& defaultBrowser, AccountManager& account, SettingsSheetEnvironment environment);
    ~SettingsSheet();
    SettingsSheet(const SettingsSheet&) = delete;
    SettingsSheet& operator=(const SettingsSheet&) = delete;

    void present();
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    void showPage(Page page);
    Page page() const { return page_; }
    // Asks the session to close the sheet (the session's flag is the one truth).
    void requestClose();

    // For tests: what a person would click or read.
    GtkWidget* widgetNamed(const char* name) const;

private:
    GtkWidget* buildMainPage();
    GtkWidget* buildSecurityPage();
    GtkWidget* generalSection();
    GtkWidget* wallpaperSection();
    void queueWallpaperRebuild();
    void rebuildWallpaperBody();
    GtkWidget* presetBlock();
    GtkWidget* customImageRow();
    GtkWidget* bingDailyHistorySection();
    GtkWidget* bingWallpaperCard(const BingWallpaperItem& item, const std::string& badgeText,
                                 const std::string& subtitleText, bool isSelected, std::function<void()> action);
    GtkWidget* protectionSection();
    GtkWidget* extensionsSection();
    GtkWidget* memorySection();
    GtkWidget* accountSection();
    GtkWidget* clearDataSection();
    GtkWidget* aboutSection();
    void refresh();
    void showPasskeySheet();
    void showHelpSheet();
    void showJITSheet();
    GtkWidget* smallSheet(const char* title, int width, int height, GtkWidget*& content);

    BrowserSession& session_;
    BrowserSettings& settings_;
    DefaultBrowserManager& defaultBrowser_;
    AccountManager& account_;
    SettingsSheetEnvironment environment_;
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    Page page_ = Page::main;
    bool didClearDataNotice_ = false;
    // The block under the wallpaper source picker, rebuilt (once per loop turn) from the manager.
    GtkWidget* wallpaperBody_ = nullptr;
    bool wallpaperRebuildQueued_ = false;
    double wallpaperStripScroll_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    settingswidgets::Redraws redraws_;
    std::vector<ScopedConnection> connections_;
    std::vector<GtkWidget*> sheets_;
    std::unique_ptr<account::AccountSheet> accountSheet_;
};

// Shows the sheet while the session's isShowingSettings is true.
class SettingsPresenter {
public:
    SettingsPresenter(GtkWindow* parent, BrowserSession& session, SettingsSheetEnvironment environment);
    ~SettingsPresenter();
    SettingsSheet* sheet() const { return sheet_.get(); }

private:
    GtkWindow* parent_;
    BrowserSession& session_;
    SettingsSheetEnvironment environment_;
    std::unique_ptr<SettingsSheet> sheet_;
    ScopedConnection connection_;
};

}  // namespace ostrel::ui
