/*
 * Runs the life of the manager window and the data flow inside it. The host's showing flag is the
 * master: the window's own close controls just set it to false, and the observer made in the
 * constructor calls open or close. While open, published changes to bookmarks or folders schedule
 * one idle refresh, which updates the sidebar, takes a new snapshot into shown_ and redraws the
 * header, batch bar and rows from it. open_ guards these paths, so signals from a hidden window
 * change no rows. prepare can build and lay out the window in idle time, before it is first
 * wanted.
 */
#include "ui/library/BookmarkManagerWindow.h"

#include <algorithm>

#include "platform/gtk/FrameUploadMemory.h"
#include "ui/EscapeToClose.h"
#include "ui/library/LibraryWidgets.h"

// The manager's window: made once, shown and hidden as its host says, and its fixed parts (the
// header, the batch bar, the banner). The sidebar, the rows and the add form have files of their own.
namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;
using Kind = BookmarkSidebarFilter::Kind;

namespace {

// The position in this array is used as an index into kAllBookmarkSortOrders, so both must keep
// the same order. The null ends the list for GtkDropDown.
const char* sortTitles[] = {"默认排序", "最新添加", "最早添加", "按名称 (A-Z)", "按网站域名", nullptr};

}  // namespace

// connections_ lasts as long as this object, while openConnections_ is filled by open and emptied
// by close.
BookmarkManagerWindow::BookmarkManagerWindow(LibraryViewHost& host, GtkWindow* parent)
    : host_(host), lists_(host.lists()), parent_(parent), banner_(std::make_unique<StatusBanner>(Scheduler::main())) {
    banner_->onChange = [this] {
        // The banner object exists before the window is built, and its widgets do not.
        if (!bannerBox_) return;
        const auto& m = banner_->message();
        gtk_widget_set_visible(bannerBox_, m.has_value());
        if (m) gtk_label_set_text(GTK_LABEL(bannerLabel_), m->c_str());
    };
    connections_.emplace_back(host_.isShowingBookmarkManager().observe([this](bool shown) {
        if (shown) open();
        else close();
    }));
    // The flag may have been set before this object existed. A second call does no harm, as open
    // only presents a window that is already open.
    if (host_.isShowingBookmarkManager().get()) open();
}

// The subscriptions go first, so nothing can schedule new work during the teardown. Both idle
// sources hold a pointer to this object and must be removed before it is gone.
BookmarkManagerWindow::~BookmarkManagerWindow() {
    openConnections_.clear();
    if (refreshSource_) g_source_remove(refreshSource_);
    if (prepareSource_) g_source_remove(prepareSource_);
    // GTK keeps its own reference to a toplevel window, so it has to be destroyed explicitly. The
    // row list is released after it, once the window no longer uses its scroller.
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    rows_.reset();
}

void BookmarkManagerWindow::open() {
    if (open_) {
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    // Each opening starts from default state; the view, selection and batch mode of the last one
    // are not carried over.
    state_ = State{};
    if (auto id = host_.bookmarkManagerSelectedFolderID().get()) {
        // Matches what selectFilter does for a folder: new bookmarks go into it and are not
        // pinned.
        state_.filter = BookmarkSidebarFilter::folder(*id);
        state_.addFolderID = *id;
        state_.addPin = false;
        // The request counts for one opening. Left in place, it would bring the next opening to
        // the same folder again.
        host_.setBookmarkManagerSelectedFolderID(std::nullopt);
    }
    // The window is made once and kept hidden between openings: a new window's first frame is the
    // costliest one it draws.
    if (!window_) build();
    else resetWidgets();
    // Set after resetWidgets, whose changes fire the search and sort handlers while refreshList
    // still returns early, and before refresh, which does nothing unless it is set.
    open_ = true;
    openConnections_.emplace_back(lists_.bookmarks.observe([this](const auto&) { scheduleListRefresh(); }));
    openConnections_.emplace_back(lists_.bookmarkFolders.observe([this](const auto&) { scheduleListRefresh(); }));
    openConnections_.emplace_back(lists_.libraryNotice.observe([this](const std::optional<std::string>& notice) {
        if (!notice) return;
        // Copied before the dismissal, which may replace the value that notice refers to.
        const std::string text = *notice;
        lists_.dismissLibraryNotice();
        showBanner(text);
    }));
    refresh();
    gtk_window_present(GTK_WINDOW(window_));
}

// Splits the costly work of a first opening into idle steps that build on each other: create,
// fill, realize, lay out, draw. A step returns false once the window is open, so it cannot
// overwrite the state in use.
void BookmarkManagerWindow::prepare() {
    // An opening on the way does the rest itself.
    runAtIdle({[this] {
                   if (open_) return false;
                   if (!window_) build();
                   return true;
               },
               [this] {
                   if (open_) return false;
                   state_ = State{};
                   // Calls fill directly because refresh would return at once while the window is
                   // not open.
                   fill();
                   return true;
               },
               [this] {
                   if (open_) return false;
                   realizeShown(window_);
                   return true;
               },
               [this] {
                   if (open_) return false;
                   // Styles, text layouts and the rows' places, worked out at the size it opens at.
                   GtkWidget* child = gtk_window_get_child(GTK_WINDOW(window_));
                   int width = 0, height = 0;
                   gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
                   int minimum = 0;
                   gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
                   // Width is settled first because the height needed depends on it. From the
                   // default 860 by 580, a content minimum of 900 gives a width of 900; a minimum
                   // height of 560 at that width leaves 580, and the child gets 900 by 580. GTK
                   // expects an allocation no smaller than the measured minimum.
                   width = std::max(width, minimum);
                   gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, nullptr, nullptr, nullptr);
                   const GtkAllocation box{0, 0, width, std::max(height, minimum)};
                   gtk_widget_size_allocate(child, &box, -1);
                   return true;
               },
               [this] {
                   if (open_) return false;
                   renderAhead(window_);
                   int width = 0, height = 0;
                   gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
                   gtk::warmFrameMemory(gtk_widget_get_display(window_), width, height);
                   return true;
               }},
              &prepareSource_);
}

