/*
 * Keeps one popover in step with the host's state (open or not, which tab) and with the library
 * lists. Handlers change state_ or a host value; refresh() then relabels the tabs and rebuilds the
 * header, chips, bars and list from them. The list is a flat vector, items_, whose entries the
 * recycled rows look up by index, so it is filled before rows_ is given its count. Opening and
 * closing run through the host's flag, which syncPopover compares with what is visible. While
 * syncing_ is set, the tab, show and closed handlers do not report back to the host.
 */
#include "ui/library/LibraryPopover.h"

#include "platform/gtk/FrameUploadMemory.h"
#include "ui/library/LibraryPopoverParts.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/model/ToolbarModel.h"
#include "ui/omnibox/PlainTooltip.h"

// The popover's shell: its button, the tabs and search, the header's actions, opening and closing,
// and the one list both tabs fill (LibraryPopoverBookmarks.cpp, LibraryPopoverHistory.cpp).
namespace ostrel::ui {

using namespace library;
using namespace popoverparts;

GtkWidget* popoverparts::flatIcon(const char* icon, const char* tip, std::function<void()> f) {
    GtkWidget* b = button(icon, "", std::move(f), tip);
    gtk_widget_add_css_class(b, "flat");
    return b;
}

// Keeps the text widget in r->text, so the row can later be filled for another item without being
// built again. The text expands, taking the width that the lead widget leaves.
GtkWidget* popoverparts::rowWithText(LibraryPopover::Row* r, GtkWidget* lead, int vertical) {
    GtkWidget* row = hbox(10);
    padded(row, 14, vertical);
    gtk_box_append(GTK_BOX(row), lead);
    r->text = rowText();
    gtk_widget_set_hexpand(r->text, TRUE);
    gtk_box_append(GTK_BOX(row), r->text);
    return row;
}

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
    gtk_box_append(GTK_BOX(root), buildHeader());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    bars_ = vbox(0);
    gtk_box_append(GTK_BOX(root), bars_);
    subheader_ = vbox(0);
    gtk_box_append(GTK_BOX(root), subheader_);
    gtk_box_append(GTK_BOX(root), buildList());
    // The handlers and observers are connected once all the widgets exist, because they lead to
    // refresh(), which touches the tabs, search field, chips, bars and list.
    connectPopover();
    watchLibrary();
}

GtkWidget* LibraryPopover::buildTabs() {
    GtkWidget* segmented = hbox(0);
    gtk_widget_add_css_class(segmented, "linked");
    gtk_widget_set_size_request(segmented, 210, -1);
    bookmarksTab_ = gtk_toggle_button_new_with_label("");
    historyTab_ = gtk_toggle_button_new_with_label("");
    // In one group the two toggles act like radio buttons: turning one on turns the other off.
    gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(historyTab_), GTK_TOGGLE_BUTTON(bookmarksTab_));
    for (GtkWidget* t : {bookmarksTab_, historyTab_}) {
        gtk_widget_set_hexpand(t, TRUE);
        gtk_box_append(GTK_BOX(segmented), t);
    }
    // Changing tab emits "toggled" on both buttons, so each handler acts just when its own button
    // is now on. Going from bookmarks to history reports 1 and never 0. The syncing_ test leaves
    // out the changes refresh() makes itself.
    g_signal_connect_swapped(bookmarksTab_, "toggled", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (self->syncing_) return;
                                 if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->bookmarksTab_)))
                                     self->host_.setLibrarySelectedTab(0);
                             }),
                             this);
    g_signal_connect_swapped(historyTab_, "toggled", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (self->syncing_) return;
                                 if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->historyTab_)))
                                     self->host_.setLibrarySelectedTab(1);
                             }),
                             this);
    return segmented;
}

