/*
 * Turns the view state and the library's lists into widgets and list items, and clicks back into
 * changes of either. Clicks that change only state_ end in refresh() or rebuildList(), which draw
 * from it again; changes to bookmarks and folders go through lists_ or host_. The list is made in
 * two stages: fillBookmarks() describes the rows as Items in items_, and the row functions later
 * put one Item into reusable widgets. Callbacks on reused rows read the Row's folder or bookmark
 * when they run, while menus and dialogs hold copies, so a row refilled meanwhile does not change
 * what they act on.
 */
#include "core/library/LibraryText.h"
#include "ui/library/LibraryForms.h"
#include "ui/library/LibraryPopover.h"
#include "ui/library/LibraryPopoverParts.h"
#include "ui/library/LibraryWidgets.h"

// The popover's bookmarks tab: the folder chips, the bars that add a bookmark or name a folder, and
// the list by folder with each row's actions and editor.
namespace ostrel::ui {

using namespace library;
using namespace popoverparts;
namespace lv = libraryview;
using Kind = BookmarkSidebarFilter::Kind;

// A folder's menu, on its chip (which shows the folder first when adding to it) or its section.
std::vector<MenuItem> LibraryPopover::folderMenu(const BookmarkFolder& f, bool onChip) {
    // The count is fixed when the menu is built and serves both the label and the enabled state:
    // an empty folder shows (0) and its entry cannot be chosen.
    const size_t n = lists_.bookmarksInFolder(f.id).size();
    return {
        {"在此分组添加书签...",
         [this, f, onChip] {
             // No refresh is needed here: openInlineAdd() ends with one, which draws the new
             // filter and the add form together. From a section the filter stays, as the folder is
             // already in view.
             if (onChip) state_.filter = BookmarkSidebarFilter::folder(f.id);
             openInlineAdd(f.id);
         }},
        {"在新标签页中打开全部 (" + std::to_string(n) + ")",
         [this, f] {
             host_.openAllBookmarks(f.id);
             close();
         },
         n > 0},
        {"", {}},
        {"重命名分组...", [this, f] { beginRenaming(f); }},
        {onChip ? "在书签管理器中查看..." : "在书签管理器中打开...", [this, f] { host_.openBookmarkManager(f.id); }},
        {"", {}},
        {"删除分组（保留书签至未分组）", [this, f] { deleteFolder(f, false); }},
        {"删除分组及组内所有书签", [this, f] { deleteFolder(f, true); }},
    };
}

// Keeping the bookmarks applies at once; deleting them too waits for an answer. The lambda owns a
// copy of the id, so it does not depend on f still existing when that answer comes.
void LibraryPopover::deleteFolder(const BookmarkFolder& f, bool withBookmarks) {
    const std::string id = f.id;
    auto apply = [this, id, withBookmarks] {
        // The filter lets go of the folder before the removal, or the tab would keep filtering by
        // a folder that is gone. A filter on something else is left alone.
        if (state_.filter == BookmarkSidebarFilter::folder(id)) state_.filter = BookmarkSidebarFilter::all();
        host_.removeBookmarkFolder(id, withBookmarks);
    };
    if (!withBookmarks) {
        apply();
        return;
    }
    // Deleting the bookmarks too reaches every synced machine: ask first.
    const size_t n = lists_.bookmarksInFolder(id).size();
    // Only choice 0, the first button listed, deletes. Every other answer leaves the folder and
    // its bookmarks as they are.
    ask(window_, "删除书签分组「" + f.name + "」及组内 " + std::to_string(n) + " 条书签？",
        "删除会同步到你登录的所有设备。", {{"删除分组及组内所有书签", true}, {"取消", false}}, [apply](int choice) {
            if (choice == 0) apply();
        });
}

// Sums up what the chips show in a key and rebuilds them only when it differs from the last one.
// Moving a bookmark from one folder to another leaves the total alone but changes two folder
// counts, so the key differs and the chips are made again.
void LibraryPopover::rebuildChips() {
    const bool onBookmarks = host_.librarySelectedTab().get() == 0;
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    // Stands for the history tab, which has no chips. It cannot equal a bookmarks key, since those
    // contain separators.
    std::string key = "-";
    if (onBookmarks) {
        // The separators keep neighbouring numbers apart: without them a total of 1 followed by a
        // count of 12 would read the same as 11 followed by 2.
        key = std::to_string(static_cast<int>(state_.filter.kind)) + '\x1e' + state_.filter.folderID + '\x1e' +
              std::to_string(bookmarks.size()) + '\x1e' +
              std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::ungrouped()));
        for (const auto& f : folders)
            key += '\x1e' + folderKey(f) + '\x1f' +
                   std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id)));
    }
    // This has to come before the box is cleared, so that unchanged chips keep their widgets.
    if (showsAlready(chips_, std::move(key))) return;
    clearBox(chips_);
    if (!onBookmarks) return;
    auto chip = [&](const std::string& title, const char* icon, BookmarkSidebarFilter filter) {
        // Each chip holds its own copy of the filter. The filter is part of the key, so choosing
        // another one makes the refresh rebuild the chips and move the highlight.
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
        GtkWidget* c =
            chip(f.name + " (" + std::to_string(lv::countFor(bookmarks, folders, BookmarkSidebarFilter::folder(f.id))) +
                     ")",
                 "folder-symbolic", BookmarkSidebarFilter::folder(f.id));
        // The menu callback outlives this loop and its reference into the folder list, so it gets
        // its own copy.
        const BookmarkFolder folder = f;
        attachContextMenu(c, [this, folder] { return folderMenu(folder, true); });
    }
}

