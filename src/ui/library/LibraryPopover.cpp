#include "ui/library/LibraryPopover.h"

#include "core/browser/BrowserSession.h"
#include "core/library/LibraryText.h"
#include "ui/library/LibraryWidgets.h"

namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;
using Kind = BookmarkSidebarFilter::Kind;

namespace {

GtkWidget* flatIcon(const char* icon, const char* tip, std::function<void()> f) {
    GtkWidget* b = button(icon, "", std::move(f), tip);
    gtk_widget_add_css_class(b, "flat");
    return b;
}
void padded(GtkWidget* w, int h, int v) {
    gtk_widget_set_margin_start(w, h);
    gtk_widget_set_margin_end(w, h);
    gtk_widget_set_margin_top(w, v);
    gtk_widget_set_margin_bottom(w, v);
}

}  // namespace

LibraryPopover::LibraryPopover(BrowserSession& session, GtkWindow* window) : session_(session), window_(window) {
    installLibraryCSS();
    button_ = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button_), "user-bookmarks-symbolic");
    gtk_widget_set_tooltip_text(button_, "书签与历史记录");
    popover_ = gtk_popover_new();
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    GtkWidget* root = vbox(0);
    gtk_widget_set_size_request(root, 430, 520);
    gtk_popover_set_child(GTK_POPOVER(popover_), root);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), popover_);

    GtkWidget* header = vbox(9);
    gtk_widget_set_margin_start(header, 14);
    gtk_widget_set_margin_end(header, 14);
    gtk_widget_set_margin_top(header, 12);
    gtk_widget_set_margin_bottom(header, 10);
    GtkWidget* tabs = hbox(8);
    GtkWidget* segmented = hbox(0);
    gtk_widget_add_css_class(segmented, "linked");
    gtk_widget_set_size_request(segmented, 210, -1);
    bookmarksTab_ = gtk_toggle_button_new_with_label("");
    historyTab_ = gtk_toggle_button_new_with_label("");
    gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(historyTab_), GTK_TOGGLE_BUTTON(bookmarksTab_));
    for (GtkWidget* t : {bookmarksTab_, historyTab_}) {
        gtk_widget_set_hexpand(t, TRUE);
        gtk_box_append(GTK_BOX(segmented), t);
    }
    g_signal_connect_swapped(bookmarksTab_, "toggled", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (self->syncing_) return;
                                 if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->bookmarksTab_)))
                                     self->session_.setLibrarySelectedTab(0);
                             }), this);
    g_signal_connect_swapped(historyTab_, "toggled", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (self->syncing_) return;
                                 if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->historyTab_)))
                                     self->session_.setLibrarySelectedTab(1);
                             }), this);
    gtk_box_append(GTK_BOX(tabs), segmented);
    gtk_box_append(GTK_BOX(tabs), spacer());
    headerActions_ = hbox(6);
    gtk_box_append(GTK_BOX(tabs), headerActions_);
    gtk_box_append(GTK_BOX(header), tabs);
    search_ = gtk_search_entry_new();
    g_signal_connect_swapped(search_, "search-changed", G_CALLBACK(+[](LibraryPopover* self) {
                                 self->state_.search = entryText(self->search_);
                                 self->rebuildList();
                             }), this);
    gtk_box_append(GTK_BOX(header), search_);
    chipsScroll_ = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(chipsScroll_), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    chips_ = hbox(6);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(chipsScroll_), chips_);
    gtk_box_append(GTK_BOX(header), chipsScroll_);
    gtk_box_append(GTK_BOX(root), header);
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    bars_ = vbox(0);
    gtk_box_append(GTK_BOX(root), bars_);
    listScroll_ = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(listScroll_, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(listScroll_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    list_ = vbox(0);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(listScroll_), list_);
    gtk_box_append(GTK_BOX(root), listScroll_);

    // The person opening or dismissing the popover tells the session; a fresh view each opening.
    g_signal_connect_swapped(popover_, "show", G_CALLBACK(+[](LibraryPopover* self) {
                                 self->state_ = State{};
                                 const bool was = self->syncing_;
                                 self->syncing_ = true;
                                 gtk_editable_set_text(GTK_EDITABLE(self->search_), "");
                                 self->syncing_ = was;
                                 self->refresh();
                                 if (!self->syncing_) self->session_.setShowingLibraryManager(true);
                             }), this);
    g_signal_connect_swapped(popover_, "closed", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (!self->syncing_) self->session_.setShowingLibraryManager(false);
                             }), this);
    g_signal_connect_swapped(button_, "map", G_CALLBACK(+[](LibraryPopover* self) { self->syncPopover(); }), this);

    connections_.emplace_back(session_.isShowingLibraryManager.observe([this](bool) { syncPopover(); }));
    connections_.emplace_back(session_.librarySelectedTab.observe([this](int) {
        state_.clearConfirm = false;
        state_.editingID.reset();
        state_.adding = false;
        state_.creatingFolder = false;
        state_.renamingFolderID.reset();
        refresh();
    }));
    connections_.emplace_back(session_.bookmarks.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.bookmarkFolders.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.history.observe([this](const auto&) { scheduleRefresh(); }));
}

