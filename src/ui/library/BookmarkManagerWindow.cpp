#include "ui/library/BookmarkManagerWindow.h"

#include <algorithm>
#include <array>

#include "core/library/LibraryText.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "ui/EscapeToClose.h"
#include "ui/library/LibraryWidgets.h"

namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;
using Kind = BookmarkSidebarFilter::Kind;

namespace {

const char* sortTitles[] = {"默认排序", "最新添加", "最早添加", "按名称 (A-Z)", "按网站域名", nullptr};

}  // namespace

BookmarkManagerWindow::BookmarkManagerWindow(LibraryViewHost& host, GtkWindow* parent)
    : host_(host), lists_(host.lists()), parent_(parent), banner_(std::make_unique<StatusBanner>(Scheduler::main())) {
    banner_->onChange = [this] {
        if (!bannerBox_) return;
        const auto& m = banner_->message();
        gtk_widget_set_visible(bannerBox_, m.has_value());
        if (m) gtk_label_set_text(GTK_LABEL(bannerLabel_), m->c_str());
    };
    connections_.emplace_back(host_.isShowingBookmarkManager().observe([this](bool shown) {
        if (shown) open();
        else close();
    }));
    if (host_.isShowingBookmarkManager().get()) open();
}

BookmarkManagerWindow::~BookmarkManagerWindow() {
    openConnections_.clear();
    if (refreshSource_) g_source_remove(refreshSource_);
    if (prepareSource_) g_source_remove(prepareSource_);
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    rows_.reset();
}

void BookmarkManagerWindow::open() {
    if (open_) {
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    state_ = State{};
    if (auto id = host_.bookmarkManagerSelectedFolderID().get()) {
        state_.filter = BookmarkSidebarFilter::folder(*id);
        state_.addFolderID = *id;
        state_.addPin = false;
        host_.setBookmarkManagerSelectedFolderID(std::nullopt);
    }
    // The window is made once and kept hidden between openings: a new window's first frame is the
    // costliest one it draws.
    if (!window_) build();
    else resetWidgets();
    open_ = true;
    openConnections_.emplace_back(lists_.bookmarks.observe([this](const auto&) { scheduleListRefresh(); }));
    openConnections_.emplace_back(lists_.bookmarkFolders.observe([this](const auto&) { scheduleListRefresh(); }));
    openConnections_.emplace_back(lists_.libraryNotice.observe([this](const std::optional<std::string>& notice) {
        if (!notice) return;
        const std::string text = *notice;
        lists_.dismissLibraryNotice();
        showBanner(text);
    }));
    refresh();
    gtk_window_present(GTK_WINDOW(window_));
}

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
    gtk_editable_set_text(GTK_EDITABLE(search_), "");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(sortDropDown_), 0);
    state_.sort = BookmarkSortOrder::manual;
    state_.search.clear();
    gtk_widget_set_visible(addCard_, FALSE);
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), "");
    gtk_editable_set_text(GTK_EDITABLE(addURL_), "");
    gtk_widget_set_visible(addError_, FALSE);
    banner_->close();
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(rows_->scroller())), 0);
}

void BookmarkManagerWindow::close() {
    openConnections_.clear();
    banner_->close();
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
    if (refreshSource_ || !open_) return;
    refreshSource_ = g_idle_add_once([](gpointer self) {
        auto* w = static_cast<BookmarkManagerWindow*>(self);
        w->refreshSource_ = 0;
        w->refresh();
    }, this);
}

std::vector<BookmarkEntry> BookmarkManagerWindow::displayedBookmarks() const {
    return lv::displayedBookmarks(lists_.bookmarks.get(), lists_.bookmarkFolders.get(), state_.filter,
                                  state_.search, state_.sort);
}

std::optional<BookmarkFolder> BookmarkManagerWindow::activeFolder() const {
    if (state_.filter.kind != Kind::folder) return std::nullopt;
    return lists_.folder(state_.filter.folderID);
}

void BookmarkManagerWindow::setSearchText(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(search_), text.c_str());
}