// The tabs and the actions, the search field and the folder chips.
GtkWidget* LibraryPopover::buildHeader() {
    GtkWidget* header = vbox(9);
    gtk_widget_set_margin_start(header, 14);
    gtk_widget_set_margin_end(header, 14);
    gtk_widget_set_margin_top(header, 12);
    gtk_widget_set_margin_bottom(header, 10);
    GtkWidget* tabs = hbox(8);
    gtk_box_append(GTK_BOX(tabs), buildTabs());
    gtk_box_append(GTK_BOX(tabs), spacer());
    // The box has to exist before buildHeaderActions, which appends its buttons to it.
    headerActions_ = hbox(6);
    buildHeaderActions();
    gtk_box_append(GTK_BOX(tabs), headerActions_);
    gtk_box_append(GTK_BOX(header), tabs);
    search_ = gtk_search_entry_new();
    g_signal_connect_swapped(search_, "search-changed", G_CALLBACK(+[](LibraryPopover* self) {
                                 // A search changes which rows are listed and nothing in the
                                 // header, so the list alone is rebuilt and the field being typed
                                 // in is left alone.
                                 self->state_.search = entryText(self->search_);
                                 self->rebuildList();
                             }),
                             this);
    // The search field takes Escape for itself; here Escape closes the popover, as it does from
    // anywhere else in it.
    g_signal_connect_swapped(search_, "stop-search", G_CALLBACK(+[](LibraryPopover* self) { self->close(); }), this);
    gtk_box_append(GTK_BOX(header), search_);
    chipsScroll_ = gtk_scrolled_window_new();
    // The external policy lets the chips be wider than the popover without a scrollbar and without
    // widening it. With no vertical scrolling, the strip is as tall as its chips.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(chipsScroll_), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    chips_ = hbox(6);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(chipsScroll_), chips_);
    gtk_box_append(GTK_BOX(header), chipsScroll_);
    return header;
}

GtkWidget* LibraryPopover::buildList() {
    listStack_ = gtk_stack_new();
    gtk_widget_set_vexpand(listStack_, TRUE);
    // A kind per item kind, and one more for the bookmark being edited.
    rows_ = std::make_unique<RecycledList>(
        [this](size_t i) {
            // rebuildList empties and refills items_ before rows_ learns the new count, so an
            // index from the old count can lie past the end here.
            if (i >= items_.size()) return 0;
            const Item& item = items_[i];
            if (item.kind == Item::Kind::bookmark && state_.editingID == item.bookmark.id) return kEditorKind;
            return static_cast<int>(item.kind);
        },
        [this](int) { return makeRow(); }, [this](GtkWidget* row, size_t i) { bindRow(row, i); });
    // The two pages are named because rebuildList switches between them by name.
    gtk_stack_add_named(GTK_STACK(listStack_), rows_->scroller(), "list");
    emptyBox_ = vbox(0);
    gtk_stack_add_named(GTK_STACK(listStack_), emptyBox_, "empty");
    return listStack_;
}

void LibraryPopover::connectPopover() {
    // A fresh view each opening, made before the popover is placed, so that it is placed once at
    // the size it shows at.
    g_signal_connect_swapped(popover_, "show", G_CALLBACK(+[](LibraryPopover* self) {
                                 // syncPopover resets the view itself before it opens the popover
                                 // and sets freshView_ to say so. If the popover is shown in any
                                 // other way, the reset happens here.
                                 if (!self->freshView_) self->resetView();
                                 if (!self->syncing_) self->host_.setShowingLibraryManager(true);
                             }),
                             this);
    // It opens ready for typing a search. Taking the focus as it maps, before the toolkit would
    // give it to the first tab button, moves the focus once instead of twice.
    g_signal_connect_swapped(popover_, "map",
                             G_CALLBACK(+[](LibraryPopover* self) { gtk_widget_grab_focus(self->search_); }), this);
    // Escape or a click outside closes the popover without the host knowing, so the host is told
    // here. When syncPopover closes it, the host's flag is already false and syncing_ keeps this
    // quiet.
    g_signal_connect_swapped(popover_, "closed", G_CALLBACK(+[](LibraryPopover* self) {
                                 if (!self->syncing_) self->host_.setShowingLibraryManager(false);
                             }),
                             this);
    // syncPopover gives up while the button is not on screen, so a request to open made before
    // then is carried out when the button maps.
    g_signal_connect_swapped(button_, "map", G_CALLBACK(+[](LibraryPopover* self) { self->syncPopover(); }), this);
}