LibraryPopover::~LibraryPopover() {
    connections_.clear();
    listFiller_.cancel();
    if (refreshSource_) g_source_remove(refreshSource_);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), nullptr);
}

void LibraryPopover::syncPopover() {
    const bool want = session_.isShowingLibraryManager.get();
    if (want && !gtk_widget_get_mapped(button_)) return;  // opened once the button is on screen
    const bool shown = gtk_widget_get_visible(popover_);
    if (want == shown) return;
    syncing_ = true;
    if (want) gtk_popover_popup(GTK_POPOVER(popover_));
    else gtk_popover_popdown(GTK_POPOVER(popover_));
    syncing_ = false;
}

void LibraryPopover::close() { session_.setShowingLibraryManager(false); }

void LibraryPopover::setSearchText(const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(search_), text.c_str()); }

void LibraryPopover::scheduleRefresh() {
    if (refreshSource_ || !gtk_widget_get_visible(popover_)) return;
    refreshSource_ = g_idle_add_once([](gpointer self) {
        auto* p = static_cast<LibraryPopover*>(self);
        p->refreshSource_ = 0;
        p->refresh();
    }, this);
}

void LibraryPopover::refresh() {
    const bool onBookmarks = session_.librarySelectedTab.get() == 0;
    syncing_ = true;
    gtk_button_set_label(GTK_BUTTON(bookmarksTab_), ("书签 (" + std::to_string(session_.bookmarks.get().size()) + ")").c_str());
    gtk_button_set_label(GTK_BUTTON(historyTab_), ("历史记录 (" + std::to_string(session_.history.get().size()) + ")").c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(onBookmarks ? bookmarksTab_ : historyTab_), TRUE);
    syncing_ = false;
    g_object_set(search_, "placeholder-text", onBookmarks ? "搜索书签名称、网址或分组..." : "在浏览历史中搜索...", nullptr);
    gtk_widget_set_visible(chipsScroll_, onBookmarks);
    rebuildHeader();
    rebuildChips();
    rebuildBars();
    rebuildList();
}

void LibraryPopover::rebuildHeader() {
    clearBox(headerActions_);
    if (session_.librarySelectedTab.get() == 0) {
        GtkWidget* nf = flatIcon("folder-new-symbolic", "新建书签分组", [this] {
            state_.creatingFolder = !state_.creatingFolder;
            state_.adding = false;
            state_.newFolderName.clear();
            refresh();
        });
        GtkWidget* add = flatIcon("list-add-symbolic", "添加新书签", [this] {
            if (state_.adding) {
                state_.adding = false;
                refresh();
            } else {
                openInlineAdd(state_.filter.folderIDIfAny());
            }
        });
        if (state_.creatingFolder) gtk_widget_add_css_class(nf, "suggested-action");
        if (state_.adding) gtk_widget_add_css_class(add, "suggested-action");
        GtkWidget* mgr = button("view-sidebar-start-symbolic", "管理", [this] {
            session_.openBookmarkManager(state_.filter.folderIDIfAny());
        }, "打开完整书签管理器 (支持批量管理、排序与导入导出)");
        gtk_widget_add_css_class(mgr, "flat");
        for (GtkWidget* w : {nf, add, mgr}) gtk_box_append(GTK_BOX(headerActions_), w);
        return;
    }
    if (session_.history.get().empty()) return;
    if (!state_.clearConfirm) {
        GtkWidget* clear = button(nullptr, "清除", [this] {
            state_.clearConfirm = true;
            rebuildHeader();
        }, "清空浏览历史");
        gtk_box_append(GTK_BOX(headerActions_), clear);
        return;
    }
    GtkWidget* yes = button(nullptr, "确定清空", [this] {
        session_.clearHistory();
        state_.clearConfirm = false;
        refresh();
    });
    gtk_widget_add_css_class(yes, "destructive-action");
    gtk_box_append(GTK_BOX(headerActions_), yes);
    GtkWidget* no = button(nullptr, "取消", [this] {
        state_.clearConfirm = false;
        rebuildHeader();
    });
    gtk_widget_add_css_class(no, "flat");
    gtk_box_append(GTK_BOX(headerActions_), no);
}

