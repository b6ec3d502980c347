#pragma once
// The extension manager: a modal window over the main window while the extension manager says so.
// It lists the extensions as cards in two columns, narrowed by a chip and a search, and starts
// every operation on the set of extensions; its detail and creator sheets hang on it. It keeps only
// the search text and the chip; everything else it reads from the manager and changes through it.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/foundation/Published.h"
#include "ui/model/ExtensionManagerModel.h"

namespace ostrel {
class BrowserSession;
class ExtensionManager;
class Workspace;
}  // namespace ostrel

namespace ostrel::ui {

class ExtensionDetailSheet;
class ExtensionCreatorSheet;

class ExtensionManagerWindow {
public:
    // workspace: the clipboard and the file manager for the cards (may be null).
    ExtensionManagerWindow(BrowserSession& session, ExtensionManager& manager, Workspace* workspace, GtkWindow* parent);
    ~ExtensionManagerWindow();
    ExtensionManagerWindow(const ExtensionManagerWindow&) = delete;
    ExtensionManagerWindow& operator=(const ExtensionManagerWindow&) = delete;

    // For tests: the windows while shown, and what a person would click or read in them.
    GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    ExtensionDetailSheet* detailSheet() const { return detail_.get(); }
    ExtensionCreatorSheet* creatorSheet() const { return creator_.get(); }
    GtkWidget* widgetNamed(const char* name) const;
    // The card of one extension while it is shown.
    GtkWidget* cardFor(const std::string& id) const;
    std::vector<InstalledExtension> filteredExtensions() const;

private:
    void open();
    void close();
    void build();
    GtkWidget* headerBar();
    GtkWidget* toolbarAndFilterBar();
    GtkWidget* emptyStateView();
    GtkWidget* bannerRow();
    GtkWidget* cardList();
    void addFooter(GtkWidget* root);
    void addReturnKey();
    void scheduleRefresh();
    void refresh();
    void refreshHeader();
    void refreshBanner();
    void refreshGrid();
    void syncSheets();

    BrowserSession& session_;
    ExtensionManager& manager_;
    Workspace* workspace_;
    GtkWindow* parent_;
    std::string searchQuery_;
    extensionview::FilterCategory selectedCategory_ = extensionview::FilterCategory::all;
    GtkWidget* window_ = nullptr;
    GtkWidget* counts_ = nullptr;
    GtkWidget* developerPill_ = nullptr;
    GtkWidget* developerSwitch_ = nullptr;
    std::vector<std::pair<extensionview::FilterCategory, GtkWidget*>> chips_;
    GtkWidget* search_ = nullptr;
    GtkWidget* searchClear_ = nullptr;
    GtkWidget* reloadAll_ = nullptr;
    GtkWidget* bannerRevealer_ = nullptr;
    GtkWidget* banner_ = nullptr;
    GtkWidget* bannerIcon_ = nullptr;
    GtkWidget* bannerLabel_ = nullptr;
    GtkWidget* listStack_ = nullptr;
    GtkWidget* grid_ = nullptr;
    std::vector<std::pair<std::string, GtkWidget*>> cards_;
    bool refreshing_ = false;
    unsigned refreshSource_ = 0;
    std::unique_ptr<ExtensionDetailSheet> detail_;
    std::unique_ptr<ExtensionCreatorSheet> creator_;
    std::vector<ScopedConnection> connections_;
    std::vector<ScopedConnection> openConnections_;
};

}  // namespace ostrel::ui
