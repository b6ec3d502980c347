/*
 * Shows the start page's favourites as a grid of tiles and runs the popovers and menus that open,
 * add, edit, move and delete them. Handlers change bookmarks through the session, directly or by
 * way of startpageactions and the adapter below, and leave the grid alone; it is rebuilt when the
 * favourites or the site icons are published. The folder popover is redrawn from a few state
 * members, so its handlers set the state first and then ask for a refill. Popovers and menus hang
 * on the page's host and not on a tile, because a rebuild replaces the tiles. They have to be
 * released before the host pointer goes stale.
 */
#include "ui/startpage/FavoritesSection.h"

#include <cmath>

#include "core/browser/BrowserSession.h"
#include "core/foundation/Url.h"
#include "core/library/LibraryPolicy.h"
#include "core/startpage/FavoritesManager.h"
#include "ui/StyleSheet.h"
#include "ui/startpage/FavoriteTileDrawing.h"
#include "ui/startpage/FavoritesGridLayout.h"
#include "ui/startpage/StartPageMenu.h"
#include "ui/startpage/StartPageWidgets.h"
#include "ui/DrawableLetter.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui::startpage {

namespace {

// Pango keeps its line limit per paragraph, and a line break starts one: a line separator breaks
// the line within the paragraph, so a title with a break still shows two lines at most.
std::string tileTitleText(std::string title) {
    // The search resumes at the replaced position, where no newline is left, so each pass moves on
    // to the next one. The separator takes three bytes in UTF-8: "a\nb" grows from 3 bytes to 5,
    // and the positions are looked up again after each change.
    for (size_t at = title.find('\n'); at != std::string::npos; at = title.find('\n', at))
        title.replace(at, 1, "\u2028");
    return title;
}

// The letter for a tile without an image. It cuts at a UTF-8 character boundary, not after one
// byte, so "书签" gives "书" and "github" gives "G". An empty title gives "?". Upper-casing can
// lengthen the text: "ß" becomes "SS".
std::string firstCharacterUpper(const std::string& s) {
    if (s.empty()) return "?";
    const char* end = g_utf8_find_next_char(s.c_str(), nullptr);
    std::string first = end ? s.substr(0, static_cast<size_t>(end - s.c_str())) : s;
    char* up = g_utf8_strup(first.c_str(), -1);
    // g_utf8_strup returns a new buffer that belongs to the caller, so it is copied into the
    // string before it is freed.
    std::string out = up;
    g_free(up);
    return out;
}

// One row of a hand-built menu. The label is aligned and not the button, so the whole width of the
// row still takes the click. The row does not close its popover; the action passed in has to do
// that.
GtkWidget* menuItem(GtkWidget* box, const std::string& text, std::function<void()> action, bool destructive = false) {
    GtkWidget* b = button(text, "flat");
    gtk_widget_set_halign(gtk_button_get_child(GTK_BUTTON(b)), GTK_ALIGN_START);
    if (destructive) gtk_widget_add_css_class(b, "destructive-action");
    onSignal(b, "clicked", std::move(action));
    gtk_box_append(GTK_BOX(box), b);
    return b;
}

}  // namespace

// Lets the startpageactions functions reach the session through an interface, so they need not
// know BrowserSession. It keeps a reference and no state of its own: the session must outlive the
// section that owns this object.
class FavoritesSection::SessionOperations : public StartPageBookmarkOperations {
public:
    explicit SessionOperations(BrowserSession& s) : s_(s) {}
    void addBookmark(const std::string& url, const std::string& title, const std::optional<std::string>& folderID,
                     bool pinned) override {
        // The interface has no values for the session's last three optional arguments, so they are
        // passed as unset.
        s_.addBookmark(url, title, folderID, pinned, std::nullopt, std::nullopt, std::nullopt);
    }
    void createBookmarkFolder(const std::string& name, const std::string& icon) override {
        s_.createBookmarkFolder(name, icon);
    }
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                        const std::optional<std::string>& folderID, bool pinned) override {
        s_.updateBookmark(id, title, url, folderID, pinned);
    }
    void removeBookmark(const std::string& id) override { s_.removeBookmark(id); }
    void moveBookmark(const std::string& id, const std::optional<std::string>& f) override { s_.moveBookmark(id, f); }
    void renameBookmarkFolder(const std::string& id, const std::string& name) override {
        s_.renameBookmarkFolder(id, name);
    }
    // Looks the title up at the moment of the call and returns a copy; nothing when the session
    // finds no bookmark of that id.
    std::optional<std::string> storedTitle(const std::string& id) const override {
        auto b = s_.bookmarkForID(id);
        return b ? std::optional(b->title) : std::nullopt;
    }

private:
    BrowserSession& s_;
};