void BookmarkManagerWindow::build() {
    installLibraryCSS();
    window_ = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window_), "书签管理器");
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    if (parent_) gtk_window_set_transient_for(GTK_WINDOW(window_), parent_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 860, 580);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    g_signal_connect_swapped(window_, "close-request", G_CALLBACK(+[](BookmarkManagerWindow* self) -> gboolean {
                                 self->host_.setShowingBookmarkManager(false);
                                 return TRUE;
                             }), this);
    closeOnEscape(window_, [this] { host_.setShowingBookmarkManager(false); });

    GtkWidget* root = hbox(0);
    gtk_window_set_child(GTK_WINDOW(window_), root);

    // Sidebar.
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
    GtkWidget* files = hbox(8);
    gtk_box_set_homogeneous(GTK_BOX(files), TRUE);
    for (int m : {10}) {
        gtk_widget_set_margin_start(files, m);
        gtk_widget_set_margin_end(files, m);
        gtk_widget_set_margin_top(files, m);
        gtk_widget_set_margin_bottom(files, m);
    }
    gtk_box_append(GTK_BOX(files), button("document-open-symbolic", "导入书签", [this] {
        host_.importBookmarksFromPanel([this](int64_t k) { showBanner(lv::importedBanner(k)); });
    }, "从标准 HTML 书签文件导入书签与分组"));
    gtk_box_append(GTK_BOX(files), button("document-save-symbolic", "导出书签", [this] {
        host_.exportBookmarksToPanel([this](bool ok) {
            // A failed write is told too, not only a success.
            showBanner(ok ? "书签已导出为 HTML 文件" : "书签导出失败");
        });
    }, "将所有分组与书签导出为标准 HTML 文件"));
    for (GtkWidget* c = gtk_widget_get_first_child(files); c; c = gtk_widget_get_next_sibling(c))
        gtk_widget_add_css_class(c, "library-small");
    gtk_box_append(GTK_BOX(side), files);
    gtk_box_append(GTK_BOX(root), side);
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_VERTICAL));

    // Right column.
    GtkWidget* col = vbox(0);
    gtk_widget_set_hexpand(col, TRUE);
    gtk_box_append(GTK_BOX(root), col);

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
    folderActions_ = hbox(6);
    gtk_box_append(GTK_BOX(folderActions_), button("document-edit-symbolic", "重命名", [this] {
        if (auto f = activeFolder()) {
            state_.renamingFolderID = f->id;
            state_.renameText = f->name;
            rebuildSidebar();
        }
    }));
    openAllButton_ = button("window-new-symbolic", "全部打开", [this] {
        if (auto f = activeFolder()) {
            host_.openAllBookmarks(f->id);
            host_.setShowingBookmarkManager(false);
        }
    });
    gtk_box_append(GTK_BOX(folderActions_), openAllButton_);
    GtkWidget* trash = button("user-trash-symbolic", "", [this] {
        if (auto f = activeFolder()) askDeleteFolder(*f);
    }, "删除此分组");
    gtk_widget_add_css_class(trash, "destructive-action");
    gtk_box_append(GTK_BOX(folderActions_), trash);
    gtk_box_append(GTK_BOX(row1), folderActions_);
    gtk_box_append(GTK_BOX(row1), spacer());
    for (GtkWidget* c = gtk_widget_get_first_child(folderActions_); c; c = gtk_widget_get_next_sibling(c))
        gtk_widget_add_css_class(c, "library-small");
    sortDropDown_ = gtk_drop_down_new_from_strings(sortTitles);
    g_signal_connect_swapped(sortDropDown_, "notify::selected", G_CALLBACK(+[](BookmarkManagerWindow* self) {
                                 guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(self->sortDropDown_));
                                 if (i < kAllBookmarkSortOrders.size()) self->state_.sort = kAllBookmarkSortOrders[i];
                                 self->refreshList();
                             }), this);
    gtk_widget_add_css_class(sortDropDown_, "library-small");
    gtk_box_append(GTK_BOX(row1), sortDropDown_);
    batchButton_ = button("object-select-symbolic", "批量管理", [this] {
        state_.batch = !state_.batch;
        if (!state_.batch) state_.selected.clear();
        refreshList();
    });
    gtk_widget_add_css_class(batchButton_, "library-small");
    gtk_box_append(GTK_BOX(row1), batchButton_);
    GtkWidget* add = button("list-add-symbolic", "新建书签", [this] {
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
    gtk_box_append(GTK_BOX(row1), add);
    GtkWidget* closeButton = button("window-close-symbolic", "", [this] { host_.setShowingBookmarkManager(false); },
                                    "关闭书签管理器");
    gtk_widget_add_css_class(closeButton, "flat");
    gtk_widget_add_css_class(closeButton, "library-icon-small");
    gtk_box_append(GTK_BOX(row1), closeButton);
    gtk_box_append(GTK_BOX(header), row1);
    search_ = gtk_search_entry_new();
    g_object_set(search_, "placeholder-text", "在当前视图搜索书签名称、网址或分组...", nullptr);
    g_signal_connect_swapped(search_, "search-changed", G_CALLBACK(+[](BookmarkManagerWindow* self) {
                                 self->state_.search = entryText(self->search_);
                                 self->refreshList();
                             }), this);
    gtk_box_append(GTK_BOX(header), search_);
    gtk_box_append(GTK_BOX(col), header);
    gtk_box_append(GTK_BOX(col), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    // Batch bar.
    batchBar_ = hbox(10);
    gtk_widget_add_css_class(batchBar_, "library-batchbar");
    batchCount_ = label("");
    gtk_box_append(GTK_BOX(batchBar_), batchCount_);
    selectAllButton_ = button(nullptr, "全选当前列表", [this] {
        state_.selected = lv::toggledSelectAll(state_.selected, displayedBookmarks());
        refreshList();
    });
    gtk_box_append(GTK_BOX(batchBar_), selectAllButton_);
    gtk_box_append(GTK_BOX(batchBar_), spacer());
    batchButtons_ = hbox(10);
    gtk_box_append(GTK_BOX(batchButtons_), menuButton(nullptr, "移动到分组...", [this] {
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
    gtk_box_append(GTK_BOX(col), batchBar_);

    // Add form.
    addCard_ = vbox(10);
    gtk_widget_add_css_class(addCard_, "library-card");
    GtkWidget* a1 = hbox(6);
    gtk_box_append(GTK_BOX(a1), gtk_image_new_from_icon_name("list-add-symbolic"));
    gtk_box_append(GTK_BOX(a1), label("新建书签", "heading"));
    gtk_box_append(GTK_BOX(a1), spacer());
    addFromTab_ = button(nullptr, "填入当前浏览页", [this] {
        if (auto tab = host_.activeTab(); tab && !tab->isHome()) {
            gtk_editable_set_text(GTK_EDITABLE(addTitle_), tab->displayTitle().c_str());
            gtk_editable_set_text(GTK_EDITABLE(addURL_), tab->url.c_str());
        }
    });
    gtk_box_append(GTK_BOX(a1), addFromTab_);
    gtk_box_append(GTK_BOX(addCard_), a1);
    GtkWidget* a2 = hbox(10);
    gtk_box_set_homogeneous(GTK_BOX(a2), TRUE);
    addTitle_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(addTitle_), "书签名称 (例如：GitHub)");
    addURL_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(addURL_), "网址 URL (例如：https://github.com)");
    onChanged(addURL_, [this] {
        gtk_widget_set_sensitive(addSave_, !librarytext::isBlank(entryText(addURL_)));
        gtk_widget_set_visible(addError_, FALSE);
    });
    gtk_box_append(GTK_BOX(a2), addTitle_);
    gtk_box_append(GTK_BOX(a2), addURL_);
    gtk_box_append(GTK_BOX(addCard_), a2);
    GtkWidget* a3 = hbox(14);
    gtk_box_append(GTK_BOX(a3), label("所属分组：", "library-secondary"));
    addFolder_ = gtk_drop_down_new_from_strings(std::array<const char*, 2>{"未分组 (根目录)", nullptr}.data());
    gtk_widget_set_size_request(addFolder_, 180, -1);
    gtk_box_append(GTK_BOX(a3), addFolder_);
    addPinCheck_ = gtk_check_button_new_with_label("显示在主页个人收藏");
    gtk_box_append(GTK_BOX(a3), addPinCheck_);
    gtk_box_append(GTK_BOX(a3), spacer());
    gtk_box_append(GTK_BOX(a3), button(nullptr, "取消", [this] {
        state_.adding = false;
        gtk_widget_set_visible(addCard_, FALSE);
    }));
    addSave_ = button(nullptr, "保存书签", [this] { commitAdd(); });
    gtk_widget_add_css_class(addSave_, "suggested-action");
    gtk_box_append(GTK_BOX(a3), addSave_);
    gtk_box_append(GTK_BOX(addCard_), a3);
    addError_ = label("", "library-error");
    gtk_box_append(GTK_BOX(addCard_), addError_);
    gtk_box_append(GTK_BOX(col), addCard_);

    // Banner.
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
    gtk_box_append(GTK_BOX(col), bannerBox_);

    // List, or the empty state.
    listStack_ = gtk_stack_new();
    gtk_widget_set_vexpand(listStack_, TRUE);
    // Two kinds of row: a bookmark, and the one being edited (its card is taller).
    rows_ = std::make_unique<RecycledList>(
        [this](size_t i) { return i < shown_.size() && state_.editingID == shown_[i].id ? 1 : 0; },
        [this](int) { return makeRow(); }, [this](GtkWidget* row, size_t i) { bindRow(row, i); });
    gtk_stack_add_named(GTK_STACK(listStack_), rows_->scroller(), "list");
    GtkWidget* empty = vbox(12);
    gtk_widget_set_valign(empty, GTK_ALIGN_CENTER);
    emptyIcon_ = gtk_image_new_from_icon_name("edit-find-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(emptyIcon_), 36);
    emptyTitle_ = gtk_label_new("");
    gtk_widget_add_css_class(emptyTitle_, "heading");
    emptyHint_ = gtk_label_new("");
    gtk_widget_add_css_class(emptyHint_, "library-secondary");
    emptyButton_ = button("list-add-symbolic", "添加第一条书签", [this] {
        auto f = activeFolder();
        openAddForm(f ? std::optional<std::string>(f->id) : std::nullopt);
    });
    gtk_widget_set_halign(emptyButton_, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(emptyButton_, "suggested-action");
    for (GtkWidget* w : {emptyIcon_, emptyTitle_, emptyHint_, emptyButton_}) gtk_box_append(GTK_BOX(empty), w);
    gtk_stack_add_named(GTK_STACK(listStack_), empty, "empty");
    gtk_box_append(GTK_BOX(col), listStack_);

    gtk_widget_set_visible(addCard_, FALSE);
}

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
    if (!open_) return;
    fillList();
}

void BookmarkManagerWindow::fillList() {
    shown_ = displayedBookmarks();
    updateHeader();
    updateBatchBar();
    rebuildList();
}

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

void BookmarkManagerWindow::rebuildSidebar() {
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    // Most refreshes change nothing here: the rows are made again only when what they show changed.
    std::string key = std::to_string(static_cast<int>(state_.filter.kind)) + '\x1e' + state_.filter.folderID + '\x1e' +
                      (state_.creatingFolder ? "c" : "") + '\x1e' + state_.renamingFolderID.value_or("") + '\x1e' +
                      state_.renameText;
    for (const auto& f : {BookmarkSidebarFilter::all(), BookmarkSidebarFilter::startPage(), BookmarkSidebarFilter::ungrouped()})
        key += '\x1e' + std::to_string(lv::countFor(bookmarks, folders, f));
    for (const auto& f : folders)
        key += '\x1e' + folderKey(f) + '\x1f' + std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id)));
    if (showsAlready(sidebar_, std::move(key))) return;
    clearBox(sidebar_);
    gtk_box_append(GTK_BOX(sidebar_), label("书签视图", "library-secondary"));
    struct Fixed {
        const char* title;
        const char* icon;
        BookmarkSidebarFilter filter;
    } fixed[] = {{"所有书签", "user-bookmarks-symbolic", BookmarkSidebarFilter::all()},
                 {"主页个人收藏", "starred-symbolic", BookmarkSidebarFilter::startPage()},
                 {"未分组书签", "view-list-bullet-symbolic", BookmarkSidebarFilter::ungrouped()}};
    for (const auto& f : fixed) {
        auto filter = f.filter;
        gtk_box_append(GTK_BOX(sidebar_), sidebarRow(f.title, f.icon, lv::countFor(bookmarks, folders, f.filter),
                                                     state_.filter == f.filter, [this, filter] { selectFilter(filter); }));
    }
    gtk_box_append(GTK_BOX(sidebar_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* heading = hbox(4);
    gtk_box_append(GTK_BOX(heading), label("书签分组 (" + std::to_string(folders.size()) + ")", "library-secondary"));
    gtk_box_append(GTK_BOX(heading), spacer());
    GtkWidget* newFolder = button("folder-new-symbolic", "新建", [this] {
        state_.creatingFolder = true;
        rebuildSidebar();
    }, "新建书签分组");
    gtk_widget_add_css_class(newFolder, "flat");
    gtk_box_append(GTK_BOX(heading), newFolder);
    gtk_box_append(GTK_BOX(sidebar_), heading);

    auto card = [&](const char* placeholder, const std::string& text, const char* okTitle, bool needsText,
                    std::function<void(const std::string&)> commit, std::function<void()> cancel) {
        GtkWidget* c = vbox(6);
        gtk_widget_add_css_class(c, "library-card");
        GtkWidget* entry = textEntry(placeholder, text);
        gtk_box_append(GTK_BOX(c), entry);
        GtkWidget* r = hbox(6);
        gtk_box_append(GTK_BOX(r), spacer());
        gtk_box_append(GTK_BOX(r), button(nullptr, "取消", cancel));
        GtkWidget* ok = button(nullptr, okTitle, [entry, commit] { commit(entryText(entry)); });
        gtk_widget_add_css_class(ok, "suggested-action");
        if (needsText) {
            gtk_widget_set_sensitive(ok, !librarytext::isBlank(text));
            onChanged(entry, [entry, ok] { gtk_widget_set_sensitive(ok, !librarytext::isBlank(entryText(entry))); });
        }
        onActivate(entry, [entry, commit] { commit(entryText(entry)); });
        gtk_box_append(GTK_BOX(r), ok);
        gtk_box_append(GTK_BOX(c), r);
        g_idle_add_once([](gpointer e) { gtk_widget_grab_focus(GTK_WIDGET(e)); }, entry);
        return c;
    };
    if (state_.creatingFolder) {
        gtk_box_append(GTK_BOX(sidebar_), card("输入新分组名称...", "", "创建", true, [this](const std::string& text) {
            const std::string name = librarytext::trim(text);
            if (name.empty()) return;
            state_.creatingFolder = false;
            if (auto g = lists_.createBookmarkFolder(name, "folder.fill")) {
                selectFilter(BookmarkSidebarFilter::folder(g->id));
                showBanner("已创建分组「" + g->name + "」");
            }
            refresh();
        }, [this] {
            state_.creatingFolder = false;
            rebuildSidebar();
        }));
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        const BookmarkFolder f = folders[i];
        if (state_.renamingFolderID == f.id) {
            gtk_box_append(GTK_BOX(sidebar_), card("分组名称", state_.renameText, "保存", false, [this, f](const std::string& text) {
                const std::string name = librarytext::trim(text);
                state_.renamingFolderID.reset();
                if (!name.empty()) lists_.renameBookmarkFolder(f.id, name);
                refresh();
            }, [this] {
                state_.renamingFolderID.reset();
                rebuildSidebar();
            }));
            continue;
        }
        const size_t n = lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id));
        GtkWidget* row = sidebarRow(f.name, "folder-symbolic", n, state_.filter == BookmarkSidebarFilter::folder(f.id),
                                    [this, id = f.id] { selectFilter(BookmarkSidebarFilter::folder(id)); });
        const size_t count = folders.size();
        attachContextMenu(row, [this, f, i, n, count] {
            return std::vector<MenuItem>{
                {"在此分组新建书签...", [this, f] {
                     selectFilter(BookmarkSidebarFilter::folder(f.id));
                     openAddForm(f.id);
                 }},
                {"在新标签页中打开全部 (" + std::to_string(n) + ")", [this, f] {
                     host_.openAllBookmarks(f.id);
                     host_.setShowingBookmarkManager(false);
                 }, n > 0},
                {"", {}},
                {"重命名分组...", [this, f] {
                     state_.renamingFolderID = f.id;
                     state_.renameText = f.name;
                     rebuildSidebar();
                 }},
                {"上移分组", [this, f] { lists_.moveBookmarkFolder(f.id, -1); }, i > 0},
                {"下移分组", [this, f] { lists_.moveBookmarkFolder(f.id, 1); }, i + 1 < count},
                {"", {}},
                {"删除分组...", [this, f] { askDeleteFolder(f); }},
            };
        });
        gtk_box_append(GTK_BOX(sidebar_), row);
    }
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
    gtk_widget_set_visible(folderActions_, activeFolder().has_value());
    gtk_widget_set_sensitive(openAllButton_, !shown.empty());
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(batchButton_));
    gtk_label_set_text(GTK_LABEL(gtk_widget_get_last_child(box)), state_.batch ? "退出批量" : "批量管理");
    if (state_.batch) gtk_widget_add_css_class(batchButton_, "suggested-action");
    else gtk_widget_remove_css_class(batchButton_, "suggested-action");
}

