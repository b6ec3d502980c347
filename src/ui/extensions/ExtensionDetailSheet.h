#pragma once
// The sheet of one extension over the manager window: permissions, site access with its hosts,
// private tabs, content-script rules and a preview of its local storage. It keeps the host being
// typed and the preview; everything else follows the manager's record at once.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/extensions/ExtensionModel.h"

namespace ostrel {
class BrowserSession;
class ExtensionManager;
}  // namespace ostrel

namespace ostrel::ui {

class ExtensionDetailSheet {
public:
    ExtensionDetailSheet(BrowserSession& session, ExtensionManager& manager, InstalledExtension item,
                         GtkWindow* parent);
    ~ExtensionDetailSheet();
    ExtensionDetailSheet(const ExtensionDetailSheet&) = delete;
    ExtensionDetailSheet& operator=(const ExtensionDetailSheet&) = delete;

    const std::string& extensionID() const { return item_.id; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    GtkWidget* widgetNamed(const char* name) const;
    // Redraws from the manager's record (the window calls it on every published change).
    void refresh();

private:
    GtkWidget* header();
    GtkWidget* content();
    GtkWidget* accessSection();
    GtkWidget* modeRow();
    GtkWidget* hostAddRow();
    GtkWidget* storageSection();
    InstalledExtension liveItem() const;
    void refreshStoragePreview();
    void dismiss();

    BrowserSession& session_;
    ExtensionManager& manager_;
    InstalledExtension item_;
    GtkWidget* window_ = nullptr;
    GtkWidget* symbol_ = nullptr;
    GtkWidget* title_ = nullptr;
    GtkWidget* identity_ = nullptr;
    GtkWidget* permissions_ = nullptr;
    std::vector<std::pair<ExtensionHostAccessMode, GtkWidget*>> modeButtons_;
    GtkWidget* addRow_ = nullptr;
    GtkWidget* hostEntry_ = nullptr;
    GtkWidget* addButton_ = nullptr;
    GtkWidget* hostRow_ = nullptr;
    GtkWidget* privateCheck_ = nullptr;
    GtkWidget* scriptsSection_ = nullptr;
    GtkWidget* scriptsDivider_ = nullptr;
    GtkWidget* storage_ = nullptr;
    std::string accentClass_;
    bool refreshing_ = false;
};

}  // namespace ostrel::ui