// Builds the widgets first and connects to the models afterwards, since the observers draw into
// grid_. The host is borrowed: it carries the popovers and menus, and its "destroy" signal tells
// the section to forget them.
FavoritesSection::FavoritesSection(BrowserSession& session, FavoritesManager& favorites, GtkWidget* popoverHost)
    : session_(session), favorites_(favorites), ops_(std::make_unique<SessionOperations>(session)), host_(popoverHost) {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(root_, GTK_ALIGN_CENTER);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* title = label("个人收藏", "sp-section-title");
    // The title takes the free width of the header, which pushes the three pills to its far end.
    gtk_widget_set_hexpand(title, TRUE);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(header), title);
    struct Pill {
        const char* icon;
        const char* text;
        int which;
    };
    // The number picks the branch in the click handler: 0 opens the add form, 1 the new-folder
    // form, 2 the bookmark manager with no folder chosen. The visible text also serves as the
    // button's widget name, so rewording a pill changes the name it can be found by.
    for (Pill p : {Pill{"list-add-symbolic", "添加书签", 0}, Pill{"folder-new-symbolic", "新建分组", 1},
                   Pill{"emblem-system-symbolic", "管理书签", 2}}) {
        GtkWidget* b = gtk_button_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        GtkWidget* symbol = themeIconImage(p.icon, 11);
        gtk_box_append(GTK_BOX(row), symbol);
        gtk_box_append(GTK_BOX(row), gtk_label_new(p.text));
        gtk_button_set_child(GTK_BUTTON(b), row);
        gtk_widget_add_css_class(b, "sp-pill");
        gtk_widget_set_name(b, p.text);
        // The number is copied into the handler because p lives for one pass of the loop. The
        // button itself is the anchor that the two forms point at.
        onSignal(b, "clicked", [this, b, which = p.which] {
            if (which == 0) showAddBookmark(b);
            else if (which == 1) showNewFolder(b);
            else session_.openBookmarkManager(std::nullopt);
        });
        gtk_box_append(GTK_BOX(header), b);
    }
    gtk_box_append(GTK_BOX(root_), header);

    // Twelve columns when the section is wide enough, fewer on a narrow page; at most 940 wide.
    grid_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The widget takes over the new layout manager, which replaces the box's own. The orientation
    // and spacing given to gtk_box_new therefore no longer count here; appending children works as
    // before.
    gtk_widget_set_layout_manager(grid_, newFavoritesGridLayout());
    gtk_widget_set_name(grid_, "favorites-grid");
    gtk_box_append(GTK_BOX(root_), grid_);

    // The page going away takes its popovers with it (attachPopover); forget them then.
    onSignal(host_, "destroy", [this] {
        // The connections go first, so that a later change of the models cannot rebuild a grid
        // whose widgets are gone. lastMenu_ needs no line here: it is registered as a weak pointer
        // and becomes null with its menu.
        connections_.clear();
        popovers_.clear();
        folderPopover_ = nullptr;
    });
    // Both feeds lead to the same full rebuild. The second one matters for tiles drawn with a
    // letter: when their site icon arrives, the rebuild puts it in the letter's place.
    connections_.emplace_back(favorites_.items.observe([this](const auto&) { rebuildGrid(); }));
    connections_.emplace_back(session_.siteIcons.observe([this](const auto&) { rebuildGrid(); }));
    // Draws the first tiles without depending on a change being published after construction.
    rebuildGrid();
}

FavoritesSection::~FavoritesSection() { releasePopovers(); }

// Observers are cut off before any widget goes, so nothing redraws halfway through. The list is
// moved into a local because the "closed" handler set in track erases from popovers_, which must
// not change under the loop. A popover that has already lost its parent is passed over.
void FavoritesSection::releasePopovers() {
    connections_.clear();
    dropLastMenu();
    auto open = std::move(popovers_);
    popovers_.clear();
    folderPopover_ = nullptr;
    for (GtkWidget* p : open)
        if (gtk_widget_get_parent(p)) gtk_widget_unparent(p);
}

// The value is ignored: nothing this section draws depends on it.
void FavoritesSection::setHasWallpaper(bool) {}

// Makes a tracked popover with an empty column for the caller to fill and show; the caller fetches
// the column with gtk_popover_get_child. The width is the column's without its margins, so 290
// takes 290 + 14 + 14 = 318 pixels. A width of 0 leaves the column at its natural size.
GtkWidget* FavoritesSection::newPopover(int width) {
    GtkWidget* popover = gtk_popover_new();
    attachPopover(popover, host_);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_margin_start(box, 14);
    gtk_widget_set_margin_end(box, 14);
    gtk_widget_set_margin_top(box, 14);
    gtk_widget_set_margin_bottom(box, 14);
    if (width > 0) gtk_widget_set_size_request(box, width, -1);
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    track(popover);
    return popover;
}

// Keeps the popover in the list while it is in use, so that releasePopovers can find it, and
// arranges for its removal once it closes.
void FavoritesSection::track(GtkWidget* popover) {
    popovers_.push_back(popover);
    // A closed popover is dropped on the next turn of the loop.
    onSignal(popover, "closed", [this, popover] {
        // The widget must outlast the handler that closed it: saving in showRootEdit, for one,
        // closes the popover and then still reads its entries. The extra reference keeps the
        // pointer valid until the idle step runs, even if the host has gone by then; in that case
        // there is no parent left and just the reference is dropped.
        g_idle_add_once(
            [](gpointer p) {
                auto* w = static_cast<GtkWidget*>(p);
                if (gtk_widget_get_parent(w)) gtk_widget_unparent(w);
                g_object_unref(w);
            },
            g_object_ref(popover));
        std::erase(popovers_, popover);
        // Other popovers come through here too, such as the move menu opened from a folder row.
        // Closing one of those must leave the open folder's state as it is.
        if (popover == folderPopover_) {
            folderPopover_ = nullptr;
            activeFolderID_.reset();
        }
    });
}

// The pointer leads into the published list and holds until that list changes; copy the item if it
// is needed for longer. An ordinary bookmark with this id does not match, and the result is null
// then.
const FavoriteItem* FavoritesSection::findFolder(const std::string& id) const {
    for (const auto& item : favorites_.items.get())
        if (item.id == id && item.isFolder) return &item;
    return nullptr;
}

// Tiles are thrown away and made again, so a tile's widget pointer must not be kept across a
// change; tileFor finds the current one by id. An open folder popover shows the same data and is
// refilled along with the grid.
void FavoritesSection::rebuildGrid() {
    clearChildren(grid_);
    for (const auto& item : favorites_.items.get()) gtk_box_append(GTK_BOX(grid_), makeTile(item));
    if (folderPopover_) fillFolderPopover();
}

