#include "ui/library/LibraryPopover.h"

#include "core/library/LibraryText.h"
#include "platform/gtk/FrameUploadMemory.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/model/ToolbarModel.h"
#include "ui/omnibox/PlainTooltip.h"

namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;
using Kind = BookmarkSidebarFilter::Kind;

namespace {

constexpr int kEditorKind = 100;

GtkWidget* flatIcon(const char* icon, const char* tip, std::function<void()> f) {
    GtkWidget* b = button(icon, "", std::move(f), tip);
    gtk_widget_add_css_class(b, "flat");
    return b;
}
void padded(GtkWidget* w, int h, int v) { library::setMargins(w, h, v); }

}  // namespace

LibraryPopover::LibraryPopover(LibraryViewHost& host, GtkWindow* window)
    : host_(host), lists_(host.lists()), window_(window) {
    installLibraryCSS();
    popover_ = gtk_popover_new();
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    GtkWidget* root = vbox(0);
    gtk_widget_set_size_request(root, 430, 520);
    gtk_popover_set_child(GTK_POPOVER(popover_), root);
    // The person opening the popover tells the host, which opens it.
    button_ = popoverButton("user-bookmarks-symbolic", popover_, [this] {
        host_.setShowingLibraryManager(true);
        syncPopover();
    });
    setPlainTooltip(popoverButtonToggle(button_), kLibraryHelp);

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
                                     self->host_.setLibrarySelectedTab(0);
                             }), this);
    g_signal_connect_swapped(historyTab_, "toggled", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (self->syncing_) return;
                                 if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->historyTab_)))
                                     self->host_.setLibrarySelectedTab(1);
                             }), this);
    gtk_box_append(GTK_BOX(tabs), segmented);
    gtk_box_append(GTK_BOX(tabs), spacer());
    headerActions_ = hbox(6);
    buildHeaderActions();
    gtk_box_append(GTK_BOX(tabs), headerActions_);
    gtk_box_append(GTK_BOX(header), tabs);
    search_ = gtk_search_entry_new();
    g_signal_connect_swapped(search_, "search-changed", G_CALLBACK(+[](LibraryPopover* self) {
                                 self->state_.search = entryText(self->search_);
                                 self->rebuildList();
                             }), this);
    // The search field takes Escape for itself; here Escape closes the popover, as it does from
    // anywhere else in it.
    g_signal_connect_swapped(search_, "stop-search", G_CALLBACK(+[](LibraryPopover* self) { self->close(); }), this);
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
    subheader_ = vbox(0);
    gtk_box_append(GTK_BOX(root), subheader_);
    listStack_ = gtk_stack_new();
    gtk_widget_set_vexpand(listStack_, TRUE);
    // A kind per item kind, and one more for the bookmark being edited.
    rows_ = std::make_unique<RecycledList>(
        [this](size_t i) {
            if (i >= items_.size()) return 0;
            const Item& item = items_[i];
            if (item.kind == Item::Kind::bookmark && state_.editingID == item.bookmark.id) return kEditorKind;
            return static_cast<int>(item.kind);
        },
        [this](int) { return makeRow(); }, [this](GtkWidget* row, size_t i) { bindRow(row, i); });
    gtk_stack_add_named(GTK_STACK(listStack_), rows_->scroller(), "list");
    emptyBox_ = vbox(0);
    gtk_stack_add_named(GTK_STACK(listStack_), emptyBox_, "empty");
    gtk_box_append(GTK_BOX(root), listStack_);

    // A fresh view each opening, made before the popover is placed, so that it is placed once at
    // the size it shows at.
    g_signal_connect_swapped(popover_, "show", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (!self->freshView_) self->resetView();
                                 if (!self->syncing_) self->host_.setShowingLibraryManager(true);
                             }), this);
    // It opens ready for typing a search. Taking the focus as it maps, before the toolkit would
    // give it to the first tab button, moves the focus once instead of twice.
    g_signal_connect_swapped(popover_, "map", G_CALLBACK(+[](LibraryPopover* self) {
                                 gtk_widget_grab_focus(self->search_);
                             }), this);
    g_signal_connect_swapped(popover_, "closed", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (!self->syncing_) self->host_.setShowingLibraryManager(false);
                             }), this);
    g_signal_connect_swapped(button_, "map", G_CALLBACK(+[](LibraryPopover* self) { self->syncPopover(); }), this);

    connections_.emplace_back(host_.isShowingLibraryManager().observe([this](bool) { syncPopover(); }));
    connections_.emplace_back(host_.librarySelectedTab().observe([this](int) {
        state_.clearConfirm = false;
        state_.editingID.reset();
        state_.adding = false;
        state_.creatingFolder = false;
        state_.renamingFolderID.reset();
        // A hidden popover is filled when it opens.
        if (gtk_widget_get_visible(popover_)) refresh();
    }));
    connections_.emplace_back(lists_.bookmarks.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(lists_.bookmarkFolders.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(lists_.history.observe([this](const auto&) { scheduleRefresh(); }));
}

LibraryPopover::~LibraryPopover() {
    connections_.clear();
    if (refreshSource_) g_source_remove(refreshSource_);
    if (prepareSource_) g_source_remove(prepareSource_);
    g_signal_handlers_disconnect_by_data(popover_, this);
    g_signal_handlers_disconnect_by_data(button_, this);
    dropPopover(button_);
    rows_.reset();
}

void LibraryPopover::syncPopover() {
    const bool want = host_.isShowingLibraryManager().get();
    if (want && !gtk_widget_get_mapped(button_)) return;  // opened once the button is on screen
    const bool shown = gtk_widget_get_visible(popover_);
    if (want == shown) return;
    syncing_ = true;
    if (want) {
        resetView();
        freshView_ = true;
        gtk_popover_popup(GTK_POPOVER(popover_));
        freshView_ = false;
    } else {
        gtk_popover_popdown(GTK_POPOVER(popover_));
    }
    syncing_ = false;
}

void LibraryPopover::resetView() {
    state_ = State{};
    const bool was = syncing_;
    syncing_ = true;
    gtk_editable_set_text(GTK_EDITABLE(search_), "");
    syncing_ = was;
    refresh();
}

void LibraryPopover::prepare() {
    // Shown already, or its button not on screen yet: an opening does it all itself.
    auto ready = [this] { return !gtk_widget_get_visible(popover_) && gtk_widget_get_realized(button_); };
    runAtIdle({[this, ready] {
                   if (!ready()) return false;
                   state_ = State{};
                   refresh();
                   return true;
               },
               [this, ready] {
                   if (!ready()) return false;
                   realizeShown(popover_);
                   return true;
               },
               [this, ready] {
                   if (!ready()) return false;
                   // Styles, text layouts and the rows' places, worked out at the size it opens at.
                   GtkWidget* child = gtk_popover_get_child(GTK_POPOVER(popover_));
                   int width = 0, height = 0;
                   gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
                   gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
                   const GtkAllocation box{0, 0, width, height};
                   gtk_widget_size_allocate(child, &box, -1);
                   return true;
               },
               [this, ready] {
                   if (!ready()) return false;
                   renderAhead(popover_);
                   // The popover's own size: its content with the shadow and arrow around it.
                   const auto [width, height] = naturalSize(popover_);
                   gtk::warmFrameMemory(gtk_widget_get_display(popover_), width, height);
                   return true;
               }},
              &prepareSource_);
}

void LibraryPopover::close() { host_.setShowingLibraryManager(false); }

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
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    const bool was = syncing_;
    syncing_ = true;
    gtk_button_set_label(GTK_BUTTON(bookmarksTab_), ("书签 (" + std::to_string(lists_.bookmarks.get().size()) + ")").c_str());
    gtk_button_set_label(GTK_BUTTON(historyTab_), ("历史记录 (" + std::to_string(lists_.history.get().size()) + ")").c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(onBookmarks ? bookmarksTab_ : historyTab_), TRUE);
    syncing_ = was;
    g_object_set(search_, "placeholder-text", onBookmarks ? "搜索书签名称、网址或分组..." : "在浏览历史中搜索...", nullptr);
    gtk_widget_set_visible(chipsScroll_, onBookmarks);
    rebuildHeader();
    rebuildChips();
    rebuildBars();
    rebuildList();
}

