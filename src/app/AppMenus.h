#pragma once
// The menu model made real in the window: the menu behind the toolbar's menu button, rebuilt from
// the session each time it opens, and the keyboard shortcuts, which work wherever the focus is,
// the page included.
#include "app/AppMenuModel.h"

#include <gtk/gtk.h>

#include <map>
#include <vector>

namespace ostrel {
class BrowserSession;
class DownloadManager;
}  // namespace ostrel

namespace ostrel::app {

class AppMenus {
public:
    AppMenus(BrowserSession& session, DownloadManager& downloads, PanelAvailability panels, AppMenuHooks hooks,
             GtkWindow* window, GtkWidget* menuButton);
    ~AppMenus();
    AppMenus(const AppMenus&) = delete;
    AppMenus& operator=(const AppMenus&) = delete;

    std::vector<Menu> menus() const;
    // Runs the enabled item with these keys; false when there is none.
    bool runShortcut(const Shortcut& shortcut) const;

private:
    static gboolean onShortcut(GtkWidget*, GVariant*, gpointer data);
    void installShortcuts();
    GtkEventController* newShortcutController(bool withTabKeys);
    // The same keys in another window of ours (a sheet, the bookmark manager).
    void installShortcutsIn(GtkWidget* other);
    static void otherWindowGone(gpointer self, GObject* window);
    void rebuildMenu();

    BrowserSession& session_;
    DownloadManager& downloads_;
    PanelAvailability panels_;
    AppMenuHooks hooks_;
    GtkWindow* window_;
    GtkWidget* menuButton_;
    GtkEventController* shortcuts_ = nullptr;
    GSimpleActionGroup* actions_ = nullptr;
    std::vector<Menu> shown_;  // what the open menu's items run
    std::vector<Shortcut> keys_;
    std::map<GtkWidget*, GtkEventController*> otherWindows_;
};

// "<Control><Shift>bracketleft" and the like, for the menu's labels.
std::string acceleratorText(const Shortcut& shortcut);

}  // namespace ostrel::app
