/*
 * Fills the bookmark list from shown_, the snapshot of entries that passed the view, search and
 * sort. makeRow builds an empty row with its handlers once, and bindRow later pours a bookmark
 * into it, so one row serves many bookmarks as the list scrolls. The link between the two is a
 * record attached to the row's widget, which the handlers read when they run. Selection and the
 * edit draft live in state_ under bookmark ids, not in the rows, so they outlast reuse. Changes to
 * a bookmark go through lists_, and the window's observers bring the result back as a redraw.
 */
#include <algorithm>

#include "ui/library/BookmarkManagerWindow.h"
#include "ui/library/LibraryForms.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/ThemeIcons.h"

// The manager's list: a reusable row per bookmark on screen, its menus, its selection in batch
// mode, and the edit form that takes a row's place.
namespace ostrel::ui {

using namespace library;
namespace lv = libraryview;

// Makes a stack of two pages, "list" and "empty"; rebuildList picks the page and fills in the
// empty page's icon and texts, which start blank here. The row kind is worked out from the index
// on demand: 1 for the entry whose id is in editingID, 0 for the others and for an index past the
// end of shown_.
GtkWidget* BookmarkManagerWindow::buildListArea() {
    listStack_ = gtk_stack_new();
    gtk_widget_set_vexpand(listStack_, TRUE);
    // Two kinds of row: a bookmark, and the one being edited (its card is taller).
    rows_ = std::make_unique<RecycledList>(
        [this](size_t i) { return i < shown_.size() && state_.editingID == shown_[i].id ? 1 : 0; },
        [this](int) { return makeRow(); }, [this](GtkWidget* row, size_t i) { bindRow(row, i); });
    gtk_stack_add_named(GTK_STACK(listStack_), rows_->scroller(), "list");
    GtkWidget* empty = vbox(12);
    gtk_widget_set_valign(empty, GTK_ALIGN_CENTER);
    emptyIcon_ = themeIconImage("edit-find-symbolic", 36);
    emptyTitle_ = gtk_label_new("");
    gtk_widget_add_css_class(emptyTitle_, "heading");
    emptyHint_ = gtk_label_new("");
    gtk_widget_add_css_class(emptyHint_, "library-secondary");
    // The folder is looked up at the click, since this button is built once while the view
    // changes. In a view that is not a folder the form opens with no folder chosen.
    emptyButton_ = button("list-add-symbolic", "添加第一条书签", [this] {
        auto f = activeFolder();
        openAddForm(f ? std::optional<std::string>(f->id) : std::nullopt);
    });
    gtk_widget_set_halign(emptyButton_, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(emptyButton_, "suggested-action");
    for (GtkWidget* w : {emptyIcon_, emptyTitle_, emptyHint_, emptyButton_}) gtk_box_append(GTK_BOX(empty), w);
    gtk_stack_add_named(GTK_STACK(listStack_), empty, "empty");
    return listStack_;
}

// Expects shown_ to be current; fillList sets it just before calling. beginEditing and the form's
// cancel come here with an unchanged count and rely on setCount to bind the visible rows again.
void BookmarkManagerWindow::rebuildList() {
    if (shown_.empty()) {
        // An empty result has two causes with different advice. With "abc" in the search the page
        // says nothing matched and hides the add button; with no search it says the group is empty
        // and offers the button.
        const bool searching = !state_.search.empty();
        setThemeIcon(GTK_IMAGE(emptyIcon_), searching ? "edit-find-symbolic" : "user-bookmarks-symbolic", 36);
        gtk_label_set_text(GTK_LABEL(emptyTitle_), searching ? "未找到匹配的书签" : "此分组下暂无书签");
        gtk_label_set_text(GTK_LABEL(emptyHint_), searching ? "请尝试更换搜索关键词或切换到「所有书签」"
                                                            : "点击右上角「新建书签」或将其他书签移动到此分组");
        gtk_widget_set_visible(emptyButton_, !searching);
        gtk_stack_set_visible_child_name(GTK_STACK(listStack_), "empty");
        // The list is emptied as well as hidden, so no row stays bound to an index that shown_ no
        // longer has.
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
    // A copy, not a reference into shown_, because fillList replaces that vector while the row's
    // handlers still need the entry.
    BookmarkEntry bookmark;
    size_t index = 0;
    // True while code sets the check button. The toggled handler tests it to tell a user's click
    // from such an update.
    bool binding = false;
    // Plain pointers to widgets under the row's outer box, set by makeRow, textColumn and
    // dressBadge. The widget tree owns them, and this record is freed with the outer box.
    GtkWidget *row, *check, *tile, *title, *star, *url, *badge, *badgeIcon, *badgeText, *cardSlot, *divider;
    std::optional<bool> badgeInFolder;  // what the badge's symbol and colours show now
};

// Gives null for a widget without a record. The key must be the same string that makeRow stores
// under.
ManagerRow* managerRow(GtkWidget* w) {
    return static_cast<ManagerRow*>(g_object_get_data(G_OBJECT(w), "ostrel-manager-row"));
}

// The title with its pin star over the address.
GtkWidget* textColumn(ManagerRow* r) {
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
    return text;
}

// The folder badge's look: a pill with the folder's symbol and name.
void dressBadge(ManagerRow* r) {
    gtk_widget_set_tooltip_text(r->badge, "点击将此书签移动到其他分组");
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(r->badge), FALSE);
    GtkWidget* badgeLabel = hbox(4);
    gtk_widget_add_css_class(badgeLabel, "library-folder-badge");
    r->badgeIcon = gtk_image_new();
    r->badgeText = label("");
    gtk_box_append(GTK_BOX(badgeLabel), r->badgeIcon);
    gtk_box_append(GTK_BOX(badgeLabel), r->badgeText);
    gtk_menu_button_set_child(GTK_MENU_BUTTON(r->badge), badgeLabel);
}

}  // namespace

// Searches the rows bound at present, comparing the id in each record. Null means the list is not
// built yet or the bookmark is on no bound row; callers then need no widget update, as bindRow
// reads state_ when the row comes up.
GtkWidget* BookmarkManagerWindow::rowFor(const std::string& bookmarkID) const {
    if (!rows_) return nullptr;
    for (auto& [w, index] : rows_->boundRows()) {
        (void)index;
        if (auto* r = managerRow(w); r && r->bookmark.id == bookmarkID) return w;
    }
    return nullptr;
}

GtkWidget* BookmarkManagerWindow::makeRow() {
    // The value initialisation sets the widget pointers to null until they are filled below.
    auto* r = new ManagerRow{};
    r->owner = this;
    GtkWidget* outer = vbox(0);
    // Ties the record's life to the outer box: GLib calls the deleter when the box is finalized.
    // The handlers below capture the bare pointer, so the record must not be freed earlier.
    g_object_set_data_full(G_OBJECT(outer), "ostrel-manager-row", r,
                           [](gpointer p) { delete static_cast<ManagerRow*>(p); });
    r->row = hbox(12);
    gtk_widget_add_css_class(r->row, "library-row");
    r->check = gtk_check_button_new();
    // Reads the bookmark id at the time of the click, so a reused row acts on the entry it shows
    // now.
    g_signal_connect_data(r->check, "toggled", G_CALLBACK(+[](GtkCheckButton*, gpointer d) {
                              auto* r = static_cast<ManagerRow*>(d);
                              if (!r->binding) r->owner->toggleSelection(r->bookmark.id);
                          }),
                          r, nullptr, G_CONNECT_DEFAULT);
    gtk_box_append(GTK_BOX(r->row), r->check);
    // Starts from a blank entry; bindRow gives the tile its real content through setLetterTile.
    r->tile = letterTile(BookmarkEntry{}, 22);
    gtk_box_append(GTK_BOX(r->row), r->tile);
    GtkWidget* text = textColumn(r);
    gtk_box_append(GTK_BOX(r->row), text);
    r->badge = menuButton(nullptr, "", [this, r] { return badgeMenu(r->bookmark); });
    dressBadge(r);
    gtk_box_append(GTK_BOX(r->row), r->badge);
    GtkWidget* edit = button(
        "document-edit-symbolic", "", [this, r] { beginEditing(r->bookmark); }, "编辑书签名称、网址或所属分组");
    GtkWidget* trash = button(
        "user-trash-symbolic", "", [this, r] { lists_.removeBookmark(r->bookmark.id); }, "删除书签");
    for (GtkWidget* w : {edit, trash}) {
        gtk_widget_add_css_class(w, "flat");
        gtk_box_append(GTK_BOX(r->row), w);
    }
    // The click sits on the text column alone, so the check button, badge and action buttons keep
    // their own clicks. In batch mode it ticks the row instead of opening the page.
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
    // Stays empty except on the row being edited, where bindRow hides the normal row and puts the
    // form here.
    r->cardSlot = vbox(0);
    gtk_box_append(GTK_BOX(outer), r->cardSlot);
    r->divider = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_end(r->divider, 16);
    gtk_box_append(GTK_BOX(outer), r->divider);
    return outer;
}

// The badge's menu: the folders to move the bookmark to, its own ticked; the banner tells the move.
std::vector<MenuItem> BookmarkManagerWindow::badgeMenu(const BookmarkEntry& b) {
    // Taken now and captured, so the banner names the bookmark as it was when the menu was made.
    const std::string display = b.displayTitle();
    std::vector<MenuItem> items{{"未分组 (主页根目录)" + std::string(!b.folderID ? " ✓" : ""),
                                 [this, b, display] {
                                     lists_.moveBookmark(b.id, std::nullopt);
                                     showBanner("已将「" + display + "」移至未分组");
                                 }},
                                {"", {}}};
    for (const auto& f : lists_.bookmarkFolders.get()) {
        // Copies, because f refers into the published folder list, which may be replaced before
        // the entry is chosen.
        const std::string fid = f.id, name = f.name;
        items.push_back({"📁 " + f.name + (b.folderID == f.id ? " ✓" : ""), [this, b, display, fid, name] {
                             lists_.moveBookmark(b.id, fid);
                             showBanner("已将「" + display + "」移动到「" + name + "」");
                         }});
    }
    return items;
}

// Every property set here must be set for both outcomes, since the row may still carry the last
// bookmark's look. Leaving out the removal of "selected", for example, would show a reused row as
// ticked.
void BookmarkManagerWindow::bindRow(GtkWidget* outer, size_t index) {
    ManagerRow* r = managerRow(outer);
    if (!r || index >= shown_.size()) return;
    const BookmarkEntry& b = shown_[index];
    r->bookmark = b;
    r->index = index;
    // A reused row may still hold an edit form, so the slot is emptied before deciding whether
    // this entry needs one.
    clearBox(r->cardSlot);
    const bool editing = state_.editingID == b.id;
    gtk_widget_set_visible(r->row, !editing);
    if (editing) gtk_box_append(GTK_BOX(r->cardSlot), editCard(b));
    const bool selected = state_.selected.count(b.id) > 0;
    // GTK emits "toggled" for a change made by code too. Say the row showed ticked A and now gets
    // unticked B: setting the button to off would run the handler with B's id and select B. The
    // flag stops that.
    r->binding = true;
    gtk_widget_set_visible(r->check, state_.batch);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(r->check), selected);
    r->binding = false;
    if (selected) gtk_widget_add_css_class(r->row, "selected");
    else gtk_widget_remove_css_class(r->row, "selected");
    setLetterTile(r->tile, b);
    gtk_label_set_text(GTK_LABEL(r->title), b.displayTitle().c_str());
    // The pin counts for a bookmark outside folders only; rowMenu offers the pin entry under the
    // same condition.
    gtk_widget_set_visible(r->star, !b.folderID && b.isPinnedToStartPage);
    gtk_label_set_text(GTK_LABEL(r->url), b.url.c_str());
    // A folder id counts, also one whose folder is gone ("未分组" then, with the folder's symbol).
    // Only what changed is set again: a new text or icon asks the window for a new layout.
    if (std::string name = lists_.folderName(b.folderID); !showsAlready(r->badgeText, name))
        gtk_label_set_text(GTK_LABEL(r->badgeText), name.c_str());
    // badgeInFolder is empty on a new row, and an empty optional differs from both true and false,
    // so the first binding sets the icon and class whichever case applies.
    if (const bool inFolder = b.folderID.has_value(); r->badgeInFolder != inFolder) {
        r->badgeInFolder = inFolder;
        gtk_image_set_from_icon_name(GTK_IMAGE(r->badgeIcon),
                                     inFolder ? "folder-symbolic" : "view-list-bullet-symbolic");
        GtkWidget* badgeLabel = gtk_widget_get_parent(r->badgeIcon);
        gtk_widget_remove_css_class(badgeLabel, inFolder ? "no-folder" : "in-folder");
        gtk_widget_add_css_class(badgeLabel, inFolder ? "in-folder" : "no-folder");
    }
    // Kept in place on the last row too, so every row of a kind has one height.
    gtk_widget_set_opacity(r->divider, index + 1 < shown_.size() ? 1 : 0);
    // The separator starts further right in batch mode, when the check button takes up room at the
    // left.
    gtk_widget_set_margin_start(r->divider, state_.batch ? 72 : 48);
}