struct FolderAction {
    std::string label;
    std::function<void()> action;
    bool enabled = true;
};

std::vector<FolderAction> LibraryPopover::folderActions(const BookmarkFolder& f) {
    const size_t n = session_.bookmarksInFolder(f.id).size();
    return {
        {"在此分组添加书签...", [this, f] {
             state_.filter = BookmarkSidebarFilter::folder(f.id);
             openInlineAdd(f.id);
         }},
        {"在新标签页中打开全部 (" + std::to_string(n) + ")", [this, f] {
             session_.openAllBookmarks(f.id);
             close();
         }, n > 0},
        {"", {}},
        {"重命名分组...", [this, f] {
             state_.renamingFolderID = f.id;
             state_.renameText = f.name;
             refresh();
         }},
        {"在书签管理器中查看...", [this, f] { session_.openBookmarkManager(f.id); }},
        {"", {}},
        {"删除分组（保留书签至未分组）", [this, f] { deleteFolder(f, false); }},
        {"删除分组及组内所有书签", [this, f] { deleteFolder(f, true); }},
    };
}

namespace {
std::vector<MenuItem> asMenu(const std::vector<FolderAction>& actions) {
    std::vector<MenuItem> out;
    for (const auto& a : actions) out.push_back({a.label, a.action, a.enabled});
    return out;
}
}  // namespace

void LibraryPopover::deleteFolder(const BookmarkFolder& f, bool withBookmarks) {
    const std::string id = f.id;
    auto apply = [this, id, withBookmarks] {
        if (state_.filter == BookmarkSidebarFilter::folder(id)) state_.filter = BookmarkSidebarFilter::all();
        session_.removeBookmarkFolder(id, withBookmarks);
    };
    if (!withBookmarks) {
        apply();
        return;
    }
    // Deleting the bookmarks too reaches every synced machine: ask first.
    const size_t n = session_.bookmarksInFolder(id).size();
    ask(window_, "删除书签分组「" + f.name + "」及组内 " + std::to_string(n) + " 条书签？",
        "删除会同步到你登录的所有设备。", {{"删除分组及组内所有书签", true}, {"取消", false}},
        [apply](int choice) {
            if (choice == 0) apply();
        });
}

void LibraryPopover::rebuildChips() {
    clearBox(chips_);
    if (session_.librarySelectedTab.get() != 0) return;
    const auto& bookmarks = session_.bookmarks.get();
    const auto& folders = session_.bookmarkFolders.get();
    auto chip = [&](const std::string& title, const char* icon, BookmarkSidebarFilter filter) {
        GtkWidget* b = button(icon, title, [this, filter] {
            state_.filter = filter;
            refresh();
        });
        gtk_widget_add_css_class(b, "library-chip");
        if (state_.filter == filter) gtk_widget_add_css_class(b, "suggested-action");
        gtk_box_append(GTK_BOX(chips_), b);
        return b;
    };
    chip("全部 (" + std::to_string(bookmarks.size()) + ")", "user-bookmarks-symbolic", BookmarkSidebarFilter::all());
    chip("未分组 (" + std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::ungrouped())) + ")",
         "mail-inbox-symbolic", BookmarkSidebarFilter::ungrouped());
    for (const auto& f : folders) {
        GtkWidget* c = chip(f.name + " (" + std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id))) + ")",
                            "folder-symbolic", BookmarkSidebarFilter::folder(f.id));
        const BookmarkFolder folder = f;
        attachContextMenu(c, [this, folder] { return asMenu(folderActions(folder)); });
    }
}

void LibraryPopover::openInlineAdd(const std::optional<std::string>& folderID) {
    state_.creatingFolder = false;
    state_.newFolderID = folderID;
    auto tab = session_.activeTab();
    if (tab && !tab->isHome()) {
        state_.newTitle = tab->displayTitle();
        state_.newURL = tab->url;
    } else {
        state_.newTitle.clear();
        state_.newURL.clear();
    }
    state_.adding = true;
    refresh();
}