void BookmarkManagerWindow::updateBatchBar() {
    gtk_widget_set_visible(batchBar_, state_.batch);
    if (!state_.batch) return;
    const auto& shown = shown_;
    const auto targets = lv::batchTargets(state_.selected, shown);
    gtk_label_set_text(GTK_LABEL(batchCount_), ("已选择 " + std::to_string(targets.size()) + " 项").c_str());
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(selectAllButton_));
    gtk_label_set_text(GTK_LABEL(gtk_widget_get_last_child(box)),
                       lv::isWholeListSelected(state_.selected, shown) ? "取消全选" : "全选当前列表");
    gtk_widget_set_sensitive(batchButtons_, !targets.empty());
}

void BookmarkManagerWindow::rebuildList() {
    if (shown_.empty()) {
        const bool searching = !state_.search.empty();
        gtk_image_set_from_icon_name(GTK_IMAGE(emptyIcon_), searching ? "edit-find-symbolic" : "user-bookmarks-symbolic");
        gtk_label_set_text(GTK_LABEL(emptyTitle_), searching ? "未找到匹配的书签" : "此分组下暂无书签");
        gtk_label_set_text(GTK_LABEL(emptyHint_), searching ? "请尝试更换搜索关键词或切换到「所有书签」"
                                                            : "点击右上角「新建书签」或将其他书签移动到此分组");
        gtk_widget_set_visible(emptyButton_, !searching);
        gtk_stack_set_visible_child_name(GTK_STACK(listStack_), "empty");
        rows_->setCount(0);
        return;
    }
    gtk_stack_set_visible_child_name(GTK_STACK(listStack_), "list");
    // Only the rows on screen are filled; the list view builds and reuses them as it scrolls.
    rows_->setCount(shown_.size());
}