// Tries the sources in order: the item's own icon image, the folder square, the site's icon, and
// last a letter on a colour. Each result is 60 pixels square, so the tiles keep the same shape
// whichever source is used.
GtkWidget* FavoritesSection::makeIcon(const FavoriteItem& item) {
    if (auto icon = favorites_.iconImage(item.iconName); icon && icon->image)
        if (GdkTexture* t = texture(icon->image)) {
            GtkWidget* pic = picture(t, 60);
            gtk_widget_set_overflow(pic, GTK_OVERFLOW_HIDDEN);
            return pic;
        }
    // The square's text is the number of children: a folder of three shows "3", in size 10 where a
    // letter tile uses 24.
    if (item.isFolder) return drawnSquare({true, {}, std::to_string(item.children.size()), 13.5, 10}, 60);
    // The site icon is considered just for items that name no icon. One that names an icon whose
    // image cannot be had goes straight to the letter. The icon is drawn at 32 pixels in the
    // middle of the 60-pixel square.
    if (item.iconName.empty())
        if (auto site = session_.siteIcon(item.url))
            if (GdkTexture* t = texture(site)) {
                GtkWidget* square = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
                gtk_widget_set_size_request(square, 60, 60);
                gtk_widget_add_css_class(square, "view");
                GtkWidget* pic = picture(t, 32);
                gtk_widget_set_halign(pic, GTK_ALIGN_CENTER);
                gtk_widget_set_valign(pic, GTK_ALIGN_CENTER);
                gtk_widget_set_vexpand(pic, TRUE);
                gtk_box_append(GTK_BOX(square), pic);
                return square;
            }
    TileDrawing d;
    // The colour is derived from the full title, the letter from the tile's shorter one. When the
    // hex text cannot be read, a fixed blue is used.
    d.color = colorFromHex(LibraryPolicy::colorHex(item.fullTitle)).value_or(RGB{0.21, 0.52, 0.89});
    d.text = firstCharacterUpper(item.title);
    return drawnSquare(d, 60);
}

GtkWidget* FavoritesSection::makeTile(const FavoriteItem& item) {
    GtkWidget* tile = gtk_button_new();
    gtk_widget_add_css_class(tile, "sp-tile");
    gtk_widget_set_tooltip_text(tile, item.fullTitle.c_str());
    // tileFor looks a tile up by exactly this name, so the prefix has to be the same in both
    // places.
    gtk_widget_set_name(tile, ("tile-" + item.id).c_str());
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* icon = makeIcon(item);
    gtk_widget_add_css_class(icon, "sp-tile-icon");
    gtk_widget_set_overflow(icon, GTK_OVERFLOW_HIDDEN);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(column), icon);
    GtkWidget* title = label(tileTitleText(item.title), "sp-tile-title");
    // GTK applies the limit of two lines just when the label both wraps and ellipsizes, so these
    // calls belong together. Breaking at characters as a fallback lets a long word without spaces
    // wrap as well.
    gtk_label_set_wrap(GTK_LABEL(title), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_lines(GTK_LABEL(title), 2);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_label_set_justify(GTK_LABEL(title), GTK_JUSTIFY_CENTER);
    // Reserves the same minimum height for short and long titles; together with the zero yalign, a
    // one-line title stands at the top of that space.
    gtk_widget_set_size_request(title, 74, 28);
    gtk_label_set_yalign(GTK_LABEL(title), 0);
    gtk_widget_set_valign(title, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(column), title);
    gtk_button_set_child(GTK_BUTTON(tile), column);
    // The item is a reference into the published list, which may have been replaced by the time of
    // a click, so the handlers keep copies.
    FavoriteItem copy = item;
    onSignal(tile, "clicked", [this, copy] { handleOpen(copy); });
    onContextMenu(tile, [this, copy](GtkWidget* w, const graphene_rect_t& at) { showTileMenu(copy, w, at); });
    return tile;
}

// A folder opens its popover, a bookmark loads in the current tab, and a bookmark without an
// address does nothing.
void FavoritesSection::handleOpen(const FavoriteItem& item) {
    if (item.isFolder) {
        showFolder(item.id);
        return;
    }
    if (!item.url.empty()) session_.navigate(item.url);
}

// A folder opens one tab for each child in the folder's order: three children make three tabs, and
// an empty folder makes none.
void FavoritesSection::handleOpenInNewTab(const FavoriteItem& item) {
    if (item.isFolder) {
        for (const auto& c : item.children) session_.createTab(c.url, false, true);
        return;
    }
    if (!item.url.empty()) session_.createTab(item.url, false, true);
}

// The weak pointer is taken off before lastMenu_ is cleared, because GObject holds the address of
// that member and would write to it when the menu dies, even after this section has gone. The
// local keeps the menu reachable for the unparenting. Calling this with no menu does nothing.
void FavoritesSection::dropLastMenu() {
    if (!lastMenu_) return;
    GtkWidget* menu = lastMenu_;
    g_object_remove_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&lastMenu_));
    lastMenu_ = nullptr;
    if (gtk_widget_get_parent(menu)) gtk_widget_unparent(menu);
}

// Returns the tile that stands for the item now, or null when the grid has none, for example after
// the bookmark was deleted or moved into a folder.
GtkWidget* FavoritesSection::tileFor(const std::string& id) const {
    const std::string name = "tile-" + id;
    for (GtkWidget* tile = gtk_widget_get_first_child(grid_); tile; tile = gtk_widget_get_next_sibling(tile))
        if (name == gtk_widget_get_name(tile)) return tile;
    return nullptr;
}

void FavoritesSection::copyLink(const std::string& url) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(root_), url.c_str());
}

