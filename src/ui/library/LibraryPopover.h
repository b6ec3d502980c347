#pragma once
// The toolbar's library button and its popover: a bookmarks tab (search, folder chips, inline bars,
// the list by folder with each row's actions and editor) and a history tab. Whether it is open is the
// host's state; every change is a call on the library or the host.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/browser/LibraryViewHost.h"
#include "core/foundation/Published.h"
#include "core/library/LibraryViewModel.h"
#include "ui/library/LibraryForms.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/library/RecycledList.h"

namespace ostrel::ui {

class LibraryPopover {
public:
    LibraryPopover(LibraryViewHost& host, GtkWindow* window);
    ~LibraryPopover();
    LibraryPopover(const LibraryPopover&) = delete;
    LibraryPopover& operator=(const LibraryPopover&) = delete;

    GtkWidget* widget() const { return button_; }
    GtkWidget* popover() const { return popover_; }
    GtkWidget* searchEntry() const { return search_; }
    // The list of rows (a list view that builds only the rows on screen).
    GtkWidget* listBox() const { return rows_->view(); }
    // What the list holds, one key per row: "folder:<id>", "empty-folder:<id>", "bookmark:<id>",
    // "end:<id>" (a section's closing divider), "ungrouped", "history:<id>"; for tests.
    std::vector<std::string> listedKeys() const;
    // The row widget now showing that key, when one is built.
    GtkWidget* rowFor(const std::string& key) const;
    void setSearchText(const std::string& text);
    // Fills and lays out the popover while it is hidden, a step per idle turn, so the first
    // opening only has to show it. Once its button is on screen.
    void prepare();

    struct Row;  // a reusable row: its widgets and what it shows

private:
    struct State {
        std::string search;
        BookmarkSidebarFilter filter;
        std::set<std::string> collapsed;
        std::optional<std::string> editingID;
        library::BookmarkEdit edit;
        bool adding = false;
        std::string newTitle, newURL;
        std::optional<std::string> newFolderID;
        bool creatingFolder = false;
        std::string newFolderName;
        std::optional<std::string> renamingFolderID;
        std::string renameText;
        bool clearConfirm = false;
    };

    GtkWidget* buildHeader();
    GtkWidget* buildTabs();
    GtkWidget* buildList();
    void connectPopover();
    void watchLibrary();
    void syncPopover();
    void refresh();
    void scheduleRefresh();
    void resetView();
    void buildHeaderActions();
    void rebuildHeader();
    void rebuildChips();
    void rebuildBars();
    GtkWidget* newFolderBar();
    GtkWidget* renameBar(const std::string& folderID);
    GtkWidget* addBar();
    GtkWidget* addBarButtons(GtkWidget* title, GtkWidget* url, GtkWidget* error);
    void rebuildList();
    void fillList();
    void fillBookmarks();
    void fillSections();
    void fillHistory();
    void appendBookmarks(const std::vector<BookmarkEntry>& list, bool showBadge);
    GtkWidget* makeRow();
    void bindRow(GtkWidget* row, size_t index);
    struct Item;
    void buildRow(Row* r, const Item& item, bool editing);
    GtkWidget* folderHeader(Row* r);
    void fillFolderHeader(Row* r, const Item& item);
    GtkWidget* emptyFolderRow(const std::string& folderID);
    GtkWidget* ungroupedHeader(size_t count);
    GtkWidget* bookmarkRow(Row* r);
    void fillBookmarkRow(Row* r, const Item& item, bool editing);
    GtkWidget* historyRow(Row* r);
    void fillHistoryRow(Row* r, const Item& item);
    GtkWidget* selectedFolderSubheader(const BookmarkFolder& f);
    std::vector<library::MenuItem> moveItems(const BookmarkEntry& b, bool marks);
    std::vector<library::MenuItem> openItems(const std::string& url);
    std::vector<library::MenuItem> bookmarkMenu(const BookmarkEntry& b);
    std::vector<library::MenuItem> historyMenu(const HistoryEntry& e);
    GtkWidget* editor(const BookmarkEntry& b);
    GtkWidget* emptyState(const char* icon, const std::string& title, const std::string& subtitle);
    std::vector<library::MenuItem> folderMenu(const BookmarkFolder& f, bool onChip);
    void openInlineAdd(const std::optional<std::string>& folderID);
    void deleteFolder(const BookmarkFolder& f, bool withBookmarks);
    void beginEditing(const BookmarkEntry& b);
    void beginRenaming(const BookmarkFolder& f);
    void close();

    LibraryViewHost& host_;
    LibraryLists& lists_;
    GtkWindow* window_;
    State state_;
    GtkWidget* button_ = nullptr;
    GtkWidget* popover_ = nullptr;
    GtkWidget* bookmarksTab_ = nullptr;
    GtkWidget* historyTab_ = nullptr;
    GtkWidget* headerActions_ = nullptr;
    GtkWidget* newFolderAction_ = nullptr;
    GtkWidget* addAction_ = nullptr;
    GtkWidget* managerAction_ = nullptr;
    GtkWidget* clearAction_ = nullptr;
    GtkWidget* confirmClearAction_ = nullptr;
    GtkWidget* cancelClearAction_ = nullptr;
    GtkWidget* search_ = nullptr;
    GtkWidget* chipsScroll_ = nullptr;
    GtkWidget* chips_ = nullptr;
    GtkWidget* bars_ = nullptr;
    GtkWidget* subheader_ = nullptr;
    GtkWidget* listStack_ = nullptr;
    GtkWidget* emptyBox_ = nullptr;
    std::unique_ptr<library::RecycledList> rows_;
    bool syncing_ = false;
    bool freshView_ = false;  // made for the opening under way
    unsigned refreshSource_ = 0;
    unsigned prepareSource_ = 0;
    struct Item {
        enum class Kind { folderHeader, emptyFolder, bookmark, sectionEnd, ungroupedHeader, history } kind;
        BookmarkFolder folder;
        size_t count = 0;
        bool collapsed = false;
        BookmarkEntry bookmark;
        bool badge = false;
        bool divider = false;  // the inset divider below a row that is not its list's last
        HistoryEntry history;
    };
    std::vector<Item> items_;
    unsigned editing_ = 0;  // counts the editors opened, so a row knows whether its editor is current
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