// Opens the add form with the given folder picked, or none for nullopt. The form takes the place
// of the new-folder bar, and whatever was typed into an earlier form is overwritten.
void LibraryPopover::openInlineAdd(const std::optional<std::string>& folderID) {
    state_.creatingFolder = false;
    state_.newFolderID = folderID;
    auto tab = host_.activeTab();
    if (tab && !tab->isHome()) {
        state_.newTitle = tab->displayTitle();
        state_.newURL = tab->url;
    } else {
        // The home page has no address to offer, so the fields start empty and do not keep text
        // from an earlier form.
        state_.newTitle.clear();
        state_.newURL.clear();
    }
    state_.adding = true;
    refresh();
}

// Both fields are set before the refresh because rebuildBars() reads them. There is one id, so
// starting on a second folder replaces the first rename and drops its text.
void LibraryPopover::beginRenaming(const BookmarkFolder& f) {
    state_.renamingFolderID = f.id;
    state_.renameText = f.name;
    refresh();
}

// Under the header: the bar naming a new folder, the one renaming a folder, the add form.
void LibraryPopover::rebuildBars() {
    // The bars are made anew on each call, with no key as the chips have. Half-typed names, titles
    // and addresses survive because the entries' change handlers copy every edit into state_, from
    // which the new entries are filled.
    clearBox(bars_);
    // On the history tab the bars go but their flags stay set here, so an unfinished bar can be
    // drawn again on return.
    if (host_.librarySelectedTab().get() != 0) return;
    auto frame = [&](GtkWidget* content) {
        gtk_widget_add_css_class(content, "library-card");
        gtk_box_append(GTK_BOX(bars_), content);
        gtk_box_append(GTK_BOX(bars_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    };
    if (state_.creatingFolder) frame(newFolderBar());
    // The folder is looked up again by id: if it was deleted during the rename, nothing is found
    // and the bar is simply not drawn.
    if (state_.renamingFolderID)
        if (auto f = lists_.folder(*state_.renamingFolderID)) frame(renameBar(f->id));
    if (state_.adding) frame(addBar());
}

GtkWidget* LibraryPopover::newFolderBar() {
    return folderNameBar({
        .icon = "folder-new-symbolic",
        .placeholder = "输入新分组名称...",
        .text = state_.newFolderName,
        .okTitle = "创建",
        .edited = [this](const std::string& text) { state_.newFolderName = text; },
        .commit =
            [this](const std::string& text) {
                // A name of only spaces leaves the bar open for another try. Spaces around a real
                // name are dropped before the folder is created.
                const std::string name = librarytext::trim(text);
                if (name.empty()) return;
                // The view moves to the new folder only if one was created; otherwise the filter
                // stays. The bar closes in both cases.
                if (auto g = lists_.createBookmarkFolder(name, "folder.fill"))
                    state_.filter = BookmarkSidebarFilter::folder(g->id);
                state_.creatingFolder = false;
                state_.newFolderName.clear();
                refresh();
            },
        .cancel =
            [this] {
                state_.creatingFolder = false;
                state_.newFolderName.clear();
                refresh();
            },
    });
}

// The callbacks keep the id by value, so they act on the folder the bar was opened for. renameText
// is not cleared on closing because beginRenaming() sets it afresh each time.
GtkWidget* LibraryPopover::renameBar(const std::string& id) {
    return folderNameBar({
        .icon = "document-edit-symbolic",
        .placeholder = "重命名分组",
        .text = state_.renameText,
        .okTitle = "保存",
        .takesFocus = false,
        .edited = [this](const std::string& text) { state_.renameText = text; },
        .commit =
            [this, id](const std::string& text) {
                lists_.renameBookmarkFolder(id, text);
                state_.renamingFolderID.reset();
                refresh();
            },
        .cancel =
            [this] {
                state_.renamingFolderID.reset();
                refresh();
            },
    });
}

// The form adding a bookmark: the current page's title and address offered, its folder to pick.
GtkWidget* LibraryPopover::addBar() {
    GtkWidget* bar = vbox(8);
    GtkWidget* top = hbox(6);
    gtk_box_append(GTK_BOX(top), label("添加新书签", "heading"));
    gtk_box_append(GTK_BOX(top), spacer());
    GtkWidget* title = gtk_entry_new();
    GtkWidget* url = gtk_entry_new();
    // The button is offered only when there is a page to take. It fills the fields from the tab
    // that was active when the form was built, and the entries' change handlers carry the text on
    // into state_.
    if (auto tab = host_.activeTab(); tab && !tab->isHome()) {
        gtk_box_append(GTK_BOX(top), button(nullptr, "使用当前页", [title, url, tab] {
                           gtk_editable_set_text(GTK_EDITABLE(title), tab->displayTitle().c_str());
                           gtk_editable_set_text(GTK_EDITABLE(url), tab->url.c_str());
                       }));
    }
    gtk_box_append(GTK_BOX(bar), top);
    gtk_entry_set_placeholder_text(GTK_ENTRY(title), "书签名称");
    gtk_entry_set_placeholder_text(GTK_ENTRY(url), "网址 URL (如 https://github.com)");
    // The fields are filled before addBarButtons() connects the change handlers, so this first
    // fill does not count as typing.
    gtk_editable_set_text(GTK_EDITABLE(title), state_.newTitle.c_str());
    gtk_editable_set_text(GTK_EDITABLE(url), state_.newURL.c_str());
    gtk_box_append(GTK_BOX(bar), title);
    gtk_box_append(GTK_BOX(bar), url);
    // Made before the buttons although it sits below them, because their handlers show and hide
    // it.
    GtkWidget* error = label("", "library-error");
    gtk_widget_set_visible(error, FALSE);
    gtk_box_append(GTK_BOX(bar), addBarButtons(title, url, error));
    gtk_box_append(GTK_BOX(bar), error);
    return bar;
}

// Builds the form's bottom row and connects the entries to state_. The add button reads the title
// and address from state_, not from the entries, so these handlers are what keeps the two in step.
GtkWidget* LibraryPopover::addBarButtons(GtkWidget* title, GtkWidget* url, GtkWidget* error) {
    GtkWidget* bottom = hbox(8);
    gtk_box_append(GTK_BOX(bottom), label("分组:", "library-secondary"));
    // A copy on purpose: the picker's choice is turned back into a folder through the list it was
    // built from, even if the library's folders change while the form is open.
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
    // Sets the starting state from the offered address; after that the address handler below
    // updates it on each change.
    gtk_widget_set_sensitive(add, !librarytext::isBlank(state_.newURL));
    onChanged(title, [this, title] { state_.newTitle = entryText(title); });
    onChanged(url, [this, url, add, error] {
        state_.newURL = entryText(url);
        gtk_widget_set_sensitive(add, !librarytext::isBlank(state_.newURL));
        // An earlier error was about the old address, so any edit takes it away.
        gtk_widget_set_visible(error, FALSE);
    });
    setOnClick(add, [this, picker, folders, error] {
        // The address is trimmed before both checks, so spaces around it neither fail the test nor
        // reach the library. A refused address shows the error and leaves the form open with its
        // text intact.
        const std::string address = librarytext::trim(state_.newURL);
        if (address.empty()) return;
        if (!lv::isBookmarkableAddress(address)) {
            gtk_label_set_text(GTK_LABEL(error), "此地址无法添加为书签，请输入网页地址");
            gtk_widget_set_visible(error, TRUE);
            return;
        }
        const auto folderID = dropDownFolder(picker, folders);
        state_.newFolderID = folderID;
        // The last argument is true exactly when no folder is picked, which goes with the picker's
        // first entry naming the home page.
        host_.addBookmark(address, state_.newTitle, folderID, !folderID);
        state_.adding = false;
        state_.newTitle.clear();
        state_.newURL.clear();
        refresh();
    });
    gtk_box_append(GTK_BOX(bottom), add);
    return bottom;
}

// Only one bookmark is edited at a time: opening an editor replaces the id and the draft, and
// unsaved changes in another are lost. The draft must be set before the rebuild, since editor()
// builds its form from it.
void LibraryPopover::beginEditing(const BookmarkEntry& b) {
    ++editing_;  // a new editor, also for the bookmark edited last
    state_.editingID = b.id;
    state_.edit = BookmarkEdit::of(b);
    rebuildList();
}

// With marks set, the bookmark's present place gets a tick: the first entry when it has no folder,
// else the folder whose id matches. The row's move button asks for ticks, the context menu does
// not.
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

// The actions hold a copy of the entry, so they act on the bookmark the menu was opened for even
// if its row has since been filled with another.
std::vector<MenuItem> LibraryPopover::bookmarkMenu(const BookmarkEntry& entry) {
    std::vector<MenuItem> items = openItems(entry.url);
    // The move targets are laid straight into this menu, not in a submenu, so it grows by one
    // entry per folder.
    for (auto& m : moveItems(entry, false)) items.push_back(m);
    items.push_back({"", {}});
    // Pinning is offered only for a bookmark outside folders; one inside a folder gets no such
    // entry.
    if (!entry.folderID)
        items.push_back({entry.isPinnedToStartPage ? "从主页个人收藏移除" : "显示在主页个人收藏",
                         [this, entry] { lists_.togglePinBookmarkToStartPage(entry.id); }});
    items.push_back({"编辑书签...", [this, entry] { beginEditing(entry); }});
    // The clipboard is reached through the toolbar button, so copying does not depend on the row's
    // widgets.
    items.push_back(
        {"拷贝链接", [this, entry] { gdk_clipboard_set_text(gtk_widget_get_clipboard(button_), entry.url.c_str()); }});
    items.push_back({"", {}});
    items.push_back({"删除书签", [this, entry] { lists_.removeBookmark(entry.id); }});
    return items;
}

// Made once per row and filled again for each folder it shows: its actions read the row's folder.
GtkWidget* LibraryPopover::folderHeader(Row* r) {
    GtkWidget* header = hbox(8);
    gtk_widget_add_css_class(header, "library-section");  // padded inside its shade
    GtkWidget* label_ = hbox(6);
    // The arrow starts as expanded. fillFolderHeader() swaps it only when the row's collapsed flag
    // differs from the item's, so icon and flag have to agree from the start.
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
        // erase() returns how many ids it removed: 1 means the folder was collapsed and is now
        // open, 0 means it was open and its id is inserted. Folders absent from the set are
        // therefore open.
        if (!state_.collapsed.erase(r->folder.id)) state_.collapsed.insert(r->folder.id);
        rebuildList();
    });
    gtk_box_append(GTK_BOX(header), toggle);
    gtk_box_append(GTK_BOX(header),
                   flatIcon("list-add-symbolic", "在此分组添加书签", [this, r] { openInlineAdd(r->folder.id); }));
    gtk_box_append(GTK_BOX(header),
                   flatIcon("document-edit-symbolic", "重命名分组", [this, r] { beginRenaming(r->folder); }));
    // Made without a tooltip because the text contains the count, which fillFolderHeader()
    // supplies.
    r->openAll = flatIcon("window-new-symbolic", "", [this, r] {
        host_.openAllBookmarks(r->folder.id);
        close();
    });
    gtk_box_append(GTK_BOX(header), r->openAll);
    attachContextMenu(header, [this, r] { return folderMenu(r->folder, false); });
    return header;
}