void LibraryPopover::watchLibrary() {
    connections_.emplace_back(host_.isShowingLibraryManager().observe([this](bool) { syncPopover(); }));
    connections_.emplace_back(host_.librarySelectedTab().observe([this](int) {
        // Changing tab drops whatever was half done: the clear confirmation, an open editor, the
        // add form and the naming of a folder. The search text and the folder filter are left as
        // they are.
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
    // The observers go first, so that a change in the lists can no longer queue a refresh. The
    // idle sources are removed next, because they would call into this object after it is gone.
    connections_.clear();
    if (refreshSource_) g_source_remove(refreshSource_);
    if (prepareSource_) g_source_remove(prepareSource_);
    // Disconnected before the popover is dropped, so that its closing does not run handlers on an
    // object being destroyed.
    g_signal_handlers_disconnect_by_data(popover_, this);
    g_signal_handlers_disconnect_by_data(button_, this);
    dropPopover(button_);
    rows_.reset();
}

void LibraryPopover::syncPopover() {
    const bool want = host_.isShowingLibraryManager().get();
    if (want && !gtk_widget_get_mapped(button_)) return;  // opened once the button is on screen
    const bool shown = gtk_widget_get_visible(popover_);
    // Ends the round trip: when the popover's own signals have changed the host's flag, the
    // observer comes back here, finds both sides equal and does nothing.
    if (want == shown) return;
    // Set around both the opening and the closing, since "show" and "closed" are emitted during
    // these calls and would otherwise report to the host what it has just asked for.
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
    // The earlier value is put back, not false: syncPopover calls this with syncing_ already set
    // and needs it to stay set through the popup that follows.
    const bool was = syncing_;
    syncing_ = true;
    gtk_editable_set_text(GTK_EDITABLE(search_), "");
    syncing_ = was;
    refresh();
}

void LibraryPopover::prepare() {
    // Shown already, or its button not on screen yet: an opening does it all itself.
    auto ready = [this] { return !gtk_widget_get_visible(popover_) && gtk_widget_get_realized(button_); };
    // Does the costly parts of a first opening ahead of time. The order matters: the rows are
    // filled, then realized, then laid out, then rendered, each step working on what the one
    // before it made. Each asks ready() again, because the popover may have been opened since the
    // work was queued.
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
                   // The minimum width comes first, then the minimum height for that width, since
                   // wrapped text needs more lines when it is narrower. The size request set in
                   // the constructor makes this at least 430 by 520.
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

// Changes the host's flag and nothing else; the observer then runs syncPopover, which takes the
// popover down.
void LibraryPopover::close() { host_.setShowingLibraryManager(false); }

void LibraryPopover::setSearchText(const std::string& text) {
    // Setting the entry's text emits "search-changed" as typing does, after the entry's short
    // delay, and that handler updates state_.search and the list.
    gtk_editable_set_text(GTK_EDITABLE(search_), text.c_str());
}

void LibraryPopover::scheduleRefresh() {
    // Many changes in a row make one refresh: if an import reports 100 bookmarks one by one, the
    // first queues the idle call and the other 99 find it pending. A hidden popover needs none, as
    // opening it refreshes everything.
    if (refreshSource_ || !gtk_widget_get_visible(popover_)) return;
    refreshSource_ = g_idle_add_once(
        [](gpointer self) {
            auto* p = static_cast<LibraryPopover*>(self);
            // Cleared before refreshing, so that a change made meanwhile can queue another call.
            // The source also ends after this run, and the destructor must not remove an id that
            // is no longer valid.
            p->refreshSource_ = 0;
            p->refresh();
        },
        this);
}

void LibraryPopover::refresh() {
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    const bool was = syncing_;
    // Activating a tab below emits "toggled"; without this the handlers would write the tab back
    // to the host as if it had been clicked.
    syncing_ = true;
    // The counts are of the whole lists, not of what the search leaves: with 12 bookmarks and 3
    // matches the tab still says 12.
    gtk_button_set_label(GTK_BUTTON(bookmarksTab_),
                         ("书签 (" + std::to_string(lists_.bookmarks.get().size()) + ")").c_str());
    gtk_button_set_label(GTK_BUTTON(historyTab_),
                         ("历史记录 (" + std::to_string(lists_.history.get().size()) + ")").c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(onBookmarks ? bookmarksTab_ : historyTab_), TRUE);
    syncing_ = was;
    g_object_set(search_, "placeholder-text", onBookmarks ? "搜索书签名称、网址或分组..." : "在浏览历史中搜索...",
                 nullptr);
    gtk_widget_set_visible(chipsScroll_, onBookmarks);
    rebuildHeader();
    rebuildChips();
    rebuildBars();
    rebuildList();
}

void LibraryPopover::buildHeaderActions() {
    // Made once: each tab, and each step of clearing the history, shows its own of them.
    newFolderAction_ = flatIcon("folder-new-symbolic", "新建书签分组", [this] {
        // Naming a folder and adding a bookmark exclude each other, so this closes the add form.
        // The draft name is emptied on each click, so the bar opens blank.
        state_.creatingFolder = !state_.creatingFolder;
        state_.adding = false;
        state_.newFolderName.clear();
        refresh();
    });
    addAction_ = flatIcon("list-add-symbolic", "添加新书签", [this] {
        // A second click closes the form. Opening it hands over the folder the list is filtered
        // by, if there is one.
        if (state_.adding) {
            state_.adding = false;
            refresh();
        } else {
            openInlineAdd(state_.filter.folderIDIfAny());
        }
    });
    managerAction_ = button(
        "sidebar-show-symbolic", "管理", [this] { host_.openBookmarkManager(state_.filter.folderIDIfAny()); },
        "打开完整书签管理器 (支持批量管理、排序与导入导出)");
    gtk_widget_add_css_class(managerAction_, "flat");
    clearAction_ = button(
        nullptr, "清除",
        [this] {
            // Clearing takes two clicks. This first one deletes nothing and just swaps the
            // buttons, so rebuilding the header is enough.
            state_.clearConfirm = true;
            rebuildHeader();
        },
        "清空浏览历史");
    confirmClearAction_ = button(nullptr, "确定清空", [this] {
        lists_.clearHistory();
        // Reset along with the clearing: an empty history hides both buttons anyway, but if this
        // stayed set, the next page visited would bring the header back already asking for
        // confirmation.
        state_.clearConfirm = false;
        refresh();
    });
    gtk_widget_add_css_class(confirmClearAction_, "destructive-action");
    cancelClearAction_ = button(nullptr, "取消", [this] {
        state_.clearConfirm = false;
        rebuildHeader();
    });
    gtk_widget_add_css_class(cancelClearAction_, "flat");
    for (GtkWidget* w :
         {newFolderAction_, addAction_, managerAction_, clearAction_, confirmClearAction_, cancelClearAction_})
        gtk_box_append(GTK_BOX(headerActions_), w);
}

void LibraryPopover::rebuildHeader() {
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    // With an empty history there is nothing to clear, so on that tab none of the six buttons
    // shows. With 5 entries the clear button shows, and after a click on it the confirm and cancel
    // buttons take its place.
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
    // Limits the label's natural width to about 30 characters, so a long subtitle wraps into
    // centred lines instead of asking for one wide line.
    gtk_label_set_max_width_chars(GTK_LABEL(s), 30);
    gtk_label_set_justify(GTK_LABEL(s), GTK_JUSTIFY_CENTER);
    for (GtkWidget* w : {image, t, s}) gtk_box_append(GTK_BOX(box), w);
    return box;
}

// Opening an address here or in a new tab; both close the popover.
std::vector<MenuItem> LibraryPopover::openItems(const std::string& url) {
    // Each action captures its own copy of the address, because it runs when the menu item is
    // chosen, long after the string passed in may be gone.
    return {
        {"在当前标签页打开",
         [this, url] {
             host_.openInActiveTab(url);
             close();
         }},
        {"在新标签页中打开",
         [this, url] {
             host_.openInNewTab(url);
             close();
         }},
        {"", {}},
    };
}

namespace {

using PopoverRow = LibraryPopover::Row;

PopoverRow* popoverRow(GtkWidget* w) {
    // The record hangs on the row's outer box under this name, put there by makeRow. A widget
    // without it gives null, which the callers check for.
    return static_cast<PopoverRow*>(g_object_get_data(G_OBJECT(w), "ostrel-popover-row"));
}

GtkWidget* insetDivider() {
    GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_start(sep, 42);
    gtk_widget_set_margin_end(sep, 14);
    return sep;
}

std::string itemKey(const auto& item) {
    using K = std::remove_cvref_t<decltype(item.kind)>;
    // The prefix keeps apart rows that stand for the same folder: a folder with id a can give
    // folder:a, empty-folder:a and end:a. A history entry and a bookmark with equal ids differ in
    // the same way.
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
    // The separator character keeps neighbouring fields from running together. Any change in the
    // folder, count or collapsed state gives a different key: going from 4 to 5 bookmarks is
    // enough to have the row built again.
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
    // Searches the rows now bound to an item, so the result is null for an item that is listed but
    // scrolled out of reach, even though listedKeys names it.
    for (auto& [w, index] : rows_->boundRows()) {
        (void)index;
        if (auto* r = popoverRow(w); r && r->key == key) return w;
    }
    return nullptr;
}

GtkWidget* LibraryPopover::makeRow() {
    GtkWidget* outer = vbox(0);
    // The box owns its record: the destroy function deletes it along with the widget. The box
    // starts empty, and bindRow puts the content in once it knows the item.
    auto* r = new PopoverRow{};
    r->outer = outer;
    g_object_set_data_full(G_OBJECT(outer), "ostrel-popover-row", r,
                           [](gpointer p) { delete static_cast<PopoverRow*>(p); });
    return outer;
}

// The widgets of a row for the item, made anew.
void LibraryPopover::buildRow(Row* r, const Item& item, bool editing) {
    using K = Item::Kind;
    GtkWidget* content = nullptr;
    switch (item.kind) {
        case K::folderHeader: content = folderHeader(r); break;
        case K::emptyFolder: content = emptyFolderRow(item.folder.id); break;
        case K::sectionEnd: content = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL); break;
        case K::ungroupedHeader: content = ungroupedHeader(item.count); break;
        case K::bookmark:
            // Notes which edit this form was made for, so that bindRow can tell it from a later
            // edit of the same bookmark.
            if (editing) r->editing = editing_;
            content = editing ? editor(item.bookmark) : bookmarkRow(r);
            break;
        case K::history: content = historyRow(r); break;
    }
    gtk_box_append(GTK_BOX(r->outer), content);
}

// Points a row at an item in three steps: work out its kind, decide whether the widgets in it can
// stay, then fill them. A row that showed one bookmark and now gets another keeps its widgets and
// has them refilled; one that goes from a bookmark to a history entry is emptied and built again.
void LibraryPopover::bindRow(GtkWidget* outer, size_t index) {
    PopoverRow* r = popoverRow(outer);
    if (!r || index >= items_.size()) return;
    const Item& item = items_[index];
    using K = Item::Kind;
    std::string key = itemKey(item);
    // Compared before the key is overwritten on the next line; afterwards the two would no longer
    // tell whether the row changed its item.
    const bool sameItem = r->key == key;
    r->key = std::move(key);
    const bool editing = item.kind == K::bookmark && state_.editingID == item.bookmark.id;
    // The editor is a kind of its own: a fresh row (kind -1) never passes for one.
    const int kind = editing ? kEditorKind : static_cast<int>(item.kind);
    // These two kinds are filled on every binding and are the ones that get a divider.
    const bool filled = item.kind == K::bookmark || item.kind == K::history;
    // Made once and filled for each folder, or the same for every section.
    const bool refilled = item.kind == K::folderHeader || item.kind == K::sectionEnd;
    // A header or placeholder showing just what it showed is left as it is.
    const std::string shown = filled || refilled ? std::string() : contentKey(item);
    // An editor is kept only for its own bookmark: it holds that bookmark's fields and the focus.
    const bool reusable = kind == r->kind && (editing ? sameItem && r->editing == editing_
                                                      : filled || refilled || showsAlready(outer, shown));
    if (!reusable) {
        clearBox(outer);
        r->kind = kind;
        // clearBox has just taken these widgets out, so the pointers must not outlive them.
        // buildRow sets again those the new kind has, and the others stay null, as the divider
        // test at the end relies on.
        r->tile = r->text = r->divider = r->expander = r->openAll = nullptr;
        r->collapsed.reset();
        buildRow(r, item, editing);
        if (filled) {
            r->divider = insetDivider();
            gtk_box_append(GTK_BOX(outer), r->divider);
        } else if (!refilled) {
            // The comparison above is skipped when the kind differs, so the new key is handed over
            // here as well; the answer is not needed.
            showsAlready(outer, shown);
        }
    }
    if (item.kind == K::folderHeader) fillFolderHeader(r, item);
    // Runs for new and kept rows alike, so a reused row does not go on showing the item it had
    // before.
    if (item.kind == K::bookmark) fillBookmarkRow(r, item, editing);
    else if (item.kind == K::history) fillHistoryRow(r, item);
    // Kept in place under a list's last row too, so every row of a kind has one height.
    if (r->divider) gtk_widget_set_opacity(r->divider, item.divider ? 1 : 0);
}

void LibraryPopover::rebuildList() {
    // Everything fillList may add to is emptied first, or the rows and notes of the previous
    // filling would stay beside the new ones.
    items_.clear();
    clearBox(subheader_);
    clearBox(emptyBox_);
    fillList();
    // Decided after filling, so a search that matches nothing turns to the empty page just as an
    // empty library does.
    gtk_stack_set_visible_child_name(GTK_STACK(listStack_), items_.empty() ? "empty" : "list");
    // Only the rows on screen are built; the list view makes and reuses them as it scrolls.
    rows_->setCount(items_.size());
}

void LibraryPopover::fillList() {
    // The numbers are those the tab handlers send to the host: 1 for the history, 0 for the
    // bookmarks.
    if (host_.librarySelectedTab().get() == 1) fillHistory();
    else fillBookmarks();
}

}  // namespace ostrel::ui