void LibraryPopover::rebuildBars() {
    clearBox(bars_);
    if (session_.librarySelectedTab.get() != 0) return;
    auto frame = [&](GtkWidget* content) {
        gtk_widget_add_css_class(content, "library-card");
        gtk_box_append(GTK_BOX(bars_), content);
        gtk_box_append(GTK_BOX(bars_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    };
    if (state_.creatingFolder) {
        GtkWidget* bar = hbox(8);
        gtk_box_append(GTK_BOX(bar), gtk_image_new_from_icon_name("folder-new-symbolic"));
        GtkWidget* entry = gtk_entry_new();
        gtk_widget_set_hexpand(entry, TRUE);
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "输入新分组名称...");
        gtk_editable_set_text(GTK_EDITABLE(entry), state_.newFolderName.c_str());
        GtkWidget* create = button(nullptr, "创建", {});
        gtk_widget_add_css_class(create, "suggested-action");
        gtk_widget_set_sensitive(create, !librarytext::isBlank(state_.newFolderName));
        onChanged(entry, [this, entry, create] {
            state_.newFolderName = entryText(entry);
            gtk_widget_set_sensitive(create, !librarytext::isBlank(state_.newFolderName));
        });
        auto commit = [this] {
            const std::string name = librarytext::trim(state_.newFolderName);
            if (name.empty()) return;
            if (auto g = session_.createBookmarkFolder(name, "folder.fill")) state_.filter = BookmarkSidebarFilter::folder(g->id);
            state_.creatingFolder = false;
            state_.newFolderName.clear();
            refresh();
        };
        onActivate(entry, commit);
        setOnClick(create, commit);
        gtk_box_append(GTK_BOX(bar), entry);
        gtk_box_append(GTK_BOX(bar), button(nullptr, "取消", [this] {
            state_.creatingFolder = false;
            state_.newFolderName.clear();
            refresh();
        }));
        gtk_box_append(GTK_BOX(bar), create);
        frame(bar);
        g_idle_add_once([](gpointer e) { gtk_widget_grab_focus(GTK_WIDGET(e)); }, entry);
    }
    if (state_.renamingFolderID) {
        if (auto f = session_.folder(*state_.renamingFolderID)) {
            const std::string id = f->id;
            GtkWidget* bar = hbox(8);
            gtk_box_append(GTK_BOX(bar), gtk_image_new_from_icon_name("document-edit-symbolic"));
            GtkWidget* entry = gtk_entry_new();
            gtk_widget_set_hexpand(entry, TRUE);
            gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "重命名分组");
            gtk_editable_set_text(GTK_EDITABLE(entry), state_.renameText.c_str());
            GtkWidget* save = button(nullptr, "保存", {});
            gtk_widget_add_css_class(save, "suggested-action");
            gtk_widget_set_sensitive(save, !librarytext::isBlank(state_.renameText));
            onChanged(entry, [this, entry, save] {
                state_.renameText = entryText(entry);
                gtk_widget_set_sensitive(save, !librarytext::isBlank(state_.renameText));
            });
            auto commit = [this, id] {
                session_.renameBookmarkFolder(id, state_.renameText);
                state_.renamingFolderID.reset();
                refresh();
            };
            onActivate(entry, commit);
            setOnClick(save, commit);
            gtk_box_append(GTK_BOX(bar), entry);
            gtk_box_append(GTK_BOX(bar), button(nullptr, "取消", [this] {
                state_.renamingFolderID.reset();
                refresh();
            }));
            gtk_box_append(GTK_BOX(bar), save);
            frame(bar);
        }
    }
    if (state_.adding) {
        GtkWidget* bar = vbox(8);
        GtkWidget* top = hbox(6);
        gtk_box_append(GTK_BOX(top), label("添加新书签", "heading"));
        gtk_box_append(GTK_BOX(top), spacer());
        GtkWidget* title = gtk_entry_new();
        GtkWidget* url = gtk_entry_new();
        if (auto tab = session_.activeTab(); tab && !tab->isHome()) {
            gtk_box_append(GTK_BOX(top), button(nullptr, "使用当前页", [title, url, tab] {
                gtk_editable_set_text(GTK_EDITABLE(title), tab->displayTitle().c_str());
                gtk_editable_set_text(GTK_EDITABLE(url), tab->url.c_str());
            }));
        }
        gtk_box_append(GTK_BOX(bar), top);
        gtk_entry_set_placeholder_text(GTK_ENTRY(title), "书签名称");
        gtk_entry_set_placeholder_text(GTK_ENTRY(url), "网址 URL (如 https://github.com)");
        gtk_editable_set_text(GTK_EDITABLE(title), state_.newTitle.c_str());
        gtk_editable_set_text(GTK_EDITABLE(url), state_.newURL.c_str());
        gtk_box_append(GTK_BOX(bar), title);
        gtk_box_append(GTK_BOX(bar), url);
        GtkWidget* error = label("", "library-error");
        gtk_widget_set_visible(error, FALSE);
        GtkWidget* bottom = hbox(8);
        gtk_box_append(GTK_BOX(bottom), label("分组:", "library-secondary"));
        const auto folders = session_.bookmarkFolders.get();
        GtkWidget* picker = folderDropDown(folders, "未分组 (主页)", state_.newFolderID);
        gtk_widget_set_size_request(picker, 145, -1);
        gtk_box_append(GTK_BOX(bottom), picker);
        gtk_box_append(GTK_BOX(bottom), spacer());
        gtk_box_append(GTK_BOX(bottom), button(nullptr, "取消", [this] {
            state_.adding = false;
            refresh();
        }));
        GtkWidget* add = button(nullptr, "添加", {});
        gtk_widget_add_css_class(add, "suggested-action");
        gtk_widget_set_sensitive(add, !librarytext::isBlank(state_.newURL));
        onChanged(title, [this, title] { state_.newTitle = entryText(title); });
        onChanged(url, [this, url, add, error] {
            state_.newURL = entryText(url);
            gtk_widget_set_sensitive(add, !librarytext::isBlank(state_.newURL));
            gtk_widget_set_visible(error, FALSE);
        });
        setOnClick(add, [this, picker, folders, error] {
            const std::string address = librarytext::trim(state_.newURL);
            if (address.empty()) return;
            if (!lv::isBookmarkableAddress(address)) {
                gtk_label_set_text(GTK_LABEL(error), "此地址无法添加为书签，请输入网页地址");
                gtk_widget_set_visible(error, TRUE);
                return;
            }
            const auto folderID = dropDownFolder(picker, folders);
            state_.newFolderID = folderID;
            session_.addBookmark(address, state_.newTitle, folderID, !folderID, std::nullopt, std::nullopt, std::nullopt);
            state_.adding = false;
            state_.newTitle.clear();
            state_.newURL.clear();
            refresh();
        });
        gtk_box_append(GTK_BOX(bottom), add);
        gtk_box_append(GTK_BOX(bar), bottom);
        gtk_box_append(GTK_BOX(bar), error);
        frame(bar);
    }
}