// Puts another folder into a header made by folderHeader(). The row's folder has to be replaced
// along with the text, or the buttons would act on the folder shown before.
void LibraryPopover::fillFolderHeader(Row* r, const Item& item) {
    r->folder = item.folder;
    setRowText(r->text, {item.folder.name, "(" + std::to_string(item.count) + ")", {}, {}});
    // Only what changed is set again: a new icon asks the popover for a new layout, a new
    // tooltip the display for the pointer.
    if (r->collapsed != item.collapsed)
        gtk_image_set_from_icon_name(GTK_IMAGE(r->expander), item.collapsed ? "pan-end-symbolic" : "pan-down-symbolic");
    r->collapsed = item.collapsed;
    gtk_widget_set_visible(r->openAll, item.count > 0);
    const std::string tip = "在新标签页中打开全部 (" + std::to_string(item.count) + ")";
    // This is null while no tooltip is set, so it is tested before the comparison, which needs a
    // real string.
    const char* had = gtk_widget_get_tooltip_text(r->openAll);
    if (!had || tip != had) gtk_widget_set_tooltip_text(r->openAll, tip.c_str());
}

// The button keeps the id it was built with, unlike the folder header, so this row has to be built
// again to serve another folder.
GtkWidget* LibraryPopover::emptyFolderRow(const std::string& folderID) {
    GtkWidget* ph = hbox(8);
    padded(ph, 28, 8);
    gtk_box_append(GTK_BOX(ph), label("分组内暂无书签", "library-secondary"));
    gtk_box_append(GTK_BOX(ph), spacer());
    GtkWidget* add = button(nullptr, "添加书签", [this, folderID] { openInlineAdd(folderID); });
    gtk_widget_add_css_class(add, "flat");
    gtk_box_append(GTK_BOX(ph), add);
    return ph;
}

