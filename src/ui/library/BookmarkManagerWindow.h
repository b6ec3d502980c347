#pragma once
// The bookmark manager: a modal window over the main window, shown while its host says so. Its
// sidebar picks fixed views and folders, the header searches, sorts and switches batch mode, and
// every change is a call on the library or the host; the view keeps only what is typed and selected.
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

class BookmarkManagerWindow {
public:
    BookmarkManagerWindow(LibraryViewHost& host, GtkWindow* parent);
    ~BookmarkManagerWindow();
    BookmarkManagerWindow(const BookmarkManagerWindow&) = delete;
    BookmarkManagerWindow& operator=(const BookmarkManagerWindow&) = delete;

    // For tests and timing: the window while shown.
    GtkWindow* window() const { return open_ ? GTK_WINDOW(window_) : nullptr; }
    GtkWidget* searchEntry() const { return search_; }
    // The list of rows (a list view that builds only the rows on screen).
    GtkWidget* listBox() const { return rows_ ? rows_->view() : nullptr; }
    // The row widget now showing this bookmark, when one is built.
    GtkWidget* rowFor(const std::string& bookmarkID) const;
    size_t listedCount() const { return rows_ ? rows_->count() : 0; }
    std::vector<BookmarkEntry> displayedBookmarks() const;
    void setSearchText(const std::string& text);
    // Builds the window and lays out its first view while it is hidden, a step per idle turn, so
    // the first opening only has to show it.
    void prepare();
    // Preparing is under way: steps of prepare() or rows of the list are still to come.
    bool preparing() const { return prepareSource_ != 0 || (rows_ && rows_->busy()); }

private:
    struct State {
        BookmarkSidebarFilter filter;
        std::string search;
        BookmarkSortOrder sort = BookmarkSortOrder::manual;
        bool creatingFolder = false;
        std::optional<std::string> renamingFolderID;
        std::string renameText;
        bool adding = false;
        std::optional<std::string> addFolderID;
        bool addPin = true;
        std::optional<std::string> editingID;
        library::BookmarkEdit edit;
        bool batch = false;
        std::set<std::string> selected;
    };

    void open();
    void close();
    void build();
    GtkWidget* buildSidebar();
    GtkWidget* buildFileButtons();
    GtkWidget* buildHeader();
    GtkWidget* buildFolderActions();
    void buildHeaderButtons(GtkWidget* row);
    GtkWidget* buildBatchBar();
    GtkWidget* buildAddForm();
    GtkWidget* buildAddButtons();
    GtkWidget* buildBanner();
    GtkWidget* buildListArea();
    void resetWidgets();
    void refresh();
    void fill();
    void fillList();
    void rebuildSidebar();
    std::string sidebarKey() const;
    void appendFixedViews();
    void appendFolderHeading();
    GtkWidget* newFolderCard();
    GtkWidget* renameCard(const BookmarkFolder& f);
    GtkWidget* folderRow(const BookmarkFolder& f, size_t index);
    std::vector<library::MenuItem> folderMenu(const BookmarkFolder& f, size_t index, size_t n, size_t count);
    void beginRenaming(const BookmarkFolder& f);
    void updateHeader();
    void updateBatchBar();
    void rebuildList();
    void refreshList();
    GtkWidget* makeRow();
    void bindRow(GtkWidget* row, size_t index);
    void toggleSelection(const std::string& id);
    void beginEditing(const BookmarkEntry& b);
    std::vector<library::MenuItem> rowMenu(const BookmarkEntry& b);
    std::vector<library::MenuItem> badgeMenu(const BookmarkEntry& b);
    GtkWidget* sidebarRow(const std::string& title, const char* icon, size_t count, bool selected,
                          std::function<void()> action);
    GtkWidget* editCard(const BookmarkEntry& b);
    std::optional<BookmarkFolder> activeFolder() const;
    void selectFilter(BookmarkSidebarFilter f);
    void openAddForm(const std::optional<std::string>& folderID);
    void replaceAddFolderPicker();
    void commitAdd();
    void askDeleteFolder(const BookmarkFolder& f);
    void batchMove(const std::optional<std::string>& folderID);
    void batchOpen();
    void batchDelete();
    void showBanner(const std::string& text);
    void scheduleListRefresh();

    LibraryViewHost& host_;
    LibraryLists& lists_;
    GtkWindow* parent_;
    State state_;
    std::unique_ptr<StatusBanner> banner_;
    GtkWidget* window_ = nullptr;
    bool open_ = false;
    GtkWidget* sidebar_ = nullptr;
    GtkWidget* headerIcon_ = nullptr;
    GtkWidget* headerTitle_ = nullptr;
    GtkWidget* headerCount_ = nullptr;
    GtkWidget* folderActions_ = nullptr;
    GtkWidget* openAllButton_ = nullptr;
    GtkWidget* sortDropDown_ = nullptr;
    GtkWidget* batchButton_ = nullptr;
    GtkWidget* search_ = nullptr;
    GtkWidget* batchBar_ = nullptr;
    GtkWidget* batchCount_ = nullptr;
    GtkWidget* selectAllButton_ = nullptr;
    GtkWidget* batchButtons_ = nullptr;
    GtkWidget* addCard_ = nullptr;
    GtkWidget* addTitle_ = nullptr;
    GtkWidget* addURL_ = nullptr;
    GtkWidget* addFolder_ = nullptr;
    GtkWidget* addPinCheck_ = nullptr;
    GtkWidget* addError_ = nullptr;
    GtkWidget* addFromTab_ = nullptr;
    GtkWidget* addSave_ = nullptr;
    GtkWidget* bannerBox_ = nullptr;
    GtkWidget* bannerLabel_ = nullptr;
    std::unique_ptr<library::RecycledList> rows_;
    std::vector<BookmarkEntry> shown_;  // what the rows show, as of the last refresh
    GtkWidget* listStack_ = nullptr;
    GtkWidget* emptyTitle_ = nullptr;
    GtkWidget* emptyHint_ = nullptr;
    GtkWidget* emptyButton_ = nullptr;
    GtkWidget* emptyIcon_ = nullptr;
    std::vector<BookmarkFolder> addFolders_;
    unsigned refreshSource_ = 0;
    unsigned prepareSource_ = 0;
    std::vector<ScopedConnection> connections_;
    std::vector<ScopedConnection> openConnections_;
};

}  // namespace ostrel::ui
