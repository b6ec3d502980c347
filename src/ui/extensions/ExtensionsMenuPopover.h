#pragma once
// The extensions menu under the toolbar's puzzle button: the enabled count, one row per installed
// extension (run it, pin it, switch it on or off) and three commands at its foot. It keeps no state:
// every control calls the extension manager or the session, and the presenter redraws it.
#include <gtk/gtk.h>

#include <functional>
#include <set>
#include <string>

namespace ostrel {
class BrowserSession;
class ExtensionManager;
struct InstalledExtension;
}  // namespace ostrel

namespace ostrel::ui {

struct ExtensionsMenuRowModel;

class ExtensionsMenuPopover {
public:
    // close: sets the presentation flag to false.
    ExtensionsMenuPopover(BrowserSession& session, std::function<void()> close);
    ~ExtensionsMenuPopover();
    ExtensionsMenuPopover(const ExtensionsMenuPopover&) = delete;
    ExtensionsMenuPopover& operator=(const ExtensionsMenuPopover&) = delete;

    GtkWidget* widget() const { return root_; }
    // Rebuilds the rows and the count from the manager and the active tab.
    void refresh();

    // For tests: the main button, pin button and switch of an extension's row.
    GtkWidget* rowButton(const std::string& id) const;
    GtkWidget* pinButton(const std::string& id) const;
    GtkWidget* enableSwitch(const std::string& id) const;
    GtkWidget* footerButton(int index) const { return footer_[index]; }

private:
    struct Pending;
    GtkWidget* footer();
    GtkWidget* rowRunButton(const InstalledExtension& e, const ExtensionsMenuRowModel& row);
    GtkWidget* rowPinButton(const ExtensionsMenuRowModel& row);
    GtkWidget* rowSwitch(const ExtensionsMenuRowModel& row);
    void runLater(const std::string& id);
    GtkWidget* find(const std::string& id, const char* role) const;

    BrowserSession& session_;
    std::function<void()> close_;
    GtkWidget* root_;
    GtkWidget* count_ = nullptr;
    GtkWidget* list_ = nullptr;
    GtkWidget* footer_[3] = {};
    std::set<unsigned> pending_;
};

}  // namespace ostrel::ui