GtkWidget* LibraryPopover::emptyState(const char* icon, const std::string& title, const std::string& subtitle) {
    GtkWidget* box = vbox(10);
    gtk_widget_set_vexpand(box, TRUE);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(box, 60);
    GtkWidget* image = gtk_image_new_from_icon_name(icon);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 32);
    gtk_widget_set_opacity(image, 0.6);
    GtkWidget* t = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(t, "heading");
    GtkWidget* s = gtk_label_new(subtitle.c_str());
    gtk_widget_add_css_class(s, "library-secondary");
    gtk_label_set_wrap(GTK_LABEL(s), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(s), 30);
    gtk_label_set_justify(GTK_LABEL(s), GTK_JUSTIFY_CENTER);
    for (GtkWidget* w : {image, t, s}) gtk_box_append(GTK_BOX(box), w);
    return box;
}

void LibraryPopover::beginEditing(const BookmarkEntry& b) {
    state_.editingID = b.id;
    state_.editTitle = b.title;
    state_.editURL = b.url;
    state_.editFolderID = b.folderID;
    state_.editPin = b.isPinnedToStartPage;
    rebuildList();
}

void LibraryPopover::appendBookmarkItem(const BookmarkEntry& b, bool showBadge, bool last) {
    items_.push_back([this, b, showBadge] { return state_.editingID == b.id ? editor(b) : bookmarkRow(b, showBadge); });
    if (!last)
        items_.push_back([] {
            GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            gtk_widget_set_margin_start(sep, 42);
            gtk_widget_set_margin_end(sep, 14);
            return sep;
        });
}