GtkWidget* LibraryPopover::ungroupedHeader(size_t count) {
    GtkWidget* header = hbox(6);
    gtk_widget_add_css_class(header, "library-section");
    gtk_box_append(GTK_BOX(header), gtk_image_new_from_icon_name("starred-symbolic"));
    gtk_box_append(GTK_BOX(header), label("未分组 / 主页收藏", "heading"));
    gtk_box_append(GTK_BOX(header), label("(" + std::to_string(count) + ")", "library-secondary"));
    return header;
}

// Made once per row and filled again for each bookmark it shows: its actions read the row's bookmark.
GtkWidget* LibraryPopover::bookmarkRow(Row* r) {
    // A blank bookmark holds the tile's place until fillBookmarkRow() sets the real one.
    r->tile = letterTile(BookmarkEntry{}, 18);
    GtkWidget* row = rowWithText(r, r->tile, 7);
    // The entries are made from the bookmark the row holds when the menu is asked for, so the tick
    // follows a reused row.
    GtkWidget* move = menuButton("folder-symbolic", "", [this, r] { return moveItems(r->bookmark, true); });
    gtk_widget_set_tooltip_text(move, "移动到指定分组");
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(move), FALSE);
    gtk_box_append(GTK_BOX(row), move);
    gtk_box_append(GTK_BOX(row),
                   flatIcon("document-edit-symbolic", "编辑书签", [this, r] { beginEditing(r->bookmark); }));
    gtk_box_append(GTK_BOX(row),
                   flatIcon("user-trash-symbolic", "删除书签", [this, r] { lists_.removeBookmark(r->bookmark.id); }));
    // The click is attached to the text and not to the whole row, so pressing one of the buttons
    // beside it does not open the page as well.
    onPrimaryClick(r->text, [this, r] {
        host_.openInActiveTab(r->bookmark.url);
        close();
    });
    attachContextMenu(row, [this, r] { return bookmarkMenu(r->bookmark); });
    return row;
}

