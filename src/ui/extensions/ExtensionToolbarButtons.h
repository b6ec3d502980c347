#pragma once
// The toolbar's extension strip: one button per enabled, pinned extension (badge or run dot, a context
// menu for the site and the extension) and the puzzle button that opens the extensions menu. Which
// popover is open is the manager's state; the strip shows the menu while it says so, and the open
// popup under its extension's button, or under the puzzle button for an extension without one.
#include "core/extensions/ExtensionModel.h"
#include "core/foundation/Published.h"
#include "ui/extensions/ExtensionPopupHost.h"
#include "ui/extensions/ExtensionsMenuPopover.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

struct PinnedButtonModel;

class ExtensionToolbarBarView {
public:
    explicit ExtensionToolbarBarView(BrowserSession& session);
    ~ExtensionToolbarBarView();
    ExtensionToolbarBarView(const ExtensionToolbarBarView&) = delete;
    ExtensionToolbarBarView& operator=(const ExtensionToolbarBarView&) = delete;

    GtkWidget* widget() const { return root_; }

    // For tests and the window.
    GtkWidget* puzzleButton() const { return puzzle_; }
    GtkWidget* pinnedButton(const std::string& id) const;
    GtkWidget* menuPopover() const { return menuPopover_; }
    ExtensionsMenuPopover& menu() { return *menu_; }
    GtkWidget* popupPopover() const { return popupPopover_; }
    GtkWidget* popupAnchor() const { return popupAnchor_; }
    ExtensionPopupHost* popup() const { return popup_.get(); }
    // Redraws now instead of at the next idle.
    void refreshNow();

private:
    struct Pinned {
        GtkWidget* button = nullptr;
        GtkWidget* tileBack = nullptr;
        GtkWidget* iconHolder = nullptr;
        GtkWidget* badge = nullptr;
        GtkWidget* dot = nullptr;
        std::string symbol;
        GdkPaintable* icon = nullptr;  // the image shown, owned by the icon cache
    };
    void scheduleRefresh();
    void refresh();
    void refreshPuzzle();
    void refreshPinned();
    Pinned newPinned(const std::string& id);
    void connectPinned(GtkWidget* button);
    void showPinned(Pinned& p, const InstalledExtension& e, const PinnedButtonModel& model);
    void refreshMenu();
    void refreshPopup();
    void closePopup();
    void showContextMenu(const std::string& id, GtkWidget* button);
    // A click that lands just after the popover it belongs to closed itself only closed it.
    bool swallowsClick(GtkWidget* anchor);

    BrowserSession& session_;
    GtkWidget* root_;
    GtkWidget* pinnedBox_;
    GtkWidget* puzzle_;
    GtkWidget* puzzleImage_;
    GtkWidget* puzzleCount_;
    GtkWidget* menuPopover_;
    std::unique_ptr<ExtensionsMenuPopover> menu_;
    std::map<std::string, Pinned> pinned_;
    std::vector<std::string> pinnedOrder_;
    GtkWidget* contextMenu_ = nullptr;
    GtkWidget* popupPopover_ = nullptr;
    GtkWidget* popupAnchor_ = nullptr;
    std::unique_ptr<ExtensionPopupHost> popup_;
    // What the open menu was last built from.
    std::optional<std::vector<InstalledExtension>> menuExtensions_;
    std::optional<std::string> menuTabID_;
    std::string menuHost_;
    GtkWidget* lastClosedAnchor_ = nullptr;
    gint64 lastClosedAt_ = 0;
    bool syncing_ = false;
    unsigned refreshSource_ = 0;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