void LibraryPopover::buildHeaderActions() {
    // Made once: each tab, and each step of clearing the history, shows its own of them.
    newFolderAction_ = flatIcon("folder-new-symbolic", "新建书签分组", [this] {
        state_.creatingFolder = !state_.creatingFolder;
        state_.adding = false;
        state_.newFolderName.clear();
        refresh();
    });
    addAction_ = flatIcon("list-add-symbolic", "添加新书签", [this] {
        if (state_.adding) {
            state_.adding = false;
            refresh();
        } else {
            openInlineAdd(state_.filter.folderIDIfAny());
        }
    });
    managerAction_ = button("sidebar-show-symbolic", "管理", [this] {
        host_.openBookmarkManager(state_.filter.folderIDIfAny());
    }, "打开完整书签管理器 (支持批量管理、排序与导入导出)");
    gtk_widget_add_css_class(managerAction_, "flat");
    clearAction_ = button(nullptr, "清除", [this] {
        state_.clearConfirm = true;
        rebuildHeader();
    }, "清空浏览历史");
    confirmClearAction_ = button(nullptr, "确定清空", [this] {
        lists_.clearHistory();
        state_.clearConfirm = false;
        refresh();
    });
    gtk_widget_add_css_class(confirmClearAction_, "destructive-action");
    cancelClearAction_ = button(nullptr, "取消", [this] {
        state_.clearConfirm = false;
        rebuildHeader();
    });
    gtk_widget_add_css_class(cancelClearAction_, "flat");
    for (GtkWidget* w : {newFolderAction_, addAction_, managerAction_, clearAction_, confirmClearAction_, cancelClearAction_})
        gtk_box_append(GTK_BOX(headerActions_), w);
}