// A context menu hangs on `parent` and points at `at`, given in the coordinates of `over` (which may
// be in a popover on parent's window).
void FavoritesSection::showMenu(GtkWidget* menu, GtkWidget* parent, GtkWidget* over, const graphene_rect_t& at) {
    // A closed menu is let go only when the next one opens: taken off its parent as it closes, GTK
    // still pointed at it and crashed on the next pointer motion.
    dropLastMenu();
    attachPopover(menu, parent);
    lastMenu_ = menu;
    // If the host goes away and takes the menu with it, this sets lastMenu_ to null, so
    // dropLastMenu does not touch a dead widget.
    g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&lastMenu_));
    graphene_rect_t r = at, bounds;
    // Shifts the rectangle from the coordinates of `over` to those of `parent`. With the tile at
    // (100, 200) on the page and a click at (10, 5) in it, the menu points at (110, 205). If the
    // bounds cannot be worked out, the rectangle is used as given.
    if (boundsIn(over, parent, &bounds)) {
        r.origin.x += bounds.origin.x;
        r.origin.y += bounds.origin.y;
    }
    // The casts cut off fractions, so a width of 0.4 would become 0; the rectangle is kept at
    // least one pixel in each direction.
    const GdkRectangle rect{static_cast<int>(r.origin.x), static_cast<int>(r.origin.y),
                            std::max(1, static_cast<int>(r.size.width)), std::max(1, static_cast<int>(r.size.height))};
    gtk_popover_set_pointing_to(GTK_POPOVER(menu), &rect);
    gtk_popover_set_position(GTK_POPOVER(menu), GTK_POS_BOTTOM);
    gtk_popover_popup(GTK_POPOVER(menu));
}

// Folders and bookmarks get different entries. The actions capture the item or its id by value,
// since the tile and the list it came from may be replaced while the menu is open.
void FavoritesSection::showTileMenu(const FavoriteItem& item, GtkWidget* tile, const graphene_rect_t& at) {
    std::vector<MenuEntry> entries;
    const std::string id = item.id;
    if (item.isFolder) {
        entries.push_back({"打开分组", [this, item] { handleOpen(item); }});
        // Left out for an empty folder, where there would be nothing to open.
        if (!item.children.empty())
            entries.push_back({"在新标签页中打开全部 (" + std::to_string(item.children.size()) + ")",
                               [this, item] { handleOpenInNewTab(item); }});
        entries.push_back(divider());
        entries.push_back({"在书签管理器中管理此分组...", [this, id] { session_.openBookmarkManager(id); }});
        entries.push_back(divider());
        // The flag decides what becomes of the bookmarks inside: false keeps them, as this entry's
        // text promises, and true in the next entry deletes them with the folder.
        entries.push_back({"删除分组（保留书签至主页）", [this, id] { session_.removeBookmarkFolder(id, false); }});
        entries.push_back({"删除分组及组内所有书签", [this, id] { session_.removeBookmarkFolder(id, true); }, true});
    } else {
        std::vector<MenuEntry> folders;
        // Each entry stores the folder's id as its own copy, because f refers to an element of the
        // session's list.
        for (const auto& f : session_.bookmarkFolders.get())
            folders.push_back({"📁 " + f.name, [this, id, fid = f.id] { session_.moveBookmark(id, fid); }});
        entries.push_back({"打开", [this, item] { handleOpen(item); }});
        entries.push_back({"在新标签页中打开", [this, item] { handleOpenInNewTab(item); }});
        entries.push_back(divider());
        entries.push_back({"编辑书签...", [this, item] { showRootEdit(item); }});
        entries.push_back(submenu("移动到分组", std::move(folders)));
        entries.push_back({"复制链接", [this, url = item.url] { copyLink(url); }});
        entries.push_back(divider());
        entries.push_back({"从主页移除（保留在书签库）", [this, id] { session_.togglePinBookmarkToStartPage(id); }});
        entries.push_back({"删除书签", [this, id] { session_.removeBookmark(id); }, true});
    }
    GtkWidget* menu = newContextMenu(entries);
    // The tile's tooltip would stand over the menu's first entries while it is open.
    gtk_widget_set_has_tooltip(tile, FALSE);
    // Choosing an entry can rebuild the grid and drop the tile, yet the "closed" handler still has
    // to set a property on it, so the handler holds a reference. A shared pointer lets copies of
    // the handler share that one reference, which is released with the last of them.
    std::shared_ptr<GtkWidget> held(GTK_WIDGET(g_object_ref(tile)), [](GtkWidget* w) { g_object_unref(w); });
    onSignal(menu, "closed", [held] { gtk_widget_set_has_tooltip(held.get(), TRUE); });
    showMenu(menu, host_, tile, at);
}

// The context menu of a row of the folder popover. It hangs on the page beside the folder popover,
// as the popover's other menus do: a menu on the popover took the pointer and keys from it for good.
void FavoritesSection::showChildMenu(const FavoriteChild& child, GtkWidget* row, const graphene_rect_t& at) {
    GtkWidget* popover = folderPopover_;
    // The folder popover may have closed in the meantime; then there is no row left for the menu
    // to belong to.
    if (!popover) return;
    const std::string id = child.id, url = child.url;
    // Moving to no folder at all is what takes a bookmark out to the start page; the entries after
    // the divider name a folder each.
    std::vector<MenuEntry> folders{{"移出分组到主页", [this, id] { session_.moveBookmark(id, std::nullopt); }},
                                   divider()};
    for (const auto& f : session_.bookmarkFolders.get())
        folders.push_back({"📁 " + f.name, [this, id, fid = f.id] { session_.moveBookmark(id, fid); }});
    std::vector<MenuEntry> entries;
    entries.push_back({"打开", [this, popover, url] {
                           gtk_popover_popdown(GTK_POPOVER(popover));
                           session_.navigate(url);
                       }});
    entries.push_back({"在新标签页中打开", [this, url] { session_.createTab(url, false, true); }});
    entries.push_back(divider());
    entries.push_back(submenu("移动到分组", std::move(folders)));
    entries.push_back({"编辑书签...", [this, id] {
                           // The menu does not edit anything itself. It marks the child, and the
                           // refill then draws folderChildEditor in place of that child's row.
                           editingChildID_ = id;
                           if (folderPopover_) fillFolderPopover();
                       }});
    entries.push_back({"复制链接", [this, url] { copyLink(url); }});
    entries.push_back(divider());
    entries.push_back({"删除书签", [this, id] { session_.removeBookmark(id); }, true});
    // The row lies in the folder popover while the menu hangs on the host, so showMenu translates
    // the position from one to the other.
    showMenu(newContextMenu(entries), host_, row, at);
}