void LibraryPopover::fillBookmarkRow(Row* r, const Item& item, bool editing) {
    // Stored even while editing, because the row's actions read it. The tile and text are then
    // skipped, as the editor shows the bookmark's fields itself.
    r->bookmark = item.bookmark;
    if (editing) return;
    setLetterTile(r->tile, item.bookmark);
    // The folder name appears only if the list asks for it and the bookmark has a folder; an
    // ungrouped search result gets an empty string.
    const bool badge = item.badge && item.bookmark.folderID;
    setRowText(r->text, {item.bookmark.displayTitle(),
                         item.bookmark.url,
                         badge ? lists_.folderName(item.bookmark.folderID) : std::string(),
                         {}});
}

GtkWidget* LibraryPopover::selectedFolderSubheader(const BookmarkFolder& f) {
    // Counts the whole folder, not what the search leaves: with 12 bookmarks of which 2 match, it
    // still says 12, and opening all still means the folder.
    const size_t count = lists_.bookmarksInFolder(f.id).size();
    GtkWidget* sub = hbox(8);
    gtk_widget_add_css_class(sub, "library-subheader");  // padded inside its shade
    gtk_box_append(GTK_BOX(sub), gtk_image_new_from_icon_name("folder-symbolic"));
    gtk_box_append(GTK_BOX(sub), label(f.name, "heading"));
    gtk_box_append(GTK_BOX(sub), label("· " + std::to_string(count) + " 个书签", "library-secondary"));
    gtk_box_append(GTK_BOX(sub), spacer());
    gtk_box_append(GTK_BOX(sub), button(nullptr, "添加", [this, id = f.id] { openInlineAdd(id); }));
    gtk_box_append(GTK_BOX(sub), button(nullptr, "重命名", [this, f] { beginRenaming(f); }));
    GtkWidget* openAll = button(nullptr, "全部打开", [this, id = f.id] {
        host_.openAllBookmarks(id);
        close();
    });
    gtk_widget_set_sensitive(openAll, count > 0);
    gtk_box_append(GTK_BOX(sub), openAll);
    // Both entries end in deleteFolder(), so deleting only the folder happens at once and deleting
    // its bookmarks asks first.
    GtkWidget* trash = menuButton("user-trash-symbolic", "", [this, f] {
        return std::vector<MenuItem>{{"仅删除分组（保留书签至未分组）", [this, f] { deleteFolder(f, false); }},
                                     {"删除分组及组内所有书签", [this, f] { deleteFolder(f, true); }}};
    });
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(trash), FALSE);
    gtk_box_append(GTK_BOX(sub), trash);
    return sub;
}