// Back to how a fresh window starts: nothing typed, sorted by hand, no form, no banner, at the top.
void BookmarkManagerWindow::resetWidgets() {
    // Changing the entry and the drop-down runs their handlers, which write to state_. The sort
    // and search fields are therefore set after the widgets, and they hold also when a widget had
    // nothing to change and sent no signal.
    gtk_editable_set_text(GTK_EDITABLE(search_), "");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(sortDropDown_), 0);
    state_.sort = BookmarkSortOrder::manual;
    state_.search.clear();
    gtk_widget_set_visible(addCard_, FALSE);
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), "");
    gtk_editable_set_text(GTK_EDITABLE(addURL_), "");
    gtk_widget_set_visible(addError_, FALSE);
    banner_->close();
    // The scroll position belongs to the kept window and would otherwise carry over from the last
    // time.
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(rows_->scroller())), 0);
}

// Reached through the host's flag, also when the window is not open, so the early part must work
// in either state. The window is hidden and kept for the next opening.
void BookmarkManagerWindow::close() {
    openConnections_.clear();
    banner_->close();
    // A refresh still waiting would run for a hidden window; the id is set to zero so that the
    // next opening can schedule again.
    if (refreshSource_) {
        g_source_remove(refreshSource_);
        refreshSource_ = 0;
    }
    if (!open_) return;
    open_ = false;
    gtk_widget_set_visible(window_, FALSE);
}

// Several published changes in one turn redraw once.
void BookmarkManagerWindow::scheduleListRefresh() {
    // A non-zero id means a refresh is already waiting. If bookmarks and folders are both
    // published in one turn, the first call adds the idle source and the second returns here.
    if (refreshSource_ || !open_) return;
    refreshSource_ = g_idle_add_once(
        [](gpointer self) {
            auto* w = static_cast<BookmarkManagerWindow*>(self);
            // The source ends after this call, so its id is dropped before refreshing; a change
            // published during the refresh can then schedule another one.
            w->refreshSource_ = 0;
            w->refresh();
        },
        this);
}

std::vector<BookmarkEntry> BookmarkManagerWindow::displayedBookmarks() const {
    return lv::displayedBookmarks(lists_.bookmarks.get(), lists_.bookmarkFolders.get(), state_.filter, state_.search,
                                  state_.sort);
}

// Empty for the fixed views. Handlers call this when they run, because their buttons are built
// once and serve whichever folder is shown at that moment.
std::optional<BookmarkFolder> BookmarkManagerWindow::activeFolder() const {
    if (state_.filter.kind != Kind::folder) return std::nullopt;
    return lists_.folder(state_.filter.folderID);
}

// Only the entry is set; state_.search follows through the "search-changed" handler, which
// GtkSearchEntry delays a little for non-empty text.
void BookmarkManagerWindow::setSearchText(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(search_), text.c_str());
}