namespace {

// What one reusable row holds: its widgets and the bookmark it shows now.
struct ManagerRow {
    BookmarkManagerWindow* owner = nullptr;
    BookmarkEntry bookmark;
    size_t index = 0;
    bool binding = false;
    GtkWidget *row, *check, *tile, *title, *star, *url, *badge, *badgeIcon, *badgeText, *cardSlot, *divider;
    std::optional<bool> badgeInFolder;  // what the badge's symbol and colours show now
};

ManagerRow* managerRow(GtkWidget* w) { return static_cast<ManagerRow*>(g_object_get_data(G_OBJECT(w), "ostrel-manager-row")); }

}  // namespace

GtkWidget* BookmarkManagerWindow::rowFor(const std::string& bookmarkID) const {
    if (!rows_) return nullptr;
    for (auto& [w, index] : rows_->boundRows()) {
        (void)index;
        if (auto* r = managerRow(w); r && r->bookmark.id == bookmarkID) return w;
    }
    return nullptr;
}

GtkWidget* BookmarkManagerWindow::makeRow() {
    auto* r = new ManagerRow{};
    r->owner = this;
    GtkWidget* outer = vbox(0);
    g_object_set_data_full(G_OBJECT(outer), "ostrel-manager-row", r, [](gpointer p) { delete static_cast<ManagerRow*>(p); });
    r->row = hbox(12);
    gtk_widget_add_css_class(r->row, "library-row");
    r->check = gtk_check_button_new();
    g_signal_connect_data(r->check, "toggled", G_CALLBACK(+[](GtkCheckButton*, gpointer d) {
                              auto* r = static_cast<ManagerRow*>(d);
                              if (!r->binding) r->owner->toggleSelection(r->bookmark.id);
                          }), r, nullptr, G_CONNECT_DEFAULT);
    gtk_box_append(GTK_BOX(r->row), r->check);
    r->tile = letterTile(BookmarkEntry{}, 22);
    gtk_box_append(GTK_BOX(r->row), r->tile);
    GtkWidget* text = vbox(3);
    gtk_widget_set_hexpand(text, TRUE);
    GtkWidget* titleRow = hbox(6);
    r->title = label("");
    gtk_label_set_ellipsize(GTK_LABEL(r->title), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(titleRow), r->title);
    r->star = gtk_image_new_from_icon_name("starred-symbolic");
    gtk_widget_set_tooltip_text(r->star, "已固定在主页个人收藏");
    gtk_box_append(GTK_BOX(titleRow), r->star);
    gtk_box_append(GTK_BOX(text), titleRow);
    r->url = label("", "library-secondary");
    gtk_label_set_ellipsize(GTK_LABEL(r->url), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(text), r->url);
    gtk_box_append(GTK_BOX(r->row), text);

    r->badge = menuButton(nullptr, "", [this, r] {
        const BookmarkEntry b = r->bookmark;
        const std::string display = b.displayTitle();
        std::vector<MenuItem> items{{"未分组 (主页根目录)" + std::string(!b.folderID ? " ✓" : ""), [this, b, display] {
                                         lists_.moveBookmark(b.id, std::nullopt);
                                         showBanner("已将「" + display + "」移至未分组");
                                     }},
                                    {"", {}}};
        for (const auto& f : lists_.bookmarkFolders.get()) {
            const std::string fid = f.id, name = f.name;
            items.push_back({"📁 " + f.name + (b.folderID == f.id ? " ✓" : ""), [this, b, display, fid, name] {
                                 lists_.moveBookmark(b.id, fid);
                                 showBanner("已将「" + display + "」移动到「" + name + "」");
                             }});
        }
        return items;
    });
    gtk_widget_set_tooltip_text(r->badge, "点击将此书签移动到其他分组");
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(r->badge), FALSE);
    GtkWidget* badgeLabel = hbox(4);
    gtk_widget_add_css_class(badgeLabel, "library-folder-badge");
    r->badgeIcon = gtk_image_new();
    r->badgeText = label("");
    gtk_box_append(GTK_BOX(badgeLabel), r->badgeIcon);
    gtk_box_append(GTK_BOX(badgeLabel), r->badgeText);
    gtk_menu_button_set_child(GTK_MENU_BUTTON(r->badge), badgeLabel);
    gtk_box_append(GTK_BOX(r->row), r->badge);
    GtkWidget* edit = button("document-edit-symbolic", "", [this, r] { beginEditing(r->bookmark); },
                             "编辑书签名称、网址或所属分组");
    GtkWidget* trash = button("user-trash-symbolic", "", [this, r] { lists_.removeBookmark(r->bookmark.id); }, "删除书签");
    for (GtkWidget* w : {edit, trash}) {
        gtk_widget_add_css_class(w, "flat");
        gtk_box_append(GTK_BOX(r->row), w);
    }
    onPrimaryClick(text, [this, r] {
        if (state_.batch) {
            toggleSelection(r->bookmark.id);
            return;
        }
        host_.openInActiveTab(r->bookmark.url);
        host_.setShowingBookmarkManager(false);
    });
    attachContextMenu(r->row, [this, r] { return rowMenu(r->bookmark); });
    gtk_box_append(GTK_BOX(outer), r->row);
    r->cardSlot = vbox(0);
    gtk_box_append(GTK_BOX(outer), r->cardSlot);
    r->divider = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_end(r->divider, 16);
    gtk_box_append(GTK_BOX(outer), r->divider);
    return outer;
}