// Titles and ids are filled in step, so a position in the dropdown is also a position in the ids.
// With folders A and B the titles are root, A, B and the ids "", A's, B's: choosing position 2
// means B. pickedFolder relies on this order and on the empty id for the root.
GtkWidget* FavoritesSection::folderPicker(const char* rootTitle, const std::optional<std::string>& selected) {
    std::vector<std::string> titles = {rootTitle};
    std::vector<std::string> ids = {""};
    for (const auto& f : session_.bookmarkFolders.get()) {
        titles.push_back("📁 " + f.name);
        ids.push_back(f.id);
    }
    // The pointers are collected after the last title is added, since a growing vector moves its
    // strings. GTK copies the texts into its own string list, so titles may go when the function
    // returns.
    std::vector<const char*> strings;
    for (auto& t : titles) strings.push_back(t.c_str());
    strings.push_back(nullptr);
    GtkWidget* dropdown = gtk_drop_down_new_from_strings(strings.data());
    // The ids travel with the dropdown: it owns this copy, and the destroy-notify deletes it along
    // with the widget.
    auto* keep = new std::vector<std::string>(ids);
    g_object_set_data_full(G_OBJECT(dropdown), "folder-ids", keep,
                           [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    // When the selected id matches no folder, the dropdown stays at its first entry, the root.
    for (size_t i = 0; i < ids.size(); ++i)
        if (selected && ids[i] == *selected) gtk_drop_down_set_selected(GTK_DROP_DOWN(dropdown), static_cast<guint>(i));
    return dropdown;
}

// Reads the choice from the ids stored when the picker was built, so a folder added later does not
// shift the result. The root, a missing selection and a position beyond the ids all give no
// folder.
std::optional<std::string> FavoritesSection::pickedFolder(GtkWidget* picker) const {
    auto* ids = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(picker), "folder-ids"));
    const guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(picker));
    if (!ids || i == GTK_INVALID_LIST_POSITION || i >= ids->size() || (*ids)[i].empty()) return std::nullopt;
    return (*ids)[i];
}

namespace {
// Lays the children out in a line and appends that line to box. With spacerFirst an empty
// expanding box goes in front and pushes them to the far end, as the forms do with their buttons.
GtkWidget* row(GtkWidget* box, std::initializer_list<GtkWidget*> children, bool spacerFirst = false) {
    GtkWidget* r = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (spacerFirst) {
        GtkWidget* s = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_hexpand(s, TRUE);
        gtk_box_append(GTK_BOX(r), s);
    }
    for (GtkWidget* c : children) gtk_box_append(GTK_BOX(r), c);
    gtk_box_append(GTK_BOX(box), r);
    return r;
}
GtkWidget* spacer() {
    GtkWidget* s = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(s, TRUE);
    return s;
}
// A popover's heading, at the leading edge like the rest of its column.
GtkWidget* heading(const char* text) {
    GtkWidget* l = label(text, "sp-heading");
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    return l;
}
}  // namespace

void FavoritesSection::showAddBookmark(GtkWidget* anchor) {
    GtkWidget* popover = newPopover(290);
    gtk_widget_set_name(popover, "add-bookmark-popover");
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(popover));
    gtk_box_append(GTK_BOX(box), heading("添加书签到个人收藏"));
    GtkWidget* title = entry("名称 (如 GitHub)");
    GtkWidget* url = entry("网址 URL (如 https://github.com)");
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), url);
    GtkWidget* picker = folderPicker("主页个人收藏 (根目录)", std::nullopt);
    row(box, {label("所属分组:", "sp-small"), picker});
    GtkWidget* cancel = button("取消");
    GtkWidget* add = button("添加", "suggested-action");
    // The address starts out empty, so the button starts disabled; the "changed" handler then
    // decides its state after each edit.
    gtk_widget_set_sensitive(add, FALSE);
    row(box, {cancel, add}, true);
    onSignal(url, "changed", [=] { gtk_widget_set_sensitive(add, startpageactions::canAddBookmark(entryText(url))); });
    onSignal(cancel, "clicked", [=] { gtk_popover_popdown(GTK_POPOVER(popover)); });
    // The popover closes when the bookmark was added. Otherwise it stays open with the text still
    // in its entries.
    onSignal(add, "clicked", [=, this] {
        if (startpageactions::addBookmark(*ops_, entryText(title), entryText(url), pickedFolder(picker)))
            gtk_popover_popdown(GTK_POPOVER(popover));
    });
    popupAt(popover, host_, anchor);
    // The focus is asked for after the popover is shown, because an entry that is not on screen
    // cannot take the keyboard.
    gtk_widget_grab_focus(title);
}

void FavoritesSection::showNewFolder(GtkWidget* anchor) {
    GtkWidget* popover = newPopover(260);
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(popover));
    gtk_box_append(GTK_BOX(box), heading("新建书签分组"));
    GtkWidget* name = entry("分组名称 (如 AI 工具、阅读列表)");
    gtk_box_append(GTK_BOX(box), name);
    GtkWidget* cancel = button("取消");
    GtkWidget* create = button("创建分组", "suggested-action");
    gtk_widget_set_sensitive(create, FALSE);
    row(box, {cancel, create}, true);
    // Shared by the button and the Enter key. Enter in the entry does not pass through the button,
    // so its disabled state does not stop it; the result of createFolder decides whether the
    // popover closes.
    auto run = [=, this] {
        if (startpageactions::createFolder(*ops_, entryText(name))) gtk_popover_popdown(GTK_POPOVER(popover));
    };
    onSignal(name, "changed",
             [=] { gtk_widget_set_sensitive(create, startpageactions::canCreateFolder(entryText(name))); });
    onSignal(name, "activate", run);
    onSignal(create, "clicked", run);
    onSignal(cancel, "clicked", [=] { gtk_popover_popdown(GTK_POPOVER(popover)); });
    popupAt(popover, host_, anchor);
    gtk_widget_grab_focus(name);
}