// Makes all widgets once and leaves the window hidden and unfilled. fill gives them content, and
// open_ is still false here, so handlers fired while building cause no redraw.
void BookmarkManagerWindow::build() {
    installLibraryCSS();
    window_ = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window_), "书签管理器");
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    if (parent_) gtk_window_set_transient_for(GTK_WINDOW(window_), parent_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 860, 580);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk::releaseFreedMemoryWhenIdle(window_);
    g_signal_connect_swapped(window_, "close-request", G_CALLBACK(+[](BookmarkManagerWindow* self) -> gboolean {
                                 // Asks the host to end the showing, which leads back to close.
                                 // Returning TRUE stops GTK from destroying the window, which is
                                 // meant to be reused.
                                 self->host_.setShowingBookmarkManager(false);
                                 return TRUE;
                             }),
                             this);
    closeOnEscape(window_, [this] { host_.setShowingBookmarkManager(false); });

    GtkWidget* root = hbox(0);
    gtk_window_set_child(GTK_WINDOW(window_), root);
    gtk_box_append(GTK_BOX(root), buildSidebar());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    GtkWidget* col = vbox(0);
    gtk_widget_set_hexpand(col, TRUE);
    gtk_box_append(GTK_BOX(root), col);
    // A braced list is evaluated from left to right, so the parts are built in the order in which
    // they are stacked.
    for (GtkWidget* part : {buildHeader(), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), buildBatchBar(),
                            buildAddForm(), buildBanner(), buildListArea()})
        gtk_box_append(GTK_BOX(col), part);
    gtk_widget_set_visible(addCard_, FALSE);
}

// The title of the view shown, with its folder's actions, the sort, batch mode and adding; the search.
GtkWidget* BookmarkManagerWindow::buildHeader() {
    GtkWidget* header = vbox(10);
    gtk_widget_set_margin_start(header, 16);
    gtk_widget_set_margin_end(header, 16);
    gtk_widget_set_margin_top(header, 12);
    gtk_widget_set_margin_bottom(header, 12);
    GtkWidget* row1 = hbox(10);
    headerIcon_ = gtk_image_new_from_icon_name("user-bookmarks-symbolic");
    headerTitle_ = label("", "library-title");
    // A long folder name gives way to the header's buttons; the window keeps its width.
    gtk_label_set_ellipsize(GTK_LABEL(headerTitle_), PANGO_ELLIPSIZE_END);
    headerCount_ = label("", "library-secondary");
    gtk_box_append(GTK_BOX(row1), headerIcon_);
    gtk_box_append(GTK_BOX(row1), headerTitle_);
    gtk_box_append(GTK_BOX(row1), headerCount_);
    gtk_box_append(GTK_BOX(row1), buildFolderActions());
    gtk_box_append(GTK_BOX(row1), spacer());
    buildHeaderButtons(row1);
    gtk_box_append(GTK_BOX(header), row1);
    search_ = gtk_search_entry_new();
    g_object_set(search_, "placeholder-text", "在当前视图搜索书签名称、网址或分组...", nullptr);
    g_signal_connect_swapped(search_, "search-changed", G_CALLBACK(+[](BookmarkManagerWindow* self) {
                                 // Runs after typing and after a change made by code. The search
                                 // does not affect the sidebar, so refreshing the list is enough.
                                 self->state_.search = entryText(self->search_);
                                 self->refreshList();
                             }),
                             this);
    gtk_box_append(GTK_BOX(header), search_);
    return header;
}

// Shown while a folder is: rename it, open all of it, delete it.
GtkWidget* BookmarkManagerWindow::buildFolderActions() {
    folderActions_ = hbox(6);
    gtk_box_append(GTK_BOX(folderActions_), button("document-edit-symbolic", "重命名", [this] {
                       // The folder is looked up at the click; if there is none, the press does
                       // nothing.
                       if (auto f = activeFolder()) beginRenaming(*f);
                   }));
    openAllButton_ = button("window-new-symbolic", "全部打开", [this] {
        if (auto f = activeFolder()) {
            host_.openAllBookmarks(f->id);
            host_.setShowingBookmarkManager(false);
        }
    });
    gtk_box_append(GTK_BOX(folderActions_), openAllButton_);
    GtkWidget* trash = button(
        "user-trash-symbolic", "",
        [this] {
            if (auto f = activeFolder()) askDeleteFolder(*f);
        },
        "删除此分组");
    gtk_widget_add_css_class(trash, "destructive-action");
    gtk_box_append(GTK_BOX(folderActions_), trash);
    for (GtkWidget* c = gtk_widget_get_first_child(folderActions_); c; c = gtk_widget_get_next_sibling(c))
        gtk_widget_add_css_class(c, "library-small");
    return folderActions_;
}