void LibraryPopover::rebuildHeader() {
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    const bool canClear = !onBookmarks && !lists_.history.get().empty();
    auto mark = [](GtkWidget* w, bool on) {
        if (on) gtk_widget_add_css_class(w, "suggested-action");
        else gtk_widget_remove_css_class(w, "suggested-action");
    };
    for (GtkWidget* w : {newFolderAction_, addAction_, managerAction_}) gtk_widget_set_visible(w, onBookmarks);
    mark(newFolderAction_, state_.creatingFolder);
    mark(addAction_, state_.adding);
    gtk_widget_set_visible(clearAction_, canClear && !state_.clearConfirm);
    gtk_widget_set_visible(confirmClearAction_, canClear && state_.clearConfirm);
    gtk_widget_set_visible(cancelClearAction_, canClear && state_.clearConfirm);
}

struct FolderAction {
    std::string label;
    std::function<void()> action;
    bool enabled = true;
};

std::vector<FolderAction> LibraryPopover::folderActions(const BookmarkFolder& f) {
    const size_t n = lists_.bookmarksInFolder(f.id).size();
    return {
        {"在此分组添加书签...", [this, f] {
             state_.filter = BookmarkSidebarFilter::folder(f.id);
             openInlineAdd(f.id);
         }},
        {"在新标签页中打开全部 (" + std::to_string(n) + ")", [this, f] {
             host_.openAllBookmarks(f.id);
             close();
         }, n > 0},
        {"", {}},
        {"重命名分组...", [this, f] {
             state_.renamingFolderID = f.id;
             state_.renameText = f.name;
             refresh();
         }},
        {"在书签管理器中查看...", [this, f] { host_.openBookmarkManager(f.id); }},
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
        host_.removeBookmarkFolder(id, withBookmarks);
    };
    if (!withBookmarks) {
        apply();
        return;
    }
    // Deleting the bookmarks too reaches every synced machine: ask first.
    const size_t n = lists_.bookmarksInFolder(id).size();
    ask(window_, "删除书签分组「" + f.name + "」及组内 " + std::to_string(n) + " 条书签？",
        "删除会同步到你登录的所有设备。", {{"删除分组及组内所有书签", true}, {"取消", false}},
        [apply](int choice) {
            if (choice == 0) apply();
        });
}