// The form is filled from the session's stored bookmark, not from the tile's item, and does not
// open if that bookmark no longer exists.
void FavoritesSection::showRootEdit(const FavoriteItem& item) {
    auto bookmark = session_.bookmarkForID(item.id);
    if (!bookmark) return;
    GtkWidget* popover = newPopover(290);
    gtk_widget_set_name(popover, "root-edit-popover");
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(popover));
    gtk_box_append(GTK_BOX(box), heading("编辑书签"));
    GtkWidget* title = entry("书签名称");
    GtkWidget* url = entry("网址 URL");
    setEntryText(title, bookmark->title);
    setEntryText(url, bookmark->url);
    gtk_box_append(GTK_BOX(box), title);
    gtk_box_append(GTK_BOX(box), url);
    GtkWidget* picker = folderPicker("主页个人收藏 (根目录)", bookmark->folderID);
    row(box, {label("移动到分组:", "sp-small"), picker});
    GtkWidget* del = button("删除", "destructive-action");
    GtkWidget* cancel = button("取消");
    GtkWidget* save = button("保存", "suggested-action");
    row(box, {del, spacer(), cancel, save});
    // A copy for the handlers and the tile lookup, which run long after the caller's item may have
    // gone.
    const std::string id = item.id;
    onSignal(del, "clicked", [=, this] {
        gtk_popover_popdown(GTK_POPOVER(popover));
        session_.removeBookmark(id);
    });
    onSignal(cancel, "clicked", [=] { gtk_popover_popdown(GTK_POPOVER(popover)); });
    onSignal(save, "clicked", [=, this] {
        // The entries can still be read after this call, because a closed popover is removed on
        // the next turn of the loop (see track).
        gtk_popover_popdown(GTK_POPOVER(popover));
        startpageactions::saveRootBookmark(*ops_, id, entryText(title), entryText(url), pickedFolder(picker));
    });
    // Takes a lookup by id and not the tile itself: a rebuild while the form is open replaces the
    // tile's widget.
    popupFollowing(popover, host_, [this, id] { return tileFor(id); });
}

void FavoritesSection::showFolder(const std::string& folderID) {
    // The popover's accent parts (it is no part of the page, so it takes no wallpaper colours).
    static const bool styled = addStyleSheet(
        "popover .sp-accent { color: @theme_selected_bg_color; }"
        "popover .sp-folder-pill { border-radius: 5px; padding: 3px 7px; min-height: 0; font-size: 11px; font-weight: 500; }"
        "popover .sp-folder-pill.sp-accent { background: alpha(@theme_selected_bg_color, 0.12); }"
        "popover .sp-folder-pill.sp-muted { color: alpha(@theme_fg_color, 0.6); background: alpha(@theme_fg_color, 0.12); }");
    (void)styled;
    // Closing runs the "closed" handler at once, which clears folderPopover_ and activeFolderID_.
    // The new folder's id is therefore set after this line; set before it, the id would be wiped
    // and the popover would come up empty.
    if (folderPopover_) gtk_popover_popdown(GTK_POPOVER(folderPopover_));
    activeFolderID_ = folderID;
    // Each opening starts from the plain list, without an editor, rename row or add form left over
    // from the last folder.
    editingChildID_.reset();
    isRenaming_ = isAdding_ = false;
    folderPopover_ = newPopover(340);
    gtk_widget_set_name(folderPopover_, "folder-popover");
    // A list between dividers, not a form: rows close together.
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(folderPopover_));
    gtk_box_set_spacing(GTK_BOX(box), 6);
    gtk_widget_set_margin_top(box, 12);
    gtk_widget_set_margin_bottom(box, 8);
    activeFolderID_ = folderID;
    fillFolderPopover();
    popupFollowing(folderPopover_, host_, [this, folderID] { return tileFor(folderID); });
}

namespace {
// Closes the popover the folder's contents were drawn into, should another have opened since.
auto popdownOf(GtkWidget* popover) {
    return [popover] { gtk_popover_popdown(GTK_POPOVER(popover)); };
}
}  // namespace

// For handlers that have changed the popover's state; once the popover has closed there is nothing
// to redraw.
void FavoritesSection::refillFolder() {
    if (folderPopover_) fillFolderPopover();
}

// Redraws the popover from scratch out of the current state and favourites. The handlers inside it
// call this as their last step, since the refill removes the very button or entry they were called
// from.
void FavoritesSection::fillFolderPopover() {
    GtkWidget* box = gtk_popover_get_child(GTK_POPOVER(folderPopover_));
    clearChildren(box);
    // If the folder has been deleted while its popover was open, the box is left cleared.
    const FavoriteItem* found = activeFolderID_ ? findFolder(*activeFolderID_) : nullptr;
    if (!found) return;
    // A copy, because found leads into the published list, which may be replaced.
    const FavoriteItem folder = *found;
    // Header: the title row, or the rename row in its place.
    if (isRenaming_) addFolderRenameRow(box, folder);
    else addFolderTitleRow(box, folder);
    if (isAdding_) addFolderAddForm(box, folder);
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    if (folder.children.empty()) addFolderEmptyNote(box);
    else addFolderChildren(box, folder);
    gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    addFolderFooter(box, folder);
}

void FavoritesSection::addFolderRenameRow(GtkWidget* box, const FavoriteItem& folder) {
    GtkWidget* field = entry("分组名称");
    setEntryText(field, folder.title);
    gtk_widget_set_hexpand(field, TRUE);
    GtkWidget* save = button("保存", "suggested-action");
    GtkWidget* cancel = button("取消");
    row(box, {field, save, cancel});
    // folder is a reference parameter, and capturing it with [=] copies the item it refers to, so
    // the handler does not depend on the caller's local. The rename flag is cleared before the
    // operation: a redraw set off by the rename then shows the title row again.
    auto run = [=, this] {
        isRenaming_ = false;
        startpageactions::renameFolder(*ops_, folder.id, entryText(field));
        refillFolder();
    };
    onSignal(save, "clicked", run);
    onSignal(field, "activate", run);
    onSignal(cancel, "clicked", [this] {
        isRenaming_ = false;
        refillFolder();
    });
}