void BookmarkManagerWindow::buildHeaderButtons(GtkWidget* row) {
    sortDropDown_ = gtk_drop_down_new_from_strings(sortTitles);
    g_signal_connect_swapped(sortDropDown_, "notify::selected", G_CALLBACK(+[](BookmarkManagerWindow* self) {
                                 guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(self->sortDropDown_));
                                 // With nothing selected GTK reports its invalid position, the
                                 // largest guint, and the bound check then keeps the current
                                 // order. Of the five titles, positions 0 to 4 are valid.
                                 if (i < kAllBookmarkSortOrders.size()) self->state_.sort = kAllBookmarkSortOrders[i];
                                 self->refreshList();
                             }),
                             this);
    gtk_widget_add_css_class(sortDropDown_, "library-small");
    gtk_box_append(GTK_BOX(row), sortDropDown_);
    batchButton_ = button("object-select-symbolic", "批量管理", [this] {
        state_.batch = !state_.batch;
        // Leaving batch mode drops the selection, so the next time starts with nothing ticked. The
        // rows are bound again because their check buttons and separators depend on the mode.
        if (!state_.batch) state_.selected.clear();
        refreshList();
    });
    gtk_widget_add_css_class(batchButton_, "library-small");
    gtk_box_append(GTK_BOX(row), batchButton_);
    GtkWidget* add = button("list-add-symbolic", "新建书签", [this] {
        // The button works as a switch: a press while the form is open puts it away.
        if (state_.adding) {
            state_.adding = false;
            gtk_widget_set_visible(addCard_, FALSE);
        } else {
            auto f = activeFolder();
            openAddForm(f ? std::optional<std::string>(f->id) : std::nullopt);
        }
    });
    gtk_widget_add_css_class(add, "suggested-action");
    gtk_widget_add_css_class(add, "library-small");
    gtk_box_append(GTK_BOX(row), add);
    GtkWidget* closeButton = button(
        "window-close-symbolic", "", [this] { host_.setShowingBookmarkManager(false); }, "关闭书签管理器");
    gtk_widget_add_css_class(closeButton, "flat");
    gtk_widget_add_css_class(closeButton, "library-icon-small");
    gtk_box_append(GTK_BOX(row), closeButton);
}

// The move, open and delete actions sit in a box of their own, so updateBatchBar can disable them
// together while selecting all stays usable.
GtkWidget* BookmarkManagerWindow::buildBatchBar() {
    batchBar_ = hbox(10);
    gtk_widget_add_css_class(batchBar_, "library-batchbar");
    batchCount_ = label("");
    gtk_box_append(GTK_BOX(batchBar_), batchCount_);
    selectAllButton_ = button(nullptr, "全选当前列表", [this] {
        // Works on the list as filtered and searched now, not on the whole library. The refresh
        // then shows the new ticks and the button's other title.
        state_.selected = lv::toggledSelectAll(state_.selected, displayedBookmarks());
        refreshList();
    });
    gtk_box_append(GTK_BOX(batchBar_), selectAllButton_);
    gtk_box_append(GTK_BOX(batchBar_), spacer());
    batchButtons_ = hbox(10);
    gtk_box_append(
        GTK_BOX(batchButtons_), menuButton(nullptr, "移动到分组...", [this] {
            // The entries are made from the folder list when this function runs, so the menu is
            // not tied to the folders known at build time.
            std::vector<MenuItem> items{{"未分组 (移出分组)", [this] { batchMove(std::nullopt); }}, {"", {}}};
            for (const auto& f : lists_.bookmarkFolders.get()) {
                const std::string id = f.id;
                items.push_back({"📁 " + f.name, [this, id] { batchMove(id); }});
            }
            return items;
        }));
    gtk_box_append(GTK_BOX(batchButtons_), button("window-new-symbolic", "在新标签页打开", [this] { batchOpen(); }));
    GtkWidget* del = button("user-trash-symbolic", "批量删除", [this] { batchDelete(); });
    gtk_widget_add_css_class(del, "destructive-action");
    gtk_box_append(GTK_BOX(batchButtons_), del);
    gtk_box_append(GTK_BOX(batchBar_), batchButtons_);
    return batchBar_;
}