// Adds one item per bookmark in the order given, with a divider below all but the last: three
// bookmarks get true, true, false. The values follow the order of Item's fields, so a field added
// or moved there must be matched here and in fillSections().
void LibraryPopover::appendBookmarks(const std::vector<BookmarkEntry>& list, bool showBadge) {
    for (size_t i = 0; i < list.size(); ++i) {
        Item item{Item::Kind::bookmark, {}, 0, false, list[i], showBadge, i + 1 < list.size(), {}};
        items_.push_back(std::move(item));
    }
}

// Every folder as a section (collapsible, with a placeholder when empty), then the ungrouped.
void LibraryPopover::fillSections() {
    using K = Item::Kind;
    for (const auto& f : lists_.bookmarkFolders.get()) {
        const auto inFolder = lists_.bookmarksInFolder(f.id);
        const bool collapsed = state_.collapsed.count(f.id) > 0;
        // The count is that of the whole folder even when collapsed. A folder with two bookmarks
        // gives four items when open (header, two bookmarks, end) and two when collapsed; an empty
        // open one gives three, with the placeholder.
        items_.push_back({K::folderHeader, f, inFolder.size(), collapsed, {}, false, false, {}});
        if (!collapsed) {
            if (inFolder.empty()) items_.push_back({K::emptyFolder, f, 0, false, {}, false, false, {}});
            appendBookmarks(inFolder, false);
        }
        items_.push_back({K::sectionEnd, f, 0, false, {}, false, false, {}});
    }
    const auto ungrouped = lists_.ungroupedBookmarks();
    // With nothing ungrouped the heading is left out too, whereas an empty folder keeps its
    // section. This last group gets no closing item.
    if (!ungrouped.empty()) {
        items_.push_back({K::ungroupedHeader, {}, ungrouped.size(), false, {}, false, false, {}});
        appendBookmarks(ungrouped, false);
    }
}

