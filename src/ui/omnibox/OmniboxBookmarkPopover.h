#pragma once
// The popover under the address field's star: the active page's bookmark with its name, address,
// group and start-page flag, a new group made on the spot, removal, and the way to the bookmark
// manager. It holds only the values being edited; every change is a call on the session.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class OmniboxBookmarkPopover {
public:
    // host is the star's popover host (PopoverHost.h); the popover points at the star.
    OmniboxBookmarkPopover(BrowserSession& session, GtkWidget* star, GtkWidget* host);
    ~OmniboxBookmarkPopover();
    OmniboxBookmarkPopover(const OmniboxBookmarkPopover&) = delete;
    OmniboxBookmarkPopover& operator=(const OmniboxBookmarkPopover&) = delete;

    GtkWidget* popover() const { return popover_; }
    // Opens or closes it as the session asks; a popover built on the way to opening is told so.
    void followShownState(bool shown);

    // The operations of the popover's buttons.
    void loadActiveBookmarkState();
    void saveChanges();
    void createAndSelectFolder();

private:
    void build();
    GtkWidget* header();
    GtkWidget* fields();
    GtkWidget* groupPicker();
    GtkWidget* newGroupRow();
    void addFooter(GtkWidget* root);
    void appeared();
    void closed();
    void restoreFocus();
    void setFieldsReady(bool ready);
    void refreshFolders();
    void showGroupState();
    std::optional<std::string> chosenFolder() const;

    BrowserSession& session_;
    GtkWidget* star_;
    GtkWidget* host_;
    GtkWidget* popover_ = nullptr;
    GtkWidget* titleEntry_ = nullptr;
    GtkWidget* urlEntry_ = nullptr;
    GtkWidget* folderPicker_ = nullptr;
    GtkStringList* folderNames_ = nullptr;
    GtkWidget* newGroupRow_ = nullptr;
    GtkWidget* newGroupEntry_ = nullptr;
    GtkWidget* createButton_ = nullptr;
    GtkWidget* pinCheck_ = nullptr;

    std::string bookmarkID_;
    std::vector<std::string> folderIDs_;  // the picker's items after the first
    bool isCreatingFolder_ = false;
    unsigned readyTimer_ = 0;
    GWeakRef returnFocus_{};  // the focus when the popover opened
    bool shown_ = false;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