GtkWidget* BookmarkManagerWindow::buildBanner() {
    // Starts hidden; the onChange handler set in the constructor shows it when there is a message
    // and hides it when there is none.
    bannerBox_ = hbox(8);
    gtk_widget_add_css_class(bannerBox_, "library-banner");
    gtk_box_append(GTK_BOX(bannerBox_), gtk_image_new_from_icon_name("emblem-ok-symbolic"));
    bannerLabel_ = label("");
    gtk_box_append(GTK_BOX(bannerBox_), bannerLabel_);
    gtk_box_append(GTK_BOX(bannerBox_), spacer());
    GtkWidget* bannerClose = button("window-close-symbolic", "", [this] { banner_->close(); });
    gtk_widget_add_css_class(bannerClose, "flat");
    gtk_box_append(GTK_BOX(bannerBox_), bannerClose);
    gtk_widget_set_visible(bannerBox_, FALSE);
    return bannerBox_;
}

// The guarded entry for a full redraw. prepare goes round the guard by calling fill.
void BookmarkManagerWindow::refresh() {
    if (!open_) return;
    fill();
}

void BookmarkManagerWindow::fill() {
    rebuildSidebar();
    fillList();
}

// What the search, the sort and the selection change: the list and the bars that count it.
void BookmarkManagerWindow::refreshList() {
    // The search and sort handlers also fire while the window is being built or reset, before
    // there is anything to show.
    if (!open_) return;
    fillList();
}

void BookmarkManagerWindow::fillList() {
    // Must come first: the header's count, the batch bar and the rows read this snapshot. Rows
    // bound later while scrolling read it too, so they agree with the count until the next
    // refresh.
    shown_ = displayedBookmarks();
    updateHeader();
    updateBatchBar();
    rebuildList();
}

void BookmarkManagerWindow::updateHeader() {
    const auto& shown = shown_;
    const char* icon = "user-bookmarks-symbolic";
    switch (state_.filter.kind) {
        case Kind::all: icon = "user-bookmarks-symbolic"; break;
        case Kind::startPage: icon = "starred-symbolic"; break;
        case Kind::ungrouped: icon = "view-list-bullet-symbolic"; break;
        case Kind::folder: icon = "folder-symbolic"; break;
    }
    gtk_image_set_from_icon_name(GTK_IMAGE(headerIcon_), icon);
    gtk_label_set_text(GTK_LABEL(headerTitle_), lv::headerTitle(state_.filter, lists_.bookmarkFolders.get()).c_str());
    gtk_label_set_text(GTK_LABEL(headerCount_), ("(" + std::to_string(shown.size()) + ")").c_str());
    // Hidden also for a folder view whose folder cannot be found, since the actions would have
    // nothing to work on.
    gtk_widget_set_visible(folderActions_, activeFolder().has_value());
    gtk_widget_set_sensitive(openAllButton_, !shown.empty());
    // Relies on the label being the last child in the button's box, so the title changes without
    // making the button again.
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(batchButton_));
    gtk_label_set_text(GTK_LABEL(gtk_widget_get_last_child(box)), state_.batch ? "退出批量" : "批量管理");
    if (state_.batch) gtk_widget_add_css_class(batchButton_, "suggested-action");
    else gtk_widget_remove_css_class(batchButton_, "suggested-action");
}

// Called after a list refresh and after a single tick. Outside batch mode it stops once the bar is
// hidden; switching the mode on runs fillList, which brings the texts up to date.
void BookmarkManagerWindow::updateBatchBar() {
    gtk_widget_set_visible(batchBar_, state_.batch);
    if (!state_.batch) return;
    const auto& shown = shown_;
    // Counted from the selection and the shown list together, not from the size of the selection:
    // a search narrows the list without clearing the ticks.
    const auto targets = lv::batchTargets(state_.selected, shown);
    gtk_label_set_text(GTK_LABEL(batchCount_), ("已选择 " + std::to_string(targets.size()) + " 项").c_str());
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(selectAllButton_));
    gtk_label_set_text(GTK_LABEL(gtk_widget_get_last_child(box)),
                       lv::isWholeListSelected(state_.selected, shown) ? "取消全选" : "全选当前列表");
    // With no targets the actions are greyed out, while the select-all button in the same bar
    // still responds.
    gtk_widget_set_sensitive(batchButtons_, !targets.empty());
}

// The text goes to the banner object, not straight to the label; the label is set by onChange.
void BookmarkManagerWindow::showBanner(const std::string& text) { banner_->show(text); }

}  // namespace ostrel::ui