void BookmarkManagerWindow::bindRow(GtkWidget* outer, size_t index) {
    ManagerRow* r = managerRow(outer);
    if (!r || index >= shown_.size()) return;
    const BookmarkEntry& b = shown_[index];
    r->bookmark = b;
    r->index = index;
    clearBox(r->cardSlot);
    const bool editing = state_.editingID == b.id;
    gtk_widget_set_visible(r->row, !editing);
    if (editing) gtk_box_append(GTK_BOX(r->cardSlot), editCard(b));
    const bool selected = state_.selected.count(b.id) > 0;
    r->binding = true;
    gtk_widget_set_visible(r->check, state_.batch);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(r->check), selected);
    r->binding = false;
    if (selected) gtk_widget_add_css_class(r->row, "selected");
    else gtk_widget_remove_css_class(r->row, "selected");
    setLetterTile(r->tile, b);
    gtk_label_set_text(GTK_LABEL(r->title), b.displayTitle().c_str());
    gtk_widget_set_visible(r->star, !b.folderID && b.isPinnedToStartPage);
    gtk_label_set_text(GTK_LABEL(r->url), b.url.c_str());
    // A folder id counts, also one whose folder is gone ("未分组" then, with the folder's symbol).
    // Only what changed is set again: a new text or icon asks the window for a new layout.
    if (std::string name = lists_.folderName(b.folderID); !showsAlready(r->badgeText, name))
        gtk_label_set_text(GTK_LABEL(r->badgeText), name.c_str());
    if (const bool inFolder = b.folderID.has_value(); r->badgeInFolder != inFolder) {
        r->badgeInFolder = inFolder;
        gtk_image_set_from_icon_name(GTK_IMAGE(r->badgeIcon), inFolder ? "folder-symbolic" : "view-list-bullet-symbolic");
        GtkWidget* badgeLabel = gtk_widget_get_parent(r->badgeIcon);
        gtk_widget_remove_css_class(badgeLabel, inFolder ? "no-folder" : "in-folder");
        gtk_widget_add_css_class(badgeLabel, inFolder ? "in-folder" : "no-folder");
    }
    // Kept in place on the last row too, so every row of a kind has one height.
    gtk_widget_set_opacity(r->divider, index + 1 < shown_.size() ? 1 : 0);
    gtk_widget_set_margin_start(r->divider, state_.batch ? 72 : 48);
}