GtkWidget* LibraryPopover::bookmarkRow(const BookmarkEntry& b, bool showBadge) {
    GtkWidget* row = hbox(10);
    padded(row, 14, 7);
    gtk_box_append(GTK_BOX(row), letterTile(b, 16));
    GtkWidget* text = vbox(2);
    gtk_widget_set_hexpand(text, TRUE);
    GtkWidget* title = label(b.displayTitle());
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    GtkWidget* url = label(b.url, "library-secondary");
    gtk_label_set_ellipsize(GTK_LABEL(url), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(text), title);
    gtk_box_append(GTK_BOX(text), url);
    gtk_box_append(GTK_BOX(row), text);
    if (showBadge && b.folderID) gtk_box_append(GTK_BOX(row), label(session_.folderName(b.folderID), "library-secondary"));
    const BookmarkEntry entry = b;
    auto moveItems = [this, entry](bool marks) {
        std::vector<MenuItem> items{{std::string("未分组 (主页)") + (marks && !entry.folderID ? " ✓" : ""),
                                     [this, entry] { session_.moveBookmark(entry.id, std::nullopt); }},
                                    {"", {}}};
        for (const auto& f : session_.bookmarkFolders.get()) {
            const std::string fid = f.id;
            items.push_back({"📁 " + f.name + (marks && entry.folderID == f.id ? " ✓" : ""),
                             [this, entry, fid] { session_.moveBookmark(entry.id, fid); }});
        }
        return items;
    };
    GtkWidget* move = menuButton("folder-symbolic", "", [moveItems] { return moveItems(true); });
    gtk_widget_set_tooltip_text(move, "移动到指定分组");
    gtk_widget_add_css_class(move, "flat");
    gtk_box_append(GTK_BOX(row), move);
    gtk_box_append(GTK_BOX(row), flatIcon("document-edit-symbolic", "编辑书签", [this, entry] { beginEditing(entry); }));
    gtk_box_append(GTK_BOX(row), flatIcon("user-trash-symbolic", "删除书签", [this, entry] { session_.removeBookmark(entry.id); }));
    onPrimaryClick(text, [this, entry] {
        session_.navigate(entry.url);
        close();
    });
    attachContextMenu(row, [this, entry, moveItems] {
        std::vector<MenuItem> items{
            {"在当前标签页打开", [this, entry] {
                 session_.navigate(entry.url);
                 close();
             }},
            {"在新标签页中打开", [this, entry] {
                 session_.createTab(entry.url, false, true);
                 close();
             }},
            {"", {}},
        };
        for (auto& m : moveItems(false)) items.push_back(m);
        items.push_back({"", {}});
        if (!entry.folderID)
            items.push_back({entry.isPinnedToStartPage ? "从主页个人收藏移除" : "显示在主页个人收藏",
                             [this, entry] { session_.togglePinBookmarkToStartPage(entry.id); }});
        items.push_back({"编辑书签...", [this, entry] { beginEditing(entry); }});
        items.push_back({"拷贝链接", [this, entry] {
                             gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str());
                         }});
        items.push_back({"", {}});
        items.push_back({"删除书签", [this, entry] { session_.removeBookmark(entry.id); }});
        return items;
    });
    return row;
}

GtkWidget* LibraryPopover::editor(const BookmarkEntry& b) {
    GtkWidget* box = vbox(8);
    padded(box, 14, 10);
    gtk_widget_add_css_class(box, "library-card");
    GtkWidget* title = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(title), "书签名称");
    gtk_editable_set_text(GTK_EDITABLE(title), state_.editTitle.c_str());
    GtkWidget* url = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(url), "网址 URL");
    gtk_editable_set_text(GTK_EDITABLE(url), state_.editURL.c_str());
    onChanged(title, [this, title] { state_.editTitle = entryText(title); });
    onChanged(url, [this, url] { state_.editURL = entryText(url); });
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), url);
    GtkWidget* r = hbox(8);
    gtk_box_append(GTK_BOX(r), label("分组:", "library-secondary"));
    const auto folders = session_.bookmarkFolders.get();
    GtkWidget* picker = folderDropDown(folders, "未分组 (主页)", state_.editFolderID);
    gtk_widget_set_size_request(picker, 145, -1);
    gtk_box_append(GTK_BOX(r), picker);
    GtkWidget* pin = gtk_check_button_new_with_label("主页显示");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pin), state_.editPin);
    gtk_widget_set_visible(pin, !state_.editFolderID);
    gtk_box_append(GTK_BOX(r), pin);
    gtk_box_append(GTK_BOX(r), spacer());
    gtk_box_append(GTK_BOX(r), button(nullptr, "取消", [this] {
        state_.editingID.reset();
        rebuildList();
    }));
    const std::string id = b.id;
    GtkWidget* save = button(nullptr, "保存", [this, id, picker, pin, folders] {
        const auto folderID = dropDownFolder(picker, folders);
        const bool pinned = folderID ? false : gtk_check_button_get_active(GTK_CHECK_BUTTON(pin));
        state_.editingID.reset();
        session_.updateBookmark(id, state_.editTitle, state_.editURL, folderID, pinned);
        rebuildList();
    });
    gtk_widget_add_css_class(save, "suggested-action");
    gtk_box_append(GTK_BOX(r), save);
    struct Pin {
        GtkWidget* pin;
        std::vector<BookmarkFolder> folders;
    };
    g_signal_connect_data(picker, "notify::selected", G_CALLBACK(+[](GtkWidget* dd, GParamSpec*, gpointer d) {
                              auto* p = static_cast<Pin*>(d);
                              gtk_widget_set_visible(p->pin, !dropDownFolder(dd, p->folders));
                          }),
                          new Pin{pin, folders}, +[](gpointer d, GClosure*) { delete static_cast<Pin*>(d); },
                          G_CONNECT_DEFAULT);
    gtk_box_append(GTK_BOX(box), r);
    return box;
}

