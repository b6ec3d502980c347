#pragma once
// The start page's "个人收藏" block: header pills, the grid of favourite and folder tiles drawn from
// FavoritesManager::items, and their popovers. Every change goes through the session.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/Published.h"
#include "core/startpage/FavoriteItem.h"
#include "core/startpage/StartPageBookmarkActions.h"

namespace ostrel {
class BrowserSession;
class FavoritesManager;
}  // namespace ostrel

namespace ostrel::ui::startpage {

class FavoritesSection {
public:
    FavoritesSection(BrowserSession& session, FavoritesManager& favorites, GtkWidget* popoverHost);
    ~FavoritesSection();
    GtkWidget* widget() const { return root_; }
    void setHasWallpaper(bool hasWallpaper);
    void releasePopovers();

private:
    class SessionOperations;

    void rebuildGrid();
    GtkWidget* makeTile(const FavoriteItem& item);
    GtkWidget* makeIcon(const FavoriteItem& item);
    void handleOpen(const FavoriteItem& item);
    void handleOpenInNewTab(const FavoriteItem& item);
    void showTileMenu(const FavoriteItem& item, GtkWidget* tile, const graphene_rect_t& at);
    void showChildMenu(const FavoriteChild& child, GtkWidget* row, const graphene_rect_t& at);
    void showMenu(GtkWidget* menu, GtkWidget* parent, GtkWidget* over, const graphene_rect_t& at);
    void copyLink(const std::string& url);
    void dropLastMenu();
    // The tile now shown for an item (the grid makes its tiles anew on every change).
    GtkWidget* tileFor(const std::string& id) const;
    void showAddBookmark(GtkWidget* anchor);
    void showNewFolder(GtkWidget* anchor);
    void showRootEdit(const FavoriteItem& item);
    void showFolder(const std::string& folderID);
    void fillFolderPopover();
    void refillFolder();
    // The folder popover's parts, top to bottom.
    void addFolderRenameRow(GtkWidget* box, const FavoriteItem& folder);
    void addFolderTitleRow(GtkWidget* box, const FavoriteItem& folder);
    void addFolderAddForm(GtkWidget* box, const FavoriteItem& folder);
    void addFolderEmptyNote(GtkWidget* box);
    void addFolderChildren(GtkWidget* box, const FavoriteItem& folder);
    GtkWidget* folderChildEditor(const FavoriteItem& folder, const FavoriteChild& child);
    GtkWidget* folderChildRow(const FavoriteItem& folder, const FavoriteChild& child);
    GtkWidget* folderChildOpenButton(const FavoriteChild& child);
    GtkWidget* folderChildIcon(const FavoriteChild& child);
    void showMoveChildMenu(const std::string& id, const std::string& folderID, GtkWidget* anchor);
    void addFolderFooter(GtkWidget* box, const FavoriteItem& folder);
    GtkWidget* folderPicker(const char* rootTitle, const std::optional<std::string>& selected);
    std::optional<std::string> pickedFolder(GtkWidget* picker) const;
    GtkWidget* newPopover(int width);
    void track(GtkWidget* popover);
    const FavoriteItem* findFolder(const std::string& id) const;

    BrowserSession& session_;
    FavoritesManager& favorites_;
    std::unique_ptr<StartPageBookmarkOperations> ops_;
    GtkWidget* host_;  // popovers hang here
    GtkWidget* root_;
    GtkWidget* grid_;
    std::vector<GtkWidget*> popovers_;
    std::vector<GtkWidget*> pickerFolders_;
    // The open folder popover and its state, which survives redraws of the folder's contents.
    GtkWidget* folderPopover_ = nullptr;
    GtkWidget* lastMenu_ = nullptr;  // the context menu shown last, open or closed
    std::optional<std::string> activeFolderID_;
    std::optional<std::string> editingChildID_;
    bool isRenaming_ = false;
    bool isAdding_ = false;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui::startpage