void LibraryPopover::rebuildChips() {
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    std::string key = "-";
    if (onBookmarks) {
        key = std::to_string(static_cast<int>(state_.filter.kind)) + '\x1e' + state_.filter.folderID + '\x1e' +
              std::to_string(bookmarks.size()) + '\x1e' +
              std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::ungrouped()));
        for (const auto& f : folders)
            key += '\x1e' + folderKey(f) + '\x1f' + std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id)));
    }
    if (showsAlready(chips_, std::move(key))) return;
    clearBox(chips_);
    if (!onBookmarks) return;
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
         "view-list-bullet-symbolic", BookmarkSidebarFilter::ungrouped());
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
    auto tab = host_.activeTab();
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
    if (host_.librarySelectedTab().get() != 0) return;
    auto frame = [&](GtkWidget* content) {
        gtk_widget_add_css_class(content, "library-card");
        gtk_box_append(GTK_BOX(bars_), content);
        gtk_box_append(GTK_BOX(bars_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    };
    if (state_.creatingFolder) {
        GtkWidget* bar = hbox(8);
        gtk_box_append(GTK_BOX(bar), gtk_image_new_from_icon_name("folder-new-symbolic"));
        GtkWidget* entry = textEntry("输入新分组名称...", state_.newFolderName);
        gtk_widget_set_hexpand(entry, TRUE);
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
            if (auto g = lists_.createBookmarkFolder(name, "folder.fill")) state_.filter = BookmarkSidebarFilter::folder(g->id);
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
        if (auto f = lists_.folder(*state_.renamingFolderID)) {
            const std::string id = f->id;
            GtkWidget* bar = hbox(8);
            gtk_box_append(GTK_BOX(bar), gtk_image_new_from_icon_name("document-edit-symbolic"));
            GtkWidget* entry = textEntry("重命名分组", state_.renameText);
            gtk_widget_set_hexpand(entry, TRUE);
            GtkWidget* save = button(nullptr, "保存", {});
            gtk_widget_add_css_class(save, "suggested-action");
            gtk_widget_set_sensitive(save, !librarytext::isBlank(state_.renameText));
            onChanged(entry, [this, entry, save] {
                state_.renameText = entryText(entry);
                gtk_widget_set_sensitive(save, !librarytext::isBlank(state_.renameText));
            });
            auto commit = [this, id] {
                lists_.renameBookmarkFolder(id, state_.renameText);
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
        if (auto tab = host_.activeTab(); tab && !tab->isHome()) {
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
        const auto folders = lists_.bookmarkFolders.get();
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
            host_.addBookmark(address, state_.newTitle, folderID, !folderID);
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
    ++editing_;  // a new editor, also for the bookmark edited last
    state_.editingID = b.id;
    state_.editTitle = b.title;
    state_.editURL = b.url;
    state_.editFolderID = b.folderID;
    state_.editPin = b.isPinnedToStartPage;
    rebuildList();
}

// What one reusable row holds: the kind it was built for, its widgets and what it shows now.
struct LibraryPopover::Row {
    int kind = -1;  // the Item::Kind it was built as; -1: nothing reusable
    std::string key;
    BookmarkEntry bookmark;
    HistoryEntry history;
    BookmarkFolder folder;
    std::optional<bool> collapsed;
    unsigned editing = 0;  // the editing it shows an editor for (LibraryPopover::editing_)
    GtkWidget *outer = nullptr, *tile = nullptr, *text = nullptr, *divider = nullptr;
    GtkWidget *expander = nullptr, *openAll = nullptr;  // a folder header's
};

namespace {

using PopoverRow = LibraryPopover::Row;

PopoverRow* popoverRow(GtkWidget* w) { return static_cast<PopoverRow*>(g_object_get_data(G_OBJECT(w), "ostrel-popover-row")); }

GtkWidget* insetDivider() {
    GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_start(sep, 42);
    gtk_widget_set_margin_end(sep, 14);
    return sep;
}

std::string itemKey(const auto& item) {
    using K = std::remove_cvref_t<decltype(item.kind)>;
    switch (item.kind) {
        case K::folderHeader: return "folder:" + item.folder.id;
        case K::emptyFolder: return "empty-folder:" + item.folder.id;
        case K::bookmark: return "bookmark:" + item.bookmark.id;
        case K::sectionEnd: return "end:" + item.folder.id;
        case K::ungroupedHeader: return "ungrouped";
        case K::history: return "history:" + item.history.id;
    }
    return {};
}

// Everything a header or placeholder row shows and its actions use.
std::string contentKey(const auto& item) {
    return itemKey(item) + '\x1e' + folderKey(item.folder) + '\x1e' + std::to_string(item.count) +
           (item.collapsed ? "\x1e-" : "\x1e+");
}

}  // namespace

std::vector<std::string> LibraryPopover::listedKeys() const {
    std::vector<std::string> out;
    for (const auto& item : items_) out.push_back(itemKey(item));
    return out;
}

GtkWidget* LibraryPopover::rowFor(const std::string& key) const {
    for (auto& [w, index] : rows_->boundRows()) {
        (void)index;
        if (auto* r = popoverRow(w); r && r->key == key) return w;
    }
    return nullptr;
}

GtkWidget* LibraryPopover::makeRow() {
    GtkWidget* outer = vbox(0);
    auto* r = new PopoverRow{};
    r->outer = outer;
    g_object_set_data_full(G_OBJECT(outer), "ostrel-popover-row", r, [](gpointer p) { delete static_cast<PopoverRow*>(p); });
    return outer;
}

std::vector<MenuItem> LibraryPopover::moveItems(const BookmarkEntry& b, bool marks) {
    std::vector<MenuItem> items{{std::string("未分组 (主页)") + (marks && !b.folderID ? " ✓" : ""),
                                 [this, id = b.id] { lists_.moveBookmark(id, std::nullopt); }},
                                {"", {}}};
    for (const auto& f : lists_.bookmarkFolders.get()) {
        const std::string fid = f.id;
        items.push_back({"📁 " + f.name + (marks && b.folderID == f.id ? " ✓" : ""),
                         [this, id = b.id, fid] { lists_.moveBookmark(id, fid); }});
    }
    return items;
}

// Opening an address here or in a new tab; both close the popover.
std::vector<MenuItem> LibraryPopover::openItems(const std::string& url) {
    return {
        {"在当前标签页打开", [this, url] {
             host_.openInActiveTab(url);
             close();
         }},
        {"在新标签页中打开", [this, url] {
             host_.openInNewTab(url);
             close();
         }},
        {"", {}},
    };
}

std::vector<MenuItem> LibraryPopover::bookmarkMenu(const BookmarkEntry& entry) {
    std::vector<MenuItem> items = openItems(entry.url);
    for (auto& m : moveItems(entry, false)) items.push_back(m);
    items.push_back({"", {}});
    if (!entry.folderID)
        items.push_back({entry.isPinnedToStartPage ? "从主页个人收藏移除" : "显示在主页个人收藏",
                         [this, entry] { lists_.togglePinBookmarkToStartPage(entry.id); }});
    items.push_back({"编辑书签...", [this, entry] { beginEditing(entry); }});
    items.push_back({"拷贝链接", [this, entry] {
                         gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str());
                     }});
    items.push_back({"", {}});
    items.push_back({"删除书签", [this, entry] { lists_.removeBookmark(entry.id); }});
    return items;
}

std::vector<MenuItem> LibraryPopover::historyMenu(const HistoryEntry& entry) {
    std::vector<MenuItem> items = openItems(entry.url);
    items.push_back({"收藏到书签", [this, entry] {
                         host_.addBookmark(entry.url, entry.displayTitle(), std::nullopt, true);
                     }});
    items.push_back({"拷贝链接", [this, entry] { gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str()); }});
    items.push_back({"", {}});
    items.push_back({"删除此记录", [this, entry] { lists_.removeHistoryItem(entry.id); }});
    return items;
}

std::vector<MenuItem> LibraryPopover::sectionMenu(const BookmarkFolder& f) {
    const size_t n = lists_.bookmarksInFolder(f.id).size();
    return {
        {"在此分组添加书签...", [this, id = f.id] { openInlineAdd(id); }},
        {"在新标签页中打开全部 (" + std::to_string(n) + ")", [this, id = f.id] {
             host_.openAllBookmarks(id);
             close();
         }, n > 0},
        {"", {}},
        {"重命名分组...", [this, f] {
             state_.renamingFolderID = f.id;
             state_.renameText = f.name;
             refresh();
         }},
        {"在书签管理器中打开...", [this, id = f.id] { host_.openBookmarkManager(id); }},
        {"", {}},
        {"删除分组（保留书签至未分组）", [this, f] { deleteFolder(f, false); }},
        {"删除分组及组内所有书签", [this, f] { deleteFolder(f, true); }},
    };
}

// Made once per row and filled again for each folder it shows: its actions read the row's folder.
GtkWidget* LibraryPopover::folderHeader(Row* r) {
    GtkWidget* header = hbox(8);
    gtk_widget_add_css_class(header, "library-section");  // padded inside its shade
    GtkWidget* label_ = hbox(6);
    r->expander = gtk_image_new_from_icon_name("pan-down-symbolic");
    gtk_box_append(GTK_BOX(label_), r->expander);
    gtk_box_append(GTK_BOX(label_), gtk_image_new_from_icon_name("folder-symbolic"));
    r->text = headingText();
    gtk_widget_set_hexpand(r->text, TRUE);
    gtk_box_append(GTK_BOX(label_), r->text);
    GtkWidget* toggle = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(toggle), label_);
    gtk_widget_add_css_class(toggle, "flat");
    gtk_widget_set_hexpand(toggle, TRUE);
    setOnClick(toggle, [this, r] {
        if (!state_.collapsed.erase(r->folder.id)) state_.collapsed.insert(r->folder.id);
        rebuildList();
    });
    gtk_box_append(GTK_BOX(header), toggle);
    gtk_box_append(GTK_BOX(header), flatIcon("list-add-symbolic", "在此分组添加书签", [this, r] { openInlineAdd(r->folder.id); }));
    gtk_box_append(GTK_BOX(header), flatIcon("document-edit-symbolic", "重命名分组", [this, r] {
        state_.renamingFolderID = r->folder.id;
        state_.renameText = r->folder.name;
        refresh();
    }));
    r->openAll = flatIcon("window-new-symbolic", "", [this, r] {
        host_.openAllBookmarks(r->folder.id);
        close();
    });
    gtk_box_append(GTK_BOX(header), r->openAll);
    attachContextMenu(header, [this, r] { return sectionMenu(r->folder); });
    return header;
}

GtkWidget* LibraryPopover::selectedFolderSubheader(const BookmarkFolder& f) {
    const size_t count = lists_.bookmarksInFolder(f.id).size();
    GtkWidget* sub = hbox(8);
    gtk_widget_add_css_class(sub, "library-subheader");  // padded inside its shade
    gtk_box_append(GTK_BOX(sub), gtk_image_new_from_icon_name("folder-symbolic"));
    gtk_box_append(GTK_BOX(sub), label(f.name, "heading"));
    gtk_box_append(GTK_BOX(sub), label("· " + std::to_string(count) + " 个书签", "library-secondary"));
    gtk_box_append(GTK_BOX(sub), spacer());
    gtk_box_append(GTK_BOX(sub), button(nullptr, "添加", [this, id = f.id] { openInlineAdd(id); }));
    gtk_box_append(GTK_BOX(sub), button(nullptr, "重命名", [this, f] {
        state_.renamingFolderID = f.id;
        state_.renameText = f.name;
        refresh();
    }));
    GtkWidget* openAll = button(nullptr, "全部打开", [this, id = f.id] {
        host_.openAllBookmarks(id);
        close();
    });
    gtk_widget_set_sensitive(openAll, count > 0);
    gtk_box_append(GTK_BOX(sub), openAll);
    GtkWidget* trash = menuButton("user-trash-symbolic", "", [this, f] {
        return std::vector<MenuItem>{{"仅删除分组（保留书签至未分组）", [this, f] { deleteFolder(f, false); }},
                                     {"删除分组及组内所有书签", [this, f] { deleteFolder(f, true); }}};
    });
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(trash), FALSE);
    gtk_box_append(GTK_BOX(sub), trash);
    return sub;
}

void LibraryPopover::bindRow(GtkWidget* outer, size_t index) {
    PopoverRow* r = popoverRow(outer);
    if (!r || index >= items_.size()) return;
    const Item& item = items_[index];
    using K = Item::Kind;
    std::string key = itemKey(item);
    const bool sameItem = r->key == key;
    r->key = std::move(key);
    const bool editing = item.kind == K::bookmark && state_.editingID == item.bookmark.id;
    // The editor is a kind of its own: a fresh row (kind -1) never passes for one.
    const int kind = editing ? kEditorKind : static_cast<int>(item.kind);
    const bool filled = item.kind == K::bookmark || item.kind == K::history;
    // Made once and filled for each folder, or the same for every section.
    const bool refilled = item.kind == K::folderHeader || item.kind == K::sectionEnd;
    // A header or placeholder showing just what it showed is left as it is.
    const std::string shown = filled || refilled ? std::string() : contentKey(item);
    // An editor is kept only for its own bookmark: it holds that bookmark's fields and the focus.
    const bool reusable = kind == r->kind && (editing ? sameItem && r->editing == editing_ : filled || refilled || showsAlready(outer, shown));
    if (!reusable) {
        clearBox(outer);
        r->kind = kind;
        r->tile = r->text = r->divider = r->expander = r->openAll = nullptr;
        r->collapsed.reset();
        switch (item.kind) {
            case K::folderHeader: gtk_box_append(GTK_BOX(outer), folderHeader(r)); break;
            case K::emptyFolder: {
                GtkWidget* ph = hbox(8);
                padded(ph, 28, 8);
                gtk_box_append(GTK_BOX(ph), label("分组内暂无书签", "library-secondary"));
                gtk_box_append(GTK_BOX(ph), spacer());
                GtkWidget* add = button(nullptr, "添加书签", [this, id = item.folder.id] { openInlineAdd(id); });
                gtk_widget_add_css_class(add, "flat");
                gtk_box_append(GTK_BOX(ph), add);
                gtk_box_append(GTK_BOX(outer), ph);
                break;
            }
            case K::sectionEnd: gtk_box_append(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL)); break;
            case K::ungroupedHeader: {
                GtkWidget* header = hbox(6);
                gtk_widget_add_css_class(header, "library-section");
                gtk_box_append(GTK_BOX(header), gtk_image_new_from_icon_name("starred-symbolic"));
                gtk_box_append(GTK_BOX(header), label("未分组 / 主页收藏", "heading"));
                gtk_box_append(GTK_BOX(header), label("(" + std::to_string(item.count) + ")", "library-secondary"));
                gtk_box_append(GTK_BOX(outer), header);
                break;
            }
            case K::bookmark:
                if (editing) {
                    r->editing = editing_;
                    gtk_box_append(GTK_BOX(outer), editor(item.bookmark));
                    break;
                } else {
                    GtkWidget* row = hbox(10);
                    padded(row, 14, 7);
                    r->tile = letterTile(item.bookmark, 18);
                    gtk_box_append(GTK_BOX(row), r->tile);
                    GtkWidget* text = rowText();
                    gtk_widget_set_hexpand(text, TRUE);
                    r->text = text;
                    gtk_box_append(GTK_BOX(row), text);
                    GtkWidget* move = menuButton("folder-symbolic", "", [this, r] { return moveItems(r->bookmark, true); });
                    gtk_widget_set_tooltip_text(move, "移动到指定分组");
                    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(move), FALSE);
                    gtk_box_append(GTK_BOX(row), move);
                    gtk_box_append(GTK_BOX(row), flatIcon("document-edit-symbolic", "编辑书签", [this, r] { beginEditing(r->bookmark); }));
                    gtk_box_append(GTK_BOX(row), flatIcon("user-trash-symbolic", "删除书签", [this, r] { lists_.removeBookmark(r->bookmark.id); }));
                    onPrimaryClick(text, [this, r] {
                        host_.openInActiveTab(r->bookmark.url);
                        close();
                    });
                    attachContextMenu(row, [this, r] { return bookmarkMenu(r->bookmark); });
                    gtk_box_append(GTK_BOX(outer), row);
                    break;
                }
            case K::history: {
                GtkWidget* row = hbox(10);
                padded(row, 14, 8);
                gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("web-browser-symbolic"));
                GtkWidget* text = rowText();
                gtk_widget_set_hexpand(text, TRUE);
                r->text = text;
                gtk_box_append(GTK_BOX(row), text);
                gtk_box_append(GTK_BOX(row), flatIcon("user-trash-symbolic", "删除此记录", [this, r] { lists_.removeHistoryItem(r->history.id); }));
                onPrimaryClick(text, [this, r] {
                    host_.openInActiveTab(r->history.url);
                    close();
                });
                attachContextMenu(row, [this, r] { return historyMenu(r->history); });
                gtk_box_append(GTK_BOX(outer), row);
                break;
            }
        }
        if (filled) {
            r->divider = insetDivider();
            gtk_box_append(GTK_BOX(outer), r->divider);
        } else if (!refilled) {
            showsAlready(outer, shown);
        }
    }
    if (item.kind == K::folderHeader) {
        r->folder = item.folder;
        setRowText(r->text, {item.folder.name, "(" + std::to_string(item.count) + ")", {}, {}});
        // Only what changed is set again: a new icon asks the popover for a new layout, a new
        // tooltip the display for the pointer.
        if (r->collapsed != item.collapsed)
            gtk_image_set_from_icon_name(GTK_IMAGE(r->expander), item.collapsed ? "pan-end-symbolic" : "pan-down-symbolic");
        r->collapsed = item.collapsed;
        gtk_widget_set_visible(r->openAll, item.count > 0);
        const std::string tip = "在新标签页中打开全部 (" + std::to_string(item.count) + ")";
        const char* had = gtk_widget_get_tooltip_text(r->openAll);
        if (!had || tip != had) gtk_widget_set_tooltip_text(r->openAll, tip.c_str());
    }
    if (item.kind == K::bookmark) {
        r->bookmark = item.bookmark;
        if (!editing) {
            setLetterTile(r->tile, item.bookmark);
            const bool badge = item.badge && item.bookmark.folderID;
            setRowText(r->text, {item.bookmark.displayTitle(), item.bookmark.url,
                                  badge ? lists_.folderName(item.bookmark.folderID) : std::string(), {}});
        }
    } else if (item.kind == K::history) {
        r->history = item.history;
        setRowText(r->text, {item.history.displayTitle(), item.history.url, {},
                              lv::formattedTime(item.history.visitedAt, Scheduler::main().wallNow())});
    }
    // Kept in place under a list's last row too, so every row of a kind has one height.
    if (r->divider) gtk_widget_set_opacity(r->divider, item.divider ? 1 : 0);
}