GtkWidget* LibraryPopover::historyRow(const HistoryEntry& e) {
    GtkWidget* row = hbox(10);
    padded(row, 14, 8);
    gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("web-browser-symbolic"));
    GtkWidget* text = vbox(2);
    gtk_widget_set_hexpand(text, TRUE);
    GtkWidget* title = label(e.displayTitle());
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    GtkWidget* url = label(e.url, "library-secondary");
    gtk_label_set_ellipsize(GTK_LABEL(url), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(text), title);
    gtk_box_append(GTK_BOX(text), url);
    gtk_box_append(GTK_BOX(row), text);
    gtk_box_append(GTK_BOX(row), label(lv::formattedTime(e.visitedAt, Scheduler::main().wallNow()), "library-secondary"));
    const HistoryEntry entry = e;
    gtk_box_append(GTK_BOX(row), flatIcon("user-trash-symbolic", "删除此记录", [this, entry] { session_.removeHistoryItem(entry.id); }));
    onPrimaryClick(text, [this, entry] {
        session_.navigate(entry.url);
        close();
    });
    attachContextMenu(row, [this, entry] {
        return std::vector<MenuItem>{
            {"在当前标签页打开", [this, entry] {
                 session_.navigate(entry.url);
                 close();
             }},
            {"在新标签页中打开", [this, entry] {
                 session_.createTab(entry.url, false, true);
                 close();
             }},
            {"", {}},
            {"收藏到书签", [this, entry] {
                 session_.addBookmark(entry.url, entry.displayTitle(), std::nullopt, true, std::nullopt, std::nullopt,
                                      std::nullopt);
             }},
            {"拷贝链接", [this, entry] { gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str()); }},
            {"", {}},
            {"删除此记录", [this, entry] { session_.removeHistoryItem(entry.id); }},
        };
    });
    return row;
}

// A widget built now, appended in order with the lazily built rows.
void LibraryPopover::push(GtkWidget* w) {
    items_.push_back([w] { return w; });
}

void LibraryPopover::rebuildList() {
    listFiller_.cancel();
    clearBox(list_);
    items_.clear();
    fillList();
    listFiller_.fill(list_, std::move(items_));
    items_.clear();
}