void FavoritesSection::addFolderTitleRow(GtkWidget* box, const FavoriteItem& folder) {
    GtkWidget* symbol = gtk_image_new_from_icon_name("folder-symbolic");
    gtk_widget_add_css_class(symbol, "sp-accent");
    GtkWidget* name = label(folder.title, "sp-heading");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(name, GTK_ALIGN_START);
    GtkWidget* count = label("(" + std::to_string(folder.children.size()) + ")", "sp-small");
    GtkWidget* rename = iconButton("document-edit-symbolic", "重命名分组");
    GtkWidget* add = button("+ 添加", "flat");
    gtk_widget_add_css_class(add, "sp-folder-pill");
    gtk_widget_add_css_class(add, "sp-accent");
    gtk_widget_set_tooltip_text(add, "在此分组添加书签");
    GtkWidget* manage = button("管理", "flat");
    gtk_widget_add_css_class(manage, "sp-folder-pill");
    gtk_widget_add_css_class(manage, "sp-muted");
    gtk_widget_set_tooltip_text(manage, "在书签管理器中查看");
    row(box, {symbol, name, count, rename, spacer(), add, manage});
    onSignal(rename, "clicked", [this] {
        isRenaming_ = true;
        refillFolder();
    });
    // The same button opens and closes the form: a second click hides it again.
    onSignal(add, "clicked", [this] {
        isAdding_ = !isAdding_;
        refillFolder();
    });
    // The popover is bound here, while the row is built, so a later click closes the one this
    // button sits in, whatever folderPopover_ holds by then.
    onSignal(manage, "clicked", [=, this, close = popdownOf(folderPopover_)] {
        close();
        session_.openBookmarkManager(folder.id);
    });
}

void FavoritesSection::addFolderAddForm(GtkWidget* box, const FavoriteItem& folder) {
    GtkWidget* t = entry("书签名称");
    GtkWidget* u = entry("网址 URL (如 https://example.com)");
    gtk_box_append(GTK_BOX(box), t);
    gtk_box_append(GTK_BOX(box), u);
    GtkWidget* cancel = button("取消");
    GtkWidget* ok = button("添加到此分组", "suggested-action");
    gtk_widget_set_sensitive(ok, FALSE);
    row(box, {cancel, ok}, true);
    onSignal(u, "changed", [=] { gtk_widget_set_sensitive(ok, startpageactions::canAddBookmark(entryText(u))); });
    onSignal(cancel, "clicked", [this] {
        isAdding_ = false;
        refillFolder();
    });
    onSignal(ok, "clicked", [=, this] {
        // The form closes on success; if the bookmark is not added, there is no refill here and
        // the typed text stays.
        if (startpageactions::addToFolder(*ops_, folder.id, entryText(t), entryText(u))) {
            isAdding_ = false;
            refillFolder();
        }
    });
}

void FavoritesSection::addFolderEmptyNote(GtkWidget* box) {
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(empty, 28);
    gtk_widget_set_margin_bottom(empty, 28);
    GtkWidget* symbol = gtk_image_new_from_icon_name("bookmark-new-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(symbol), 24);
    gtk_widget_set_opacity(symbol, 0.5);
    gtk_box_append(GTK_BOX(empty), symbol);
    gtk_box_append(GTK_BOX(empty), label("此分组内暂无书签", "sp-small"));
    gtk_box_append(GTK_BOX(box), empty);
}

void FavoritesSection::addFolderChildren(GtkWidget* box, const FavoriteItem& folder) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 290);
    // Lets the popover grow with its list up to the limit above: a list 120 pixels tall takes 120,
    // one of 500 takes 290 and scrolls.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
    gtk_box_append(GTK_BOX(box), scroller);
    for (const auto& child : folder.children) {
        // One id holds the child being edited, so at most one editor is open, and marking another
        // child turns the first back into a row.
        if (editingChildID_ && *editingChildID_ == child.id)
            gtk_box_append(GTK_BOX(list), folderChildEditor(folder, child));
        else gtk_box_append(GTK_BOX(list), folderChildRow(folder, child));
    }
}

GtkWidget* FavoritesSection::folderChildEditor(const FavoriteItem& folder, const FavoriteChild& child) {
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(card, "card");
    GtkWidget* t = entry("书签名称");
    GtkWidget* u = entry("网址 URL");
    setEntryText(t, child.title);
    setEntryText(u, child.url);
    gtk_box_append(GTK_BOX(card), t);
    gtk_box_append(GTK_BOX(card), u);
    // Starts at the folder the child is in, so saving without touching the picker names the same
    // folder; the first entry means no folder.
    GtkWidget* picker = folderPicker("主页根目录", folder.id);
    GtkWidget* cancel = button("取消");
    GtkWidget* save = button("保存", "suggested-action");
    row(card, {label("分组:", "sp-small"), picker, spacer(), cancel, save});
    onSignal(cancel, "clicked", [this] {
        editingChildID_.reset();
        refillFolder();
    });
    onSignal(save, "clicked", [=, this] {
        // Cleared before saving, so that a redraw set off by the save already draws the plain row.
        // The entries are read before the refill removes them.
        editingChildID_.reset();
        startpageactions::saveFolderChild(*ops_, child, entryText(t), entryText(u), pickedFolder(picker));
        refillFolder();
    });
    return card;
}

// The child's site icon, or its letter on its colour.
GtkWidget* FavoritesSection::folderChildIcon(const FavoriteChild& child) {
    if (auto site = session_.siteIcon(child.url))
        if (GdkTexture* tx = texture(site)) return picture(tx, 22);
    TileDrawing d;
    // A colour text that is not valid hex gives a medium grey. The radius and font size below are
    // reduced to suit a 22-pixel square.
    d.color = colorFromHex(child.colorHex).value_or(RGB{0.5, 0.5, 0.5});
    d.text = drawableTileLetter(root_, child.iconLetter, child.title);
    d.radius = 5;
    d.fontSize = 11;
    return drawnSquare(d, 22);
}