// A selection change touches only the rows on screen and the batch bar.
void BookmarkManagerWindow::toggleSelection(const std::string& id) {
    if (!state_.selected.erase(id)) state_.selected.insert(id);
    const bool selected = state_.selected.count(id) > 0;
    if (GtkWidget* w = rowFor(id)) {
        ManagerRow* r = managerRow(w);
        r->binding = true;
        gtk_check_button_set_active(GTK_CHECK_BUTTON(r->check), selected);
        r->binding = false;
        if (selected) gtk_widget_add_css_class(r->row, "selected");
        else gtk_widget_remove_css_class(r->row, "selected");
    }
    updateBatchBar();
}

void BookmarkManagerWindow::beginEditing(const BookmarkEntry& b) {
    state_.editingID = b.id;
    state_.editTitle = b.title;
    state_.editURL = b.url;
    state_.editFolderID = b.folderID;
    state_.editPin = b.isPinnedToStartPage;
    rebuildList();
}

std::vector<MenuItem> BookmarkManagerWindow::rowMenu(const BookmarkEntry& b) {
    std::vector<MenuItem> items{
        {"在当前标签页打开", [this, b] {
             host_.openInActiveTab(b.url);
             host_.setShowingBookmarkManager(false);
         }},
        {"在新标签页中打开", [this, b] {
             host_.openInNewTab(b.url);
             host_.setShowingBookmarkManager(false);
         }},
        {"", {}},
        {"未分组 (主页根目录)", [this, b] { lists_.moveBookmark(b.id, std::nullopt); }},
    };
    for (const auto& f : lists_.bookmarkFolders.get()) {
        const std::string fid = f.id;
        items.push_back({"📁 " + f.name, [this, b, fid] { lists_.moveBookmark(b.id, fid); }});
    }
    items.push_back({"", {}});
    if (!b.folderID)
        items.push_back({b.isPinnedToStartPage ? "从主页个人收藏移除" : "显示在主页个人收藏",
                         [this, b] { lists_.togglePinBookmarkToStartPage(b.id); }});
    items.push_back({"编辑书签...", [this, b] { beginEditing(b); }});
    items.push_back({"拷贝链接", [this, b] {
                         if (window_) gdk_clipboard_set_text(gtk_widget_get_clipboard(window_), b.url.c_str());
                     }});
    items.push_back({"", {}});
    items.push_back({"删除书签", [this, b] { lists_.removeBookmark(b.id); }});
    return items;
}