// Chooses between sections, a flat list and an empty state. It only appends, so items_, emptyBox_
// and subheader_ have to be empty before the call or old content would stay.
void LibraryPopover::fillBookmarks() {
    const auto& bookmarks = lists_.bookmarks.get();
    const auto& folders = lists_.bookmarkFolders.get();
    // A search of only spaces counts as none, so the sections stay in view.
    const bool searching = !librarytext::isBlank(state_.search);
    if (state_.filter.kind == Kind::all && !searching) {
        // Folders without any bookmarks still go to fillSections(), so they can be seen and
        // filled.
        if (bookmarks.empty() && folders.empty()) {
            gtk_box_append(GTK_BOX(emptyBox_), emptyState("starred-symbolic", "暂无书签",
                                                          "在浏览网页时按 Ctrl+D 或点击地址栏星标即可添加到书签"));
            return;
        }
        fillSections();
        return;
    }
    // Added before the check for an empty result, so an empty folder or a failed search still
    // offers the folder's actions. If the folder no longer exists, the subheader is left out.
    if (state_.filter.kind == Kind::folder) {
        if (auto f = lists_.folder(state_.filter.folderID)) {
            gtk_box_append(GTK_BOX(subheader_), selectedFolderSubheader(*f));
            gtk_box_append(GTK_BOX(subheader_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        }
    }
    const auto shown = lv::filteredBookmarks(bookmarks, folders, state_.filter, state_.search);
    if (shown.empty()) {
        gtk_box_append(GTK_BOX(emptyBox_),
                       emptyState("starred-symbolic", searching ? "未找到匹配书签" : "此分组暂无书签",
                                  searching ? "尝试更换搜索关键词"
                                            : "点击上方「+」按钮添加书签，或将其他书签移动到此分组"));
        return;
    }
    // Folder names are shown where results may come from several folders. Browsing one folder or
    // the ungrouped bookmarks without a search needs none.
    appendBookmarks(shown, searching || state_.filter.kind == Kind::all);
}

// Builds the form on state_.edit, the draft beginEditing() prepared, and save reads the result
// from there. The id is copied so that save still knows its bookmark after editingID is reset.
GtkWidget* LibraryPopover::editor(const BookmarkEntry& b) {
    const std::string id = b.id;
    return bookmarkEditForm(state_.edit, lists_.bookmarkFolders.get(), BookmarkEditLook::popover(),
                            {.save =
                                 [this, id] {
                                     // The editor is marked closed before the library changes, so
                                     // a rebuild during the update already draws an ordinary row.
                                     state_.editingID.reset();
                                     // The library cleans what is typed.
                                     lists_.updateBookmark(id, state_.edit.title, state_.edit.url, state_.edit.folderID,
                                                           state_.edit.pinned());
                                     rebuildList();
                                 },
                             .cancel =
                                 [this] {
                                     // The draft is left as it is, since beginEditing() overwrites
                                     // it before the next use.
                                     state_.editingID.reset();
                                     rebuildList();
                                 }});
}

}  // namespace ostrel::ui