void LibraryPopover::rebuildList() {
    items_.clear();
    clearBox(subheader_);
    clearBox(emptyBox_);
    fillList();
    gtk_stack_set_visible_child_name(GTK_STACK(listStack_), items_.empty() ? "empty" : "list");
    // Only the rows on screen are built; the list view makes and reuses them as it scrolls.
    rows_->setCount(items_.size());
}

void LibraryPopover::appendBookmarks(const std::vector<BookmarkEntry>& list, bool showBadge) {
    for (size_t i = 0; i < list.size(); ++i) {
        Item item{Item::Kind::bookmark, {}, 0, false, list[i], showBadge, i + 1 < list.size(), {}};
        items_.push_back(std::move(item));
    }
}

void LibraryPopover::fillList() {
    using K = Item::Kind;
    if (host_.librarySelectedTab().get() == 1) {
        const auto shown = lv::filteredHistory(lists_.history.get(), state_.search);
        if (shown.empty()) {
            const bool searching = !state_.search.empty();
            gtk_box_append(GTK_BOX(emptyBox_), emptyState("document-open-recent-symbolic",
                                                          searching ? "未找到匹配历史记录" : "暂无浏览历史",
                                                          searching ? "尝试更换搜索关键词" : "正常浏览的网页会自动在此按时间倒序记录"));
            return;
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            Item item{K::history, {}, 0, false, {}, false, i + 1 < shown.size(), shown[i]};
            items_.push_back(std::move(item));
        }
        return;
    }
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    const bool searching = !librarytext::isBlank(state_.search);
    if (state_.filter.kind == Kind::all && !searching) {
        if (bookmarks.empty() && folders.empty()) {
            gtk_box_append(GTK_BOX(emptyBox_), emptyState("starred-symbolic", "暂无书签",
                                                          "在浏览网页时按 Ctrl+D 或点击地址栏星标即可添加到书签"));
            return;
        }
        for (const auto& f : folders) {
            const auto inFolder = lists_.bookmarksInFolder(f.id);
            const bool collapsed = state_.collapsed.count(f.id) > 0;
            items_.push_back({K::folderHeader, f, inFolder.size(), collapsed, {}, false, false, {}});
            if (!collapsed) {
                if (inFolder.empty()) items_.push_back({K::emptyFolder, f, 0, false, {}, false, false, {}});
                appendBookmarks(inFolder, false);
            }
            items_.push_back({K::sectionEnd, f, 0, false, {}, false, false, {}});
        }
        const auto ungrouped = lists_.ungroupedBookmarks();
        if (!ungrouped.empty()) {
            items_.push_back({K::ungroupedHeader, {}, ungrouped.size(), false, {}, false, false, {}});
            appendBookmarks(ungrouped, false);
        }
        return;
    }
    if (state_.filter.kind == Kind::folder) {
        if (auto f = lists_.folder(state_.filter.folderID)) {
            gtk_box_append(GTK_BOX(subheader_), selectedFolderSubheader(*f));
            gtk_box_append(GTK_BOX(subheader_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        }
    }
    const auto shown = lv::filteredBookmarks(bookmarks, folders, state_.filter, state_.search);
    if (shown.empty()) {
        gtk_box_append(GTK_BOX(emptyBox_), emptyState("starred-symbolic", searching ? "未找到匹配书签" : "此分组暂无书签",
                                                      searching ? "尝试更换搜索关键词"
                                                                : "点击上方「+」按钮添加书签，或将其他书签移动到此分组"));
        return;
    }
    appendBookmarks(shown, searching || state_.filter.kind == Kind::all);
}

GtkWidget* LibraryPopover::editor(const BookmarkEntry& b) {
    GtkWidget* box = vbox(8);
    gtk_widget_add_css_class(box, "library-editor");  // padded inside its grey
    GtkWidget* title = boundEntry("书签名称", state_.editTitle);
    GtkWidget* url = boundEntry("网址 URL", state_.editURL);
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), url);
    GtkWidget* r = hbox(8);
    gtk_box_append(GTK_BOX(r), label("分组:", "library-secondary"));
    const auto folders = lists_.bookmarkFolders.get();
    GtkWidget* picker = folderDropDown(folders, "未分组 (主页)", state_.editFolderID);
    gtk_widget_set_size_request(picker, 145, -1);
    gtk_box_append(GTK_BOX(r), picker);
    GtkWidget* pin = gtk_check_button_new_with_label("主页显示");
    gtk_widget_add_css_class(pin, "library-secondary");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pin), state_.editPin);
    gtk_widget_set_visible(pin, !state_.editFolderID);
    g_signal_connect_swapped(pin, "toggled", G_CALLBACK(+[](LibraryPopover* self, GtkCheckButton* c) {
                                 self->state_.editPin = gtk_check_button_get_active(c);
                             }), this);
    gtk_box_append(GTK_BOX(r), pin);
    gtk_box_append(GTK_BOX(r), spacer());
    gtk_box_append(GTK_BOX(r), button(nullptr, "取消", [this] {
        state_.editingID.reset();
        rebuildList();
    }));
    const std::string id = b.id;
    // The library cleans what is typed; a chosen folder always unpins.
    GtkWidget* save = button(nullptr, "保存", [this, id] {
        const bool pinned = state_.editFolderID ? false : state_.editPin;
        state_.editingID.reset();
        lists_.updateBookmark(id, state_.editTitle, state_.editURL, state_.editFolderID, pinned);
        rebuildList();
    });
    gtk_widget_add_css_class(save, "suggested-action");
    gtk_box_append(GTK_BOX(r), save);
    // A folder id that names no folder stays chosen until another is picked.
    onFolderPicked(picker, folders, [this, pin](const std::optional<std::string>& folderID) {
        state_.editFolderID = folderID;
        gtk_widget_set_visible(pin, !folderID);
    });
    gtk_box_append(GTK_BOX(box), r);
    // From the row's pencil the focus would be left on a button that is gone.
    g_idle_add_once([](gpointer e) {
        if (gtk_widget_get_root(GTK_WIDGET(e))) gtk_widget_grab_focus(GTK_WIDGET(e));
        g_object_unref(e);
    }, g_object_ref(title));
    return box;
}

}  // namespace ostrel::ui
