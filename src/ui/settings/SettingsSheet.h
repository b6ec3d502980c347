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
class HomeBackgroundManager;
}  // namespace ostrel

namespace ostrel::ui {

namespace account {
class AccountSheet;
}
class SecurityPage;
class WallpaperSection;

struct SettingsSheetEnvironment {
    // Starts a sync with the cloud (the app owns the sync host).
    std::function<void()> syncNow;
    // The keyring's state; asked from a worker thread.
    std::function<SecretStore::Availability()> keyringState;
};

// The models the sheet shows and changes. The wallpaper manager may be missing: its picker is then
// shown disabled.
struct SettingsSheetModels {
    BrowserSession& session;
    BrowserSettings& settings;
    DefaultBrowserManager& defaultBrowser;
    AccountManager& account;
    HomeBackgroundManager* wallpaper = nullptr;
};

class SettingsSheet {
public:
    enum class Page { main, security };

    SettingsSheet(GtkWindow* parent, SettingsSheetModels models, SettingsSheetEnvironment environment);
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
    void observeModels();
    GtkWidget* buildMainPage();
    GtkWidget* mainHeader();
    GtkWidget* mainFooter();
    GtkWidget* generalSection();
    GtkWidget* defaultBrowserCard(GtkWidget* status);
    void redrawDefaultBrowser(GtkWidget* card, GtkWidget* isDefaultBadge, GtkWidget* description, GtkWidget* setDefault,
                              GtkWidget* status);
    GtkWidget* searchEngineRow();
    GtkWidget* protectionSection();
    GtkWidget* securityRow();
    GtkWidget* extensionsSection();
    GtkWidget* memorySection();
    GtkWidget* accountSection();
    GtkWidget* clearDataSection();
    GtkWidget* aboutSection();
    void clearWebsiteData();
    void refresh();
    void openInNewTab(const std::string& url);

    BrowserSession& session_;
    BrowserSettings& settings_;
    DefaultBrowserManager& defaultBrowser_;
    AccountManager& account_;
    HomeBackgroundManager* wallpaperManager_;
    SettingsSheetEnvironment environment_;
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    Page page_ = Page::main;
    bool didClearDataNotice_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    settingswidgets::Redraws redraws_;
    std::unique_ptr<WallpaperSection> wallpaper_;
    std::unique_ptr<SecurityPage> security_;
    std::vector<ScopedConnection> connections_;
    std::unique_ptr<account::AccountSheet> accountSheet_;
};

// Shows the sheet while the session's isShowingSettings is true.
class SettingsPresenter {
public:
    SettingsPresenter(GtkWindow* parent, SettingsSheetModels models, SettingsSheetEnvironment environment);
    ~SettingsPresenter();
    SettingsPresenter(const SettingsPresenter&) = delete;
    SettingsPresenter& operator=(const SettingsPresenter&) = delete;
    SettingsSheet* sheet() const { return sheet_.get(); }

private:
    GtkWindow* parent_;
    SettingsSheetModels models_;
    SettingsSheetEnvironment environment_;
    std::unique_ptr<SettingsSheet> sheet_;
    ScopedConnection connection_;
};

}  // namespace ostrel::ui