// The button that opens the child: its icon, title and host.
GtkWidget* FavoritesSection::folderChildOpenButton(const FavoriteChild& child) {
    GtkWidget* open = gtk_button_new();
    gtk_widget_add_css_class(open, "flat");
    gtk_widget_set_hexpand(open, TRUE);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_append(GTK_BOX(content), folderChildIcon(child));
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* ct = label(child.title);
    gtk_label_set_ellipsize(GTK_LABEL(ct), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(ct, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(texts), ct);
    if (auto parsed = Url::parse(child.url); parsed && !parsed->host().empty()) {
        GtkWidget* hl = label(parsed->host(), "sp-small");
        gtk_widget_set_halign(hl, GTK_ALIGN_START);
        gtk_label_set_ellipsize(GTK_LABEL(hl), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(texts), hl);
    }
    gtk_box_append(GTK_BOX(content), texts);
    gtk_button_set_child(GTK_BUTTON(open), content);
    return open;
}

GtkWidget* FavoritesSection::folderChildRow(const FavoriteItem& folder, const FavoriteChild& child) {
    GtkWidget* r = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_add_css_class(r, "sp-row");
    gtk_widget_set_name(r, ("folder-row-" + child.id).c_str());
    GtkWidget* open = folderChildOpenButton(child);
    gtk_box_append(GTK_BOX(r), open);
    // Plain copies for the handlers, which outlive the child and folder passed in.
    const std::string url = child.url, id = child.id, folderID = folder.id;
    onSignal(open, "clicked", [=, this, close = popdownOf(folderPopover_)] {
        close();
        session_.navigate(url);
    });
    GtkWidget* move = iconButton("folder-symbolic", "移动到其他分组");
    GtkWidget* edit = iconButton("document-edit-symbolic", "编辑书签");
    GtkWidget* trash = iconButton("user-trash-symbolic", "删除书签");
    gtk_box_append(GTK_BOX(r), move);
    gtk_box_append(GTK_BOX(r), edit);
    gtk_box_append(GTK_BOX(r), trash);
    onSignal(move, "clicked", [=, this] { showMoveChildMenu(id, folderID, move); });
    onSignal(edit, "clicked", [this, id] {
        editingChildID_ = id;
        refillFolder();
    });
    // The popover stays open here; once the changed favourites are published, rebuildGrid refills
    // it without this row.
    onSignal(trash, "clicked", [this, id] { session_.removeBookmark(id); });
    onContextMenu(r, [this, child](GtkWidget* w, const graphene_rect_t& at) { showChildMenu(child, w, at); });
    return r;
}

// Out of the folder to the start page, or into any folder (the child's own one ticked).
void FavoritesSection::showMoveChildMenu(const std::string& id, const std::string& folderID, GtkWidget* anchor) {
    // An ordinary tracked popover of natural width, hung on the host beside the folder popover and
    // removed by track after it closes.
    GtkWidget* menu = newPopover(0);
    GtkWidget* mbox = gtk_popover_get_child(GTK_POPOVER(menu));
    gtk_box_set_spacing(GTK_BOX(mbox), 0);
    menuItem(mbox, "移出分组到主页", [=, this] {
        gtk_popover_popdown(GTK_POPOVER(menu));
        session_.moveBookmark(id, std::nullopt);
    });
    gtk_box_append(GTK_BOX(mbox), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    for (const auto& f : session_.bookmarkFolders.get()) {
        const std::string fid = f.id;
        // The tick is part of the text and compares ids, so of two folders with the same name just
        // the child's own is marked.
        menuItem(mbox, "📁 " + f.name + (f.id == folderID ? "  ✓" : ""), [=, this] {
            gtk_popover_popdown(GTK_POPOVER(menu));
            session_.moveBookmark(id, fid);
        });
    }
    popupAt(menu, host_, anchor);
}

// Footer: the delete menu, and opening every bookmark.
void FavoritesSection::addFolderFooter(GtkWidget* box, const FavoriteItem& folder) {
    // Bound to the popover being filled, and copied into the handlers below, which close it before
    // they change or open anything.
    auto close = popdownOf(folderPopover_);
    GtkWidget* del = button("删除分组", "flat");
    gtk_widget_add_css_class(del, "sp-small");
    GtkWidget* openAll = button("全部在新标签页中打开", "flat");
    gtk_widget_add_css_class(openAll, "sp-accent");
    gtk_widget_set_sensitive(openAll, !folder.children.empty());
    row(box, {del, spacer(), openAll});
    onSignal(del, "clicked", [=, this] {
        std::vector<MenuEntry> entries{{"仅删除分组（保留书签至主页）",
                                        [=, this] {
                                            close();
                                            session_.removeBookmarkFolder(folder.id, false);
                                        }},
                                       {"删除分组及组内所有书签",
                                        [=, this] {
                                            close();
                                            session_.removeBookmarkFolder(folder.id, true);
                                        },
                                        true}};
        // The menu points at the whole button, given in the button's own coordinates. The size is
        // read at the click because the button has none yet while the footer is being built.
        graphene_rect_t all;
        graphene_rect_init(&all, 0, 0, static_cast<float>(gtk_widget_get_width(del)),
                           static_cast<float>(gtk_widget_get_height(del)));
        showMenu(newContextMenu(entries), host_, del, all);
    });
    onSignal(openAll, "clicked", [=, this] {
        close();
        // Goes through the handler's own copy of the folder, so the tabs match the list as it was
        // drawn and a change during the loop cannot disturb it.
        for (const auto& c : folder.children) session_.createTab(c.url, false, true);
    });
}

}  // namespace ostrel::ui::startpage