GtkWidget* BookmarkManagerWindow::editCard(const BookmarkEntry& b) {
    GtkWidget* c = vbox(10);
    gtk_widget_add_css_class(c, "library-card");
    GtkWidget* r1 = hbox(10);
    gtk_box_set_homogeneous(GTK_BOX(r1), TRUE);
    GtkWidget* title = boundEntry("书签名称", state_.editTitle);
    GtkWidget* url = boundEntry("网址 URL", state_.editURL);
    gtk_box_append(GTK_BOX(r1), title);
    gtk_box_append(GTK_BOX(r1), url);
    gtk_box_append(GTK_BOX(c), r1);
    GtkWidget* r2 = hbox(14);
    gtk_box_append(GTK_BOX(r2), label("所属分组：", "library-secondary"));
    const auto folders = lists_.bookmarkFolders.get();
    GtkWidget* picker = folderDropDown(folders, "未分组 (根目录)", state_.editFolderID);
    gtk_widget_set_size_request(picker, 180, -1);
    gtk_box_append(GTK_BOX(r2), picker);
    GtkWidget* pin = gtk_check_button_new_with_label("显示在主页个人收藏");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pin), state_.editPin);
    gtk_widget_set_visible(pin, !state_.editFolderID);
    gtk_box_append(GTK_BOX(r2), pin);
    onFolderPicked(picker, folders, [this, pin](const std::optional<std::string>& folderID) {
        state_.editFolderID = folderID;
        gtk_widget_set_visible(pin, !folderID);
    });
    g_signal_connect_swapped(pin, "toggled", G_CALLBACK(+[](BookmarkManagerWindow* self, GtkCheckButton* c) {
                                 (void)c;
                                 self->state_.editPin = !self->state_.editPin;
                             }), this);
    gtk_box_append(GTK_BOX(r2), spacer());
    const std::string id = b.id;
    GtkWidget* del = button(nullptr, "删除", [this, id] {
        state_.editingID.reset();
        lists_.removeBookmark(id);
    });
    gtk_widget_add_css_class(del, "destructive-action");
    gtk_box_append(GTK_BOX(r2), del);
    gtk_box_append(GTK_BOX(r2), button(nullptr, "取消", [this] {
        state_.editingID.reset();
        rebuildList();
    }));
    GtkWidget* save = button(nullptr, "保存修改", [this, id] {
        const bool pinned = state_.editFolderID ? false : state_.editPin;
        state_.editingID.reset();
        lists_.updateBookmark(id, state_.editTitle, state_.editURL, state_.editFolderID, pinned);
        showBanner("已保存书签修改");
        refresh();
    });
    gtk_widget_add_css_class(save, "suggested-action");
    gtk_box_append(GTK_BOX(r2), save);
    gtk_box_append(GTK_BOX(c), r2);
    return c;
}

void BookmarkManagerWindow::selectFilter(BookmarkSidebarFilter f) {
    if (f == state_.filter) return;
    state_.filter = f;
    state_.editingID.reset();
    state_.selected.clear();
    state_.addFolderID = f.folderIDIfAny();
    state_.addPin = !state_.addFolderID.has_value();
    if (state_.adding) {
        replaceAddFolderPicker();
        gtk_check_button_set_active(GTK_CHECK_BUTTON(addPinCheck_), state_.addPin);
    }
    refresh();
}

// The add form's folder picker, made again for the folders there are now and the folder chosen.
void BookmarkManagerWindow::replaceAddFolderPicker() {
    addFolders_ = lists_.bookmarkFolders.get();
    GtkWidget* parent = gtk_widget_get_parent(addFolder_);
    GtkWidget* fresh = folderDropDown(addFolders_, "未分组 (根目录)", state_.addFolderID);
    gtk_widget_set_size_request(fresh, 180, -1);
    gtk_box_insert_child_after(GTK_BOX(parent), fresh, addFolder_);
    gtk_box_remove(GTK_BOX(parent), addFolder_);
    addFolder_ = fresh;
    onFolderPicked(addFolder_, addFolders_, [this](const std::optional<std::string>& picked) {
        state_.addFolderID = picked;
        gtk_widget_set_visible(addPinCheck_, !picked);
    });
    gtk_widget_set_visible(addPinCheck_, !state_.addFolderID);
}