// A selection change touches only the rows on screen and the batch bar.
void BookmarkManagerWindow::toggleSelection(const std::string& id) {
    // erase returns 0 when the id was absent, and the id is then added. A first call for an id
    // selects it, a second one drops it.
    if (!state_.selected.erase(id)) state_.selected.insert(id);
    const bool selected = state_.selected.count(id) > 0;
    if (GtkWidget* w = rowFor(id)) {
        ManagerRow* r = managerRow(w);
        // A click on the text arrives here with the check button still in its old state. Without
        // the flag, setting it would emit "toggled", call this method again and undo the change.
        r->binding = true;
        gtk_check_button_set_active(GTK_CHECK_BUTTON(r->check), selected);
        r->binding = false;
        if (selected) gtk_widget_add_css_class(r->row, "selected");
        else gtk_widget_remove_css_class(r->row, "selected");
    }
    updateBatchBar();
}

// One editingID means one form at a time; starting on another bookmark replaces the draft. Both
// fields must be set before rebuildList, because the row kind and bindRow read them. b may be the
// row's own record, which rebinding overwrites, so it is not read after that.
void BookmarkManagerWindow::beginEditing(const BookmarkEntry& b) {
    state_.editingID = b.id;
    state_.edit = BookmarkEdit::of(b);
    rebuildList();
}

