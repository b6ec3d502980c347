/*
 * Builds the column at the window's left, where the user picks which bookmarks the list shows and
 * manages folders. An action first changes state_ or lists_, then rebuildSidebar compares a text
 * key of everything displayed and remakes the rows if it differs. The new-folder and rename bars
 * are therefore not opened directly: a flag in state_ makes the next rebuild put them in place.
 * Choosing a view goes through selectFilter, which also resets what belonged to the old view and
 * refreshes the list.
 */
#include "core/library/LibraryText.h"
#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryForms.h"
#include "ui/library/LibraryWidgets.h"

// The manager's sidebar: the fixed views, the folders with their menus and the bars naming one,
// and the bookmark files.
namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;

// The title and file buttons stay fixed while the part between them scrolls. Only that inner box
// is kept, in sidebar_, and rebuildSidebar clears and refills it without touching the rest.
GtkWidget* BookmarkManagerWindow::buildSidebar() {
    GtkWidget* side = vbox(0);
    gtk_widget_set_size_request(side, 225, -1);
    // Its rows' labels expand inside it; the sidebar itself keeps its width, the list takes the rest.
    gtk_widget_set_hexpand(side, FALSE);
    gtk_widget_add_css_class(side, "library-sidebar");
    GtkWidget* titleRow = hbox(8);
    gtk_widget_set_margin_start(titleRow, 14);
    gtk_widget_set_margin_end(titleRow, 14);
    gtk_widget_set_margin_top(titleRow, 14);
    gtk_widget_set_margin_bottom(titleRow, 10);
    gtk_box_append(GTK_BOX(titleRow), gtk_image_new_from_icon_name("user-bookmarks-symbolic"));
    gtk_box_append(GTK_BOX(titleRow), label("书签管理器", "heading"));
    gtk_box_append(GTK_BOX(side), titleRow);
    gtk_box_append(GTK_BOX(side), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* sideScroll = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(sideScroll, TRUE);
    sidebar_ = vbox(3);
    gtk_widget_set_margin_start(sidebar_, 6);
    gtk_widget_set_margin_end(sidebar_, 6);
    gtk_widget_set_margin_top(sidebar_, 10);
    gtk_widget_set_margin_bottom(sidebar_, 10);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(sideScroll), sidebar_);
    gtk_box_append(GTK_BOX(side), sideScroll);
    gtk_box_append(GTK_BOX(side), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(side), buildFileButtons());
    return side;
}

// Both actions pass a callback and show its result in the banner. Imported bookmarks need no
// redraw from here, since the window observes the lists while it is open.
GtkWidget* BookmarkManagerWindow::buildFileButtons() {
    GtkWidget* files = hbox(8);
    gtk_box_set_homogeneous(GTK_BOX(files), TRUE);
    setMargins(files, 10, 10);
    gtk_box_append(GTK_BOX(files),
                   button(
                       "document-open-symbolic", "导入书签",
                       [this] {
                           host_.importBookmarksFromPanel([this](int64_t k) { showBanner(lv::importedBanner(k)); });
                       },
                       "从标准 HTML 书签文件导入书签与分组"));
    gtk_box_append(GTK_BOX(files), button(
                                       "document-save-symbolic", "导出书签",
                                       [this] {
                                           host_.exportBookmarksToPanel([this](bool ok) {
                                               // A failed write is told too, not only a success.
                                               showBanner(ok ? "书签已导出为 HTML 文件" : "书签导出失败");
                                           });
                                       },
                                       "将所有分组与书签导出为标准 HTML 文件"));
    for (GtkWidget* c = gtk_widget_get_first_child(files); c; c = gtk_widget_get_next_sibling(c))
        gtk_widget_add_css_class(c, "library-small");
    return files;
}

// The title expands and so pushes the count to the right edge. The caller passes in whether the
// row is selected, and a changed selection shows when the rows are made again.
GtkWidget* BookmarkManagerWindow::sidebarRow(const std::string& title, const char* icon, size_t count, bool selected,
                                             std::function<void()> action) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_add_css_class(b, "library-sidebar-row");
    if (selected) gtk_widget_add_css_class(b, "suggested-action");
    else gtk_widget_add_css_class(b, "flat");
    GtkWidget* box = hbox(8);
    gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icon));
    GtkWidget* t = label(title);
    gtk_label_set_ellipsize(GTK_LABEL(t), PANGO_ELLIPSIZE_END);
    // A long name is cut short rather than widening the sidebar past its width.
    gtk_label_set_max_width_chars(GTK_LABEL(t), 1);
    gtk_widget_set_hexpand(t, TRUE);
    gtk_box_append(GTK_BOX(box), t);
    gtk_box_append(GTK_BOX(box), label(std::to_string(count), "library-secondary"));
    gtk_button_set_child(GTK_BUTTON(b), box);
    setOnClick(b, std::move(action));
    return b;
}