void BookmarkManagerWindow::openAddForm(const std::optional<std::string>& folderID) {
    state_.addFolderID = folderID;
    state_.addPin = !folderID;
    auto tab = host_.activeTab();
    const bool fromPage = tab && !tab->isHome();
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), fromPage ? tab->displayTitle().c_str() : "");
    gtk_editable_set_text(GTK_EDITABLE(addURL_), fromPage ? tab->url.c_str() : "");
    gtk_widget_set_visible(addFromTab_, tab && !tab->isHome());
    replaceAddFolderPicker();
    gtk_check_button_set_active(GTK_CHECK_BUTTON(addPinCheck_), state_.addPin);
    gtk_widget_set_sensitive(addSave_, !librarytext::isBlank(entryText(addURL_)));
    gtk_widget_set_visible(addError_, FALSE);
    state_.adding = true;
    gtk_widget_set_visible(addCard_, TRUE);
    gtk_widget_grab_focus(addURL_);
}

void BookmarkManagerWindow::commitAdd() {
    const std::string address = librarytext::trim(entryText(addURL_));
    if (address.empty()) return;
    // An address the library would not keep leaves the form open and says why.
    if (!lv::isBookmarkableAddress(address)) {
        gtk_label_set_text(GTK_LABEL(addError_), "此地址无法添加为书签，请输入网页地址");
        gtk_widget_set_visible(addError_, TRUE);
        return;
    }
    const auto folderID = dropDownFolder(addFolder_, addFolders_);
    const bool pinned = folderID ? false : gtk_check_button_get_active(GTK_CHECK_BUTTON(addPinCheck_));
    const bool existed = lists_.isBookmarked(address);
    auto added = host_.addBookmark(address, entryText(addTitle_), folderID, pinned);
    if (!added) {
        gtk_label_set_text(GTK_LABEL(addError_), "此地址无法添加为书签，请输入网页地址");
        gtk_widget_set_visible(addError_, TRUE);
        return;
    }
    state_.adding = false;
    gtk_widget_set_visible(addCard_, FALSE);
    gtk_editable_set_text(GTK_EDITABLE(addTitle_), "");
    gtk_editable_set_text(GTK_EDITABLE(addURL_), "");
    showBanner(existed ? "书签已存在，已更新并移到最前" : "已添加新书签");
}

void BookmarkManagerWindow::askDeleteFolder(const BookmarkFolder& f) {
    const std::string id = f.id;
    ask(GTK_WINDOW(window_), "删除书签分组「" + f.name + "」？",
        "你可以选择将组内的书签移至「未分组」，或连同组内书签一并永久删除。",
        {{"仅删除分组（保留书签至未分组）", false}, {"删除分组及组内所有书签", true}, {"取消", false}},
        [this, id](int choice) {
            if (!open_ || (choice != 0 && choice != 1)) return;
            host_.removeBookmarkFolder(id, choice == 1);
            if (state_.filter == BookmarkSidebarFilter::folder(id)) selectFilter(BookmarkSidebarFilter::all());
        });
}

void BookmarkManagerWindow::batchMove(const std::optional<std::string>& folderID) {
    const auto targets = lv::idsOf(lv::batchTargets(state_.selected, displayedBookmarks()));
    if (targets.empty()) return;
    const auto before = lists_.bookmarks.get();
    std::optional<std::string> name;
    if (folderID) name = lists_.folderName(folderID);
    lists_.moveBookmarks(targets, folderID);
    // Those already there count as moved too: the move still lands them in the chosen place.
    const size_t n = targets.size() - lv::removedCount(targets, before, lists_.bookmarks.get());
    state_.selected.clear();
    showBanner(lv::movedBanner(n, name));
    refresh();
}

void BookmarkManagerWindow::batchOpen() {
    const auto targets = lv::batchTargets(state_.selected, displayedBookmarks());
    if (targets.empty()) return;
    auto openAll = [this, targets] {
        for (const auto& b : targets) host_.openInNewTab(b.url);
        host_.setShowingBookmarkManager(false);
    };
    if (!lv::opensTooManyTabsToAskNot(targets.size())) {
        openAll();
        return;
    }
    ask(GTK_WINDOW(window_), "要打开 " + std::to_string(targets.size()) + " 个标签页吗？", "",
        {{"全部打开", false}, {"取消", false}}, [this, openAll](int choice) {
            if (open_ && choice == 0) openAll();
        });
}

void BookmarkManagerWindow::batchDelete() {
    const auto targets = lv::idsOf(lv::batchTargets(state_.selected, displayedBookmarks()));
    if (targets.empty()) return;
    ask(GTK_WINDOW(window_), "删除选中的 " + std::to_string(targets.size()) + " 条书签？",
        "删除会同步到你登录的所有设备。", {{"删除", true}, {"取消", false}}, [this, targets](int choice) {
            if (!open_ || choice != 0) return;
            const auto before = lists_.bookmarks.get();
            lists_.removeBookmarks(targets);
            const size_t n = lv::removedCount(targets, before, lists_.bookmarks.get());
            state_.selected.clear();
            showBanner(lv::deletedBanner(n));
            refresh();
        });
}

void BookmarkManagerWindow::showBanner(const std::string& text) { banner_->show(text); }

}  // namespace ostrel::ui
