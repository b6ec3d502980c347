#pragma once
// The settings sheet's security page and its three sheets (help, JavaScript, passwords and passkeys).
// Built afresh on every visit: sheets closed, details collapsed.
#include "platform/SecretStore.h"
#include "ui/settings/SettingsWidgets.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSettings;
}

namespace ostrel::ui {

class SecurityPage {
public:
    struct Actions {
        // Back to the sheet's main page.
        std::function<void()> back;
        // Closes the settings.
        std::function<void()> close;
        // Closes the settings and opens the address in a new tab.
        std::function<void(const std::string& url)> openInNewTab;
        // The keyring's state; asked from a worker thread. Without it the keyring counts as unavailable.
        std::function<SecretStore::Availability()> keyringState;
    };

    // window: the settings sheet's, which the page's sheets and questions stand over.
    SecurityPage(BrowserSettings& settings, GtkWindow* window, Actions actions);
    ~SecurityPage();
    SecurityPage(const SecurityPage&) = delete;
    SecurityPage& operator=(const SecurityPage&) = delete;

    GtkWidget* widget() const { return page_; }
    // Shows the settings' current values.
    void refresh() { redraws_.run(); }
    // The named widget in one of the page's open sheets, or null.
    GtkWidget* sheetWidgetNamed(const char* name) const;

private:
    struct Level;
    GtkWidget* header();
    GtkWidget* column();
    GtkWidget* footer();
    void addSafeBrowsing(GtkWidget* column);
    GtkWidget* levelRow(const Level& level, GtkWidget*& group);
    GtkWidget* withEnhancedDetails(GtkWidget* row);
    void addSecureConnections(GtkWidget* column);
    void addAdvanced(GtkWidget* column);
    GtkWidget* dnsProviderBox();
    void addLinkRows(GtkWidget* column);

    GtkWidget* smallSheet(const char* title, int width, int height, GtkWidget*& content);
    static GtkWidget* sheetHeader(GtkWidget* sheet, const char* title, const char* doneLabel, const char* doneName);
    void showHelpSheet();
    void showJITSheet();
    void showPasskeySheet();
    void probeKeyring(GtkWidget* stateLabel);

    BrowserSettings& settings_;
    GtkWindow* window_;
    Actions actions_;
    GtkWidget* page_ = nullptr;
    settingswidgets::Redraws redraws_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<GtkWidget*> sheets_;
};

}  // namespace ostrel::ui