void LibraryPopover::fillList() {
    if (session_.librarySelectedTab.get() == 1) {
        const auto shown = lv::filteredHistory(session_.history.get(), state_.search);
        if (shown.empty()) {
            const bool searching = !state_.search.empty();
            push(emptyState("document-open-recent-symbolic",
                                                      searching ? "未找到匹配历史记录" : "暂无浏览历史",
                                                      searching ? "尝试更换搜索关键词" : "正常浏览的网页会自动在此按时间倒序记录"));
            return;
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            const HistoryEntry e = shown[i];
            items_.push_back([this, e] { return historyRow(e); });
            if (i + 1 < shown.size())
                items_.push_back([] {
                    GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
                    gtk_widget_set_margin_start(sep, 42);
                    gtk_widget_set_margin_end(sep, 14);
                    return sep;
                });
        }
        return;
    }
    const auto& bookmarks = session_.bookmarks.get();
    const auto& folders = session_.bookmarkFolders.get();
    const bool searching = !librarytext::isBlank(state_.search);
    if (state_.filter.kind == Kind::all && !searching) {
        if (bookmarks.empty() && folders.empty()) {
            push(emptyState("starred-symbolic", "暂无书签",
                                                      "在浏览网页时按 Ctrl+D 或点击地址栏星标即可添加到书签"));
            return;
        }
        for (const auto& f : folders) {
            const auto inFolder = session_.bookmarksInFolder(f.id);
            const bool collapsed = state_.collapsed.count(f.id) > 0;
            GtkWidget* header = hbox(8);
            padded(header, 14, 6);
            const std::string id = f.id;
            GtkWidget* toggle = flatIcon(collapsed ? "pan-end-symbolic" : "pan-down-symbolic", nullptr, [this, id] {
                if (!state_.collapsed.erase(id)) state_.collapsed.insert(id);
                rebuildList();
            });
            gtk_box_append(GTK_BOX(header), toggle);
            gtk_box_append(GTK_BOX(header), gtk_image_new_from_icon_name("folder-symbolic"));
            GtkWidget* name = label(f.name, "heading");
            gtk_box_append(GTK_BOX(header), name);
            gtk_box_append(GTK_BOX(header), label(std::to_string(inFolder.size()), "library-secondary"));
            gtk_box_append(GTK_BOX(header), spacer());
            const BookmarkFolder folder = f;
            GtkWidget* more = menuButton("view-more-symbolic", "", [this, folder] { return asMenu(folderActions(folder)); });
            gtk_widget_add_css_class(more, "flat");
            gtk_box_append(GTK_BOX(header), more);
            attachContextMenu(header, [this, folder] { return asMenu(folderActions(folder)); });
            push(header);
            if (!collapsed) {
                if (inFolder.empty()) {
                    GtkWidget* ph = hbox(8);
                    padded(ph, 42, 6);
                    gtk_box_append(GTK_BOX(ph), label("分组内暂无书签", "library-secondary"));
                    GtkWidget* add = button(nullptr, "添加书签", [this, id] {
                        state_.filter = BookmarkSidebarFilter::folder(id);
                        openInlineAdd(id);
                    });
                    gtk_widget_add_css_class(add, "flat");
                    gtk_box_append(GTK_BOX(ph), add);
                    push(ph);
                }
                for (size_t i = 0; i < inFolder.size(); ++i)
                    appendBookmarkItem(inFolder[i], false, i + 1 == inFolder.size());
            }
            push(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        }
        const auto ungrouped = session_.ungroupedBookmarks();
        if (!ungrouped.empty()) {
            GtkWidget* header = hbox(8);
            padded(header, 14, 6);
            gtk_box_append(GTK_BOX(header), gtk_image_new_from_icon_name("mail-inbox-symbolic"));
            gtk_box_append(GTK_BOX(header), label("未分组", "heading"));
            gtk_box_append(GTK_BOX(header), label(std::to_string(ungrouped.size()), "library-secondary"));
            push(header);
            for (size_t i = 0; i < ungrouped.size(); ++i)
                appendBookmarkItem(ungrouped[i], false, i + 1 == ungrouped.size());
        }
        return;
    }
    if (state_.filter.kind == Kind::folder) {
        if (auto f = session_.folder(state_.filter.folderID)) {
            GtkWidget* sub = hbox(8);
            padded(sub, 14, 6);
            gtk_box_append(GTK_BOX(sub), gtk_image_new_from_icon_name("folder-symbolic"));
            gtk_box_append(GTK_BOX(sub), label(f->name + " (" + std::to_string(session_.bookmarksInFolder(f->id).size()) + ")", "heading"));
            gtk_box_append(GTK_BOX(sub), spacer());
            const BookmarkFolder folder = *f;
            GtkWidget* more = menuButton("view-more-symbolic", "", [this, folder] { return asMenu(folderActions(folder)); });
            gtk_widget_add_css_class(more, "flat");
            gtk_box_append(GTK_BOX(sub), more);
            push(sub);
            push(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        }
    }
    const auto shown = lv::filteredBookmarks(bookmarks, folders, state_.filter, state_.search);
    if (shown.empty()) {
        push(emptyState("starred-symbolic", searching ? "未找到匹配书签" : "此分组暂无书签",
                                                  searching ? "尝试更换搜索关键词"
                                                            : "点击上方「+」按钮添加书签，或将其他书签移动到此分组"));
        return;
    }
    const bool badges = searching || state_.filter.kind == Kind::all;
    for (size_t i = 0; i < shown.size(); ++i) appendBookmarkItem(shown[i], badges, i + 1 == shown.size());
}

}  // namespace ostrel::ui