// Everything the sidebar shows, as one string: most refreshes change nothing there.
std::string BookmarkManagerWindow::sidebarKey() const {
    // Anything a sidebar row displays has to go into this key; state left out would change without
    // the rows following.
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    // The separators keep neighbouring values apart: counts 1 and 12 would otherwise read "112",
    // the same as 11 and 2. The creating flag and the renamed id are here so that opening or
    // closing a name bar changes the key.
    std::string key = std::to_string(static_cast<int>(state_.filter.kind)) + '\x1e' + state_.filter.folderID + '\x1e' +
                      (state_.creatingFolder ? "c" : "") + '\x1e' + state_.renamingFolderID.value_or("") + '\x1e' +
                      state_.renameText;
    for (const auto& f :
         {BookmarkSidebarFilter::all(), BookmarkSidebarFilter::startPage(), BookmarkSidebarFilter::ungrouped()})
        key += '\x1e' + std::to_string(lv::countFor(bookmarks, folders, f));
    for (const auto& f : folders)
        key += '\x1e' + folderKey(f) + '\x1f' +
               std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id)));
    return key;
}

// Cheap to call after any change. An unchanged key also leaves an open name bar alone, along with
// the text being typed in it.
void BookmarkManagerWindow::rebuildSidebar() {
    // The rows are made again only when what they show changed.
    if (showsAlready(sidebar_, sidebarKey())) return;
    clearBox(sidebar_);
    appendFixedViews();
    gtk_box_append(GTK_BOX(sidebar_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    appendFolderHeading();
    if (state_.creatingFolder) gtk_box_append(GTK_BOX(sidebar_), newFolderCard());
    const auto& folders = lists_.bookmarkFolders.get();
    for (size_t i = 0; i < folders.size(); ++i) {
        // A folder being renamed has its row replaced by the name bar at the same position.
        const BookmarkFolder f = folders[i];
        gtk_box_append(GTK_BOX(sidebar_), state_.renamingFolderID == f.id ? renameCard(f) : folderRow(f, i));
    }
}

// The counts come from the full bookmark list, so a search in the list does not alter them.
void BookmarkManagerWindow::appendFixedViews() {
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    gtk_box_append(GTK_BOX(sidebar_), label("书签视图", "library-secondary"));
    struct Fixed {
        const char* title;
        const char* icon;
        BookmarkSidebarFilter filter;
    } fixed[] = {{"所有书签", "user-bookmarks-symbolic", BookmarkSidebarFilter::all()},
                 {"主页个人收藏", "starred-symbolic", BookmarkSidebarFilter::startPage()},
                 {"未分组书签", "view-list-bullet-symbolic", BookmarkSidebarFilter::ungrouped()}};
    for (const auto& f : fixed) {
        // Copied for the click handler, because the fixed array is gone once this method returns.
        auto filter = f.filter;
        gtk_box_append(GTK_BOX(sidebar_),
                       sidebarRow(f.title, f.icon, lv::countFor(bookmarks, folders, f.filter),
                                  state_.filter == f.filter, [this, filter] { selectFilter(filter); }));
    }
}

void BookmarkManagerWindow::appendFolderHeading() {
    GtkWidget* heading = hbox(4);
    const size_t count = lists_.bookmarkFolders.get().size();
    gtk_box_append(GTK_BOX(heading), label("书签分组 (" + std::to_string(count) + ")", "library-secondary"));
    gtk_box_append(GTK_BOX(heading), spacer());
    GtkWidget* newFolder = button(
        "folder-new-symbolic", "新建",
        [this] {
            // The flag is part of the key, so the rebuild sees a change and adds the bar under
            // this heading.
            state_.creatingFolder = true;
            rebuildSidebar();
        },
        "新建书签分组");
    gtk_widget_add_css_class(newFolder, "flat");
    gtk_box_append(GTK_BOX(heading), newFolder);
    gtk_box_append(GTK_BOX(sidebar_), heading);
}

// Shown while creatingFolder is set. Each way of ending it clears that flag first and then
// rebuilds; otherwise the bar would be put back.
GtkWidget* BookmarkManagerWindow::newFolderCard() {
    GtkWidget* card = folderNameBar({
        .placeholder = "输入新分组名称...",
        .okTitle = "创建",
        .commit =
            [this](const std::string& text) {
                // A trimmed copy, so the name does not depend on the bar's text once the bar is
                // taken down. An empty result returns with the flag still set, and the bar stays
                // open for another try.
                const std::string name = librarytext::trim(text);
                if (name.empty()) return;
                state_.creatingFolder = false;
                // A new folder becomes the current view at once, and the banner uses the name as
                // it was stored.
                if (auto g = lists_.createBookmarkFolder(name, "folder.fill")) {
                    selectFilter(BookmarkSidebarFilter::folder(g->id));
                    showBanner("已创建分组「" + g->name + "」");
                }
                // Needed when no folder came back, as selectFilter has not run then and the bar
                // would stay. After a success the list is simply filled again.
                refresh();
            },
        .cancel =
            [this] {
                state_.creatingFolder = false;
                rebuildSidebar();
            },
    });
    gtk_widget_add_css_class(card, "library-card");
    return card;
}

// Starts from renameText, which beginRenaming took from the folder.
GtkWidget* BookmarkManagerWindow::renameCard(const BookmarkFolder& f) {
    GtkWidget* card = folderNameBar({
        .placeholder = "分组名称",
        .text = state_.renameText,
        .okTitle = "保存",
        .requiresName = false,
        .commit =
            [this, id = f.id](const std::string& text) {
                // Unlike in the new-folder bar, an empty name is accepted as an end to the
                // renaming: the bar closes and the folder keeps its old name.
                const std::string name = librarytext::trim(text);
                state_.renamingFolderID.reset();
                if (!name.empty()) lists_.renameBookmarkFolder(id, name);
                refresh();
            },
        .cancel =
            [this] {
                state_.renamingFolderID.reset();
                rebuildSidebar();
            },
    });
    gtk_widget_add_css_class(card, "library-card");
    return card;
}

// The counts and the position are captured when the row is made. sidebarKey has an entry for each
// folder in order, with its count, so a new count or an added folder gives a new row with new
// values.
GtkWidget* BookmarkManagerWindow::folderRow(const BookmarkFolder& f, size_t index) {
    const auto& folders = lists_.bookmarkFolders.get();
    const size_t n = lv::countFor(lists_.bookmarks.get(), folders, BookmarkSidebarFilter::folder(f.id));
    GtkWidget* row = sidebarRow(f.name, "folder-symbolic", n, state_.filter == BookmarkSidebarFilter::folder(f.id),
                                [this, id = f.id] { selectFilter(BookmarkSidebarFilter::folder(id)); });
    const size_t count = folders.size();
    attachContextMenu(row, [this, f, index, n, count] { return folderMenu(f, index, n, count); });
    return row;
}

// A folder's menu in the sidebar; index and count place it among the folders, n is what it holds.
std::vector<MenuItem> BookmarkManagerWindow::folderMenu(const BookmarkFolder& f, size_t index, size_t n, size_t count) {
    // The condition after an action tells whether it applies. With three folders, index 0 fails 0
    // > 0 and cannot move up, and index 2 fails 3 < 3 and cannot move down. Opening all asks for
    // at least one bookmark.
    return {
        {"在此分组新建书签...",
         [this, f] {
             selectFilter(BookmarkSidebarFilter::folder(f.id));
             openAddForm(f.id);
         }},
        {"在新标签页中打开全部 (" + std::to_string(n) + ")",
         [this, f] {
             host_.openAllBookmarks(f.id);
             host_.setShowingBookmarkManager(false);
         },
         n > 0},
        {"", {}},
        {"重命名分组...", [this, f] { beginRenaming(f); }},
        {"上移分组", [this, f] { lists_.moveBookmarkFolder(f.id, -1); }, index > 0},
        {"下移分组", [this, f] { lists_.moveBookmarkFolder(f.id, 1); }, index + 1 < count},
        {"", {}},
        {"删除分组...", [this, f] { askDeleteFolder(f); }},
    };
}

// Also called from the header's button. The text is set before the rebuild because renameCard
// reads it as its starting value.
void BookmarkManagerWindow::beginRenaming(const BookmarkFolder& f) {
    state_.renamingFolderID = f.id;
    state_.renameText = f.name;
    rebuildSidebar();
}

// The one place that switches views after opening. Batch mode, the search and the sort are kept;
// the edit form and the selection are dropped, as their bookmarks may not be in the new view.
void BookmarkManagerWindow::selectFilter(BookmarkSidebarFilter f) {
    // Pressing the current view again must not throw away a selection or an edit in progress.
    if (f == state_.filter) return;
    state_.filter = f;
    state_.editingID.reset();
    state_.selected.clear();
    // The add form follows the view: in a folder it proposes that folder with no pin, and in the
    // other views no folder with the pin set. open() applies the same rule for a folder it starts
    // on.
    state_.addFolderID = f.folderIDIfAny();
    state_.addPin = !state_.addFolderID.has_value();
    // A form already on screen has to be brought in line by hand, since its widgets do not read
    // state_ themselves.
    if (state_.adding) {
        replaceAddFolderPicker();
        gtk_check_button_set_active(GTK_CHECK_BUTTON(addPinCheck_), state_.addPin);
    }
    refresh();
}

void BookmarkManagerWindow::askDeleteFolder(const BookmarkFolder& f) {
    // The answer comes later, when f may be gone, so the callback holds its own id.
    const std::string id = f.id;
    ask(GTK_WINDOW(window_), "删除书签分组「" + f.name + "」？",
        "你可以选择将组内的书签移至「未分组」，或连同组内书签一并永久删除。",
        {{"仅删除分组（保留书签至未分组）", false}, {"删除分组及组内所有书签", true}, {"取消", false}},
        [this, id](int choice) {
            // The choice is the button's index: 0 keeps the bookmarks, 1 deletes them too, and 2
            // or anything else does nothing. The window may also have been closed while the
            // question was up.
            if (!open_ || (choice != 0 && choice != 1)) return;
            host_.removeBookmarkFolder(id, choice == 1);
            // The current view would name a folder that has just been removed, so it falls back to
            // all bookmarks. In any other view the redraw comes from the observers.
            if (state_.filter == BookmarkSidebarFilter::folder(id)) selectFilter(BookmarkSidebarFilter::all());
        });
}

}  // namespace ostrel::ui