// The actions capture the bookmark by value, so an entry still acts on the one the menu was made
// for if the row is reused in the meantime. Blank titles separate the groups.
std::vector<MenuItem> BookmarkManagerWindow::rowMenu(const BookmarkEntry& b) {
    std::vector<MenuItem> items{
        {"在当前标签页打开",
         [this, b] {
             host_.openInActiveTab(b.url);
             host_.setShowingBookmarkManager(false);
         }},
        {"在新标签页中打开",
         [this, b] {
             host_.openInNewTab(b.url);
             host_.setShowingBookmarkManager(false);
         }},
        {"", {}},
        {"未分组 (主页根目录)", [this, b] { lists_.moveBookmark(b.id, std::nullopt); }},
    };
    for (const auto& f : lists_.bookmarkFolders.get()) {
        // The action needs its own copy of the id, as the loop variable refers into the folder
        // list.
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
    // Copied for the callbacks: b refers into shown_, which the next fillList replaces.
    const std::string id = b.id;
    return bookmarkEditForm(state_.edit, lists_.bookmarkFolders.get(), BookmarkEditLook::manager(),
                            {.save =
                                 [this, id] {
                                     // Cleared before refresh, so bindRow draws the normal row
                                     // again. A full refresh is used because a new folder or pin
                                     // also changes the sidebar's counts.
                                     state_.editingID.reset();
                                     lists_.updateBookmark(id, state_.edit.title, state_.edit.url, state_.edit.folderID,
                                                           state_.edit.pinned());
                                     showBanner("已保存书签修改");
                                     refresh();
                                 },
                             .cancel =
                                 [this] {
                                     // Nothing was stored, so redrawing the rows is enough; the
                                     // draft left in state_.edit is overwritten by the next
                                     // beginEditing.
                                     state_.editingID.reset();
                                     rebuildList();
                                 },
                             .remove =
                                 [this, id] {
                                     // No redraw is called for here; it comes from the observer of
                                     // lists_.bookmarks set up in open().
                                     state_.editingID.reset();
                                     lists_.removeBookmark(id);
                                 }});
}

}  // namespace ostrel::ui
