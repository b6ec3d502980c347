#pragma once
// The toolbar's library button and its popover: a bookmarks tab (search, folder chips, inline bars,
// the list by folder with each row's actions and editor) and a history tab. Whether it is open is the
// session's state; every change is a call on the session.
#include <gtk/gtk.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/foundation/Published.h"
#include "core/library/LibraryViewModel.h"
#include "ui/library/LibraryWidgets.h"

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class LibraryPopover {
public:
    LibraryPopover(BrowserSession& session, GtkWindow* window);
    ~LibraryPopover();
    LibraryPopover(const LibraryPopover&) = delete;
    LibraryPopover& operator=(const LibraryPopover&) = delete;

    GtkWidget* widget() const { return button_; }
    GtkWidget* popover() const { return popover_; }
    GtkWidget* searchEntry() const { return search_; }
    GtkWidget* listBox() const { return list_; }
    bool isFillingList() const { return listFiller_.busy(); }
    void setSearchText(const std::string& text);

private:
    struct State {
        std::string search;
        BookmarkSidebarFilter filter;
        std::set<std::string> collapsed;
        std::optional<std::string> editingID;
        std::string editTitle, editURL;
        std::optional<std::string> editFolderID;
        bool editPin = false;
        bool adding = false;
        std::string newTitle, newURL;
        std::optional<std::string> newFolderID;
        bool creatingFolder = false;
        std::string newFolderName;
        std::optional<std::string> renamingFolderID;
        std::string renameText;
        bool clearConfirm = false;
    };

    void syncPopover();
    void refresh();
    void scheduleRefresh();
    void rebuildHeader();
    void rebuildChips();
    void rebuildBars();
    void rebuildList();
    void fillList();
    void push(GtkWidget* w);
    void appendBookmarkItem(const BookmarkEntry& b, bool showBadge, bool last);
    GtkWidget* bookmarkRow(const BookmarkEntry& b, bool showBadge);
    GtkWidget* editor(const BookmarkEntry& b);
    GtkWidget* historyRow(const HistoryEntry& e);
    GtkWidget* emptyState(const char* icon, const std::string& title, const std::string& subtitle);
    std::vector<struct FolderAction> folderActions(const BookmarkFolder& f);
    void openInlineAdd(const std::optional<std::string>& folderID);
    void deleteFolder(const BookmarkFolder& f, bool withBookmarks);
    void beginEditing(const BookmarkEntry& b);
    void close();

    BrowserSession& session_;
    GtkWindow* window_;
    State state_;
    GtkWidget* button_ = nullptr;
    GtkWidget* popover_ = nullptr;
    GtkWidget* bookmarksTab_ = nullptr;
    GtkWidget* historyTab_ = nullptr;
    GtkWidget* headerActions_ = nullptr;
    GtkWidget* search_ = nullptr;
    GtkWidget* chipsScroll_ = nullptr;
    GtkWidget* chips_ = nullptr;
    GtkWidget* bars_ = nullptr;
    GtkWidget* listScroll_ = nullptr;
    GtkWidget* list_ = nullptr;
    bool syncing_ = false;
    unsigned refreshSource_ = 0;
    library::ChunkedFiller listFiller_;
    std::vector<std::function<GtkWidget*()>> items_;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
