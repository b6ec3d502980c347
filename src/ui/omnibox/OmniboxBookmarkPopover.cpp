/*
 * Builds and runs the popover that edits the active page's bookmark. The session's flag drives
 * opening and closing: followShownState() pops the widget up or down, and GTK's "show" and
 * "closed" signals then run appeared() and closed(), which keep shown_ in step and report a
 * dismissal back to the session. Each appearance reloads the fields from the session, and edits
 * stay in the widgets until saveChanges() sends them. The picker's rows and folderIDs_ must stay
 * aligned, so refreshFolders() rebuilds both together. Keyboard focus is noted before opening and
 * handed back after closing.
 */
#include "ui/omnibox/OmniboxBookmarkPopover.h"

#include "core/browser/BrowserSession.h"
#include "core/foundation/TextTrim.h"
#include "ui/omnibox/OmniboxStyle.h"
#include "ui/omnibox/OmniboxSymbols.h"
#include "ui/omnibox/PopoverHost.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui {

namespace {

// Row 0 of the picker, which stands for no folder. Real folders therefore sit one row later than
// in folderIDs_: index 0 is row 1.
constexpr const char* kUngrouped = "未分组 (主页个人收藏)";

GtkWidget* caption(const char* text) {
    GtkWidget* l = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    gtk_widget_add_css_class(l, "caption");
    return l;
}

GtkWidget* plainButton(const char* text, const char* cssClass) {
    GtkWidget* b = gtk_button_new_with_label(text);  // labels are never read for mnemonics here
    gtk_widget_add_css_class(b, "flat");
    if (cssClass) gtk_widget_add_css_class(b, cssClass);
    gtk_widget_set_focus_on_click(b, FALSE);
    return b;
}

// Copies the text, because the string GTK returns belongs to the entry and does not outlive its
// next change.
std::string entryText(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

void setEntryText(GtkWidget* entry, const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
}

// An entry under its caption, added to box.
GtkWidget* captionedEntry(GtkWidget* box, const char* captionText, const char* placeholder) {
    GtkWidget* field = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
    gtk_box_append(GTK_BOX(field), caption(captionText));
    gtk_box_append(GTK_BOX(field), entry);
    gtk_box_append(GTK_BOX(box), field);
    // The caller gets the inner entry, not the box around it, since the text is read and written
    // through it.
    return entry;
}

}  // namespace

OmniboxBookmarkPopover::OmniboxBookmarkPopover(BrowserSession& session, GtkWidget* star, GtkWidget* host)
    : session_(session), star_(star), host_(host) {
    // The order matters: followShownState() and refreshFolders() work on widgets that build()
    // creates, so observing starts only after it.
    installOmniboxStyles();
    build();
    connections_.emplace_back(
        session_.isShowingOmniboxBookmarkPopover.observe([this](const bool& shown) { followShownState(shown); }));
    connections_.emplace_back(session_.bookmarkFolders.observe([this](const auto&) {
        if (shown_) refreshFolders();
    }));
}

OmniboxBookmarkPopover::~OmniboxBookmarkPopover() {
    // Dropped first, so that no session change can call into the object while it is being torn
    // down.
    connections_.clear();
    // The timer holds a bare pointer to this object and must not fire after it is gone.
    if (readyTimer_) g_source_remove(readyTimer_);
    g_weak_ref_clear(&returnFocus_);
    popoverHostSetPopover(host_, nullptr);
}

void OmniboxBookmarkPopover::followShownState(bool shown) {
    graphene_rect_t bounds;
    // Opening needs a star that is on screen and has a position relative to the host; otherwise
    // nothing pops up and shown_ stays false. Testing shown_ makes a repeated request harmless.
    if (shown && !shown_ && gtk_widget_get_mapped(star_) && gtk_widget_compute_bounds(star_, host_, &bounds)) {
        // Closing hands the keyboard back to where it was (the page, mostly).
        GtkRoot* root = gtk_widget_get_root(host_);
        // Taken before the popup, which may move the focus inside. The reference is weak because
        // the focused widget may be destroyed while the popover is open.
        g_weak_ref_set(&returnFocus_, root ? gtk_root_get_focus(root) : nullptr);
        GdkRectangle at{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                        static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
        gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &at);
        gtk_popover_popup(GTK_POPOVER(popover_));
    } else if (!shown && shown_) {
        gtk_popover_popdown(GTK_POPOVER(popover_));
    }
}

void OmniboxBookmarkPopover::build() {
    popover_ = gtk_popover_new();
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    // The host gets the popover before anything asks it to pop up; the destructor undoes this by
    // setting null.
    popoverHostSetPopover(host_, popover_);
    // Without a compositor the shadow and the arrow's corners would be drawn black.
    if (!gdk_display_is_composited(gtk_widget_get_display(host_))) {
        gtk_widget_add_css_class(popover_, "solid");
        gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
    }
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(root, "omnibox-bookmark");
    gtk_widget_set_size_request(root, 310, -1);
    // The content is attached before addFooter() runs, so the button named there as the default
    // widget already lies inside the popover.
    setFittedPopoverChild(popover_, root);
    gtk_box_append(GTK_BOX(root), header());
    gtk_box_append(GTK_BOX(root), fields());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    addFooter(root);
    // Return in the name and address fields is the default action.
    gtk_entry_set_activates_default(GTK_ENTRY(titleEntry_), TRUE);
    gtk_entry_set_activates_default(GTK_ENTRY(urlEntry_), TRUE);
    g_signal_connect_swapped(popover_, "show", G_CALLBACK(+[](OmniboxBookmarkPopover* p) { p->appeared(); }), this);
    // GTK emits "closed" for a click outside or Escape as well as for a popdown from the session,
    // so every way of closing ends in the same cleanup.
    g_signal_connect_swapped(popover_, "closed", G_CALLBACK(+[](OmniboxBookmarkPopover* p) { p->closed(); }), this);
}

// The star and headline, and "管理所有书签...".
GtkWidget* OmniboxBookmarkPopover::header() {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* headline = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* star = gtk_image_new_from_icon_name(symbols::starFill);
    gtk_widget_add_css_class(star, "star");
    GtkWidget* title = gtk_label_new("已添加到书签");
    gtk_widget_add_css_class(title, "title");
    gtk_box_append(GTK_BOX(headline), star);
    gtk_box_append(GTK_BOX(headline), title);
    gtk_widget_set_hexpand(headline, TRUE);
    GtkWidget* manage = plainButton("管理所有书签...", "manage");
    // The group is read before the popover closes, then the manager is opened at it. With no group
    // chosen it receives an empty optional. Pending edits are not saved on this path.
    g_signal_connect_swapped(manage, "clicked", G_CALLBACK(+[](OmniboxBookmarkPopover* p) {
                                 auto folder = p->chosenFolder();
                                 p->session_.setShowingOmniboxBookmarkPopover(false);
                                 p->session_.openBookmarkManager(folder);
                             }),
                             this);
    gtk_box_append(GTK_BOX(header), headline);
    gtk_box_append(GTK_BOX(header), manage);
    return header;
}

// Name, address, group (with a new one's row) and the start-page choice.
GtkWidget* OmniboxBookmarkPopover::fields() {
    GtkWidget* fields = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    titleEntry_ = captionedEntry(fields, "名称", "书签名称");
    urlEntry_ = captionedEntry(fields, "网址", "网址 URL");
    gtk_box_append(GTK_BOX(fields), groupPicker());
    // The row is placed here but stays hidden until the group button shows it.
    gtk_box_append(GTK_BOX(fields), newGroupRow());
    pinCheck_ = gtk_check_button_new_with_label("显示在主页个人收藏");
    gtk_widget_set_margin_top(pinCheck_, 2);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pinCheck_), TRUE);
    gtk_box_append(GTK_BOX(fields), pinCheck_);
    return fields;
}

// The caption with "新建分组", over the folder picker.
GtkWidget* OmniboxBookmarkPopover::groupPicker() {
    GtkWidget* group = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* groupHeader = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* groupCaption = caption("所属分组");
    gtk_widget_set_hexpand(groupCaption, TRUE);
    GtkWidget* newGroup = gtk_button_new();
    gtk_widget_add_css_class(newGroup, "flat");
    gtk_widget_add_css_class(newGroup, "new-group");
    gtk_widget_set_focus_on_click(newGroup, FALSE);
    GtkWidget* newGroupLabel = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    GtkWidget* newGroupIcon = themeIconImage(symbols::newFolder, 10);
    gtk_box_append(GTK_BOX(newGroupLabel), newGroupIcon);
    gtk_box_append(GTK_BOX(newGroupLabel), gtk_label_new("新建分组"));
    gtk_button_set_child(GTK_BUTTON(newGroup), newGroupLabel);
    // The button toggles the row. Clearing the text on each toggle also fires "changed", which
    // greys out the create button again. The row has to be visible before its entry can take the
    // focus.
    g_signal_connect_swapped(newGroup, "clicked", G_CALLBACK(+[](OmniboxBookmarkPopover* p) {
                                 p->isCreatingFolder_ = !p->isCreatingFolder_;
                                 setEntryText(p->newGroupEntry_, "");
                                 gtk_widget_set_visible(p->newGroupRow_, p->isCreatingFolder_);
                                 if (p->isCreatingFolder_) gtk_widget_grab_focus(p->newGroupEntry_);
                             }),
                             this);
    gtk_box_append(GTK_BOX(groupHeader), groupCaption);
    gtk_box_append(GTK_BOX(groupHeader), newGroup);
    gtk_box_append(GTK_BOX(group), groupHeader);
    // Starts empty; refreshFolders() fills it at each appearance.
    folderNames_ = gtk_string_list_new(nullptr);
    folderPicker_ = gtk_drop_down_new(G_LIST_MODEL(folderNames_), nullptr);  // the picker owns the list
    gtk_widget_set_hexpand(folderPicker_, TRUE);
    // Connected after the picker is made, so setting it up cannot reach showGroupState() before
    // fields() has created pinCheck_. From then on, a selection made by the user or by code
    // updates the check box.
    g_signal_connect_swapped(folderPicker_, "notify::selected",
                             G_CALLBACK(+[](OmniboxBookmarkPopover* p) { p->showGroupState(); }), this);
    gtk_box_append(GTK_BOX(group), folderPicker_);
    return group;
}

GtkWidget* OmniboxBookmarkPopover::newGroupRow() {
    newGroupRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(newGroupRow_, "new-group-row");
    newGroupEntry_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(newGroupEntry_), "输入新分组名称...");
    gtk_widget_set_hexpand(newGroupEntry_, TRUE);
    createButton_ = gtk_button_new_with_label("创建");
    gtk_widget_add_css_class(createButton_, "suggested-action");
    gtk_widget_set_sensitive(createButton_, FALSE);
    g_signal_connect_swapped(newGroupEntry_, "changed", G_CALLBACK(+[](OmniboxBookmarkPopover* p) {
                                 // A name of blanks alone counts as empty, the same test
                                 // createAndSelectFolder() applies before creating anything.
                                 bool any = !text::trimWhitespaceAndNewlines(entryText(p->newGroupEntry_)).empty();
                                 gtk_widget_set_sensitive(p->createButton_, any);
                             }),
                             this);
    // Return here creates the group instead of triggering the popover's default button, because
    // this entry is not set to activate the default. It can arrive while the create button is
    // greyed out, so the handler checks the name itself.
    g_signal_connect_swapped(newGroupEntry_, "activate",
                             G_CALLBACK(+[](OmniboxBookmarkPopover* p) { p->createAndSelectFolder(); }), this);
    g_signal_connect_swapped(createButton_, "clicked",
                             G_CALLBACK(+[](OmniboxBookmarkPopover* p) { p->createAndSelectFolder(); }), this);
    gtk_box_append(GTK_BOX(newGroupRow_), newGroupEntry_);
    gtk_box_append(GTK_BOX(newGroupRow_), createButton_);
    gtk_widget_set_visible(newGroupRow_, FALSE);
    return newGroupRow_;
}

// "移除书签" and "完成", the popover's default.
void OmniboxBookmarkPopover::addFooter(GtkWidget* root) {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* remove = gtk_button_new_with_label("移除书签");
    gtk_widget_add_css_class(remove, "destructive-action");
    g_signal_connect_swapped(remove, "clicked", G_CALLBACK(+[](OmniboxBookmarkPopover* p) {
                                 // The ID loaded at opening is preferred, as the address may have
                                 // been edited or the tab moved on. Without one, the active tab's
                                 // address finds the bookmark; without a tab either, the popover
                                 // just closes.
                                 if (!p->bookmarkID_.empty()) {
                                     p->session_.removeBookmark(p->bookmarkID_);
                                 } else if (auto tab = p->session_.activeTab()) {
                                     p->session_.removeBookmarkByUrl(tab->url);
                                 }
                                 p->session_.setShowingOmniboxBookmarkPopover(false);
                             }),
                             this);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    GtkWidget* done = gtk_button_new_with_label("完成");
    gtk_widget_add_css_class(done, "suggested-action");
    g_signal_connect_swapped(done, "clicked", G_CALLBACK(+[](OmniboxBookmarkPopover* p) {
                                 // Saving comes before closing, since closed() writes nothing
                                 // back.
                                 p->saveChanges();
                                 p->session_.setShowingOmniboxBookmarkPopover(false);
                             }),
                             this);
    gtk_box_append(GTK_BOX(footer), remove);
    gtk_box_append(GTK_BOX(footer), spacer);
    gtk_box_append(GTK_BOX(footer), done);
    gtk_box_append(GTK_BOX(root), footer);
    gtk_popover_set_default_widget(GTK_POPOVER(popover_), done);
}

// Runs on every "show". The fields are locked first and filled while locked; setting text from
// code works on an entry the user cannot edit. shown_ is set at the start so folder changes are
// followed from here on.
void OmniboxBookmarkPopover::appeared() {
    shown_ = true;
    setFieldsReady(false);
    isCreatingFolder_ = false;
    gtk_widget_set_visible(newGroupRow_, FALSE);
    loadActiveBookmarkState();
    // The click that opened the popover must not land in its fields.
    if (readyTimer_) g_source_remove(readyTimer_);
    // Any earlier timer is gone by now, so closing and reopening within 150 ms cannot unlock the
    // fields too early.
    readyTimer_ = g_timeout_add(
        150,
        +[](gpointer self) -> gboolean {
            auto* p = static_cast<OmniboxBookmarkPopover*>(self);
            p->readyTimer_ = 0;
            // If the session has closed the popover in the meantime, the fields stay locked.
            if (p->session_.isShowingOmniboxBookmarkPopover.get()) p->setFieldsReady(true);
            return G_SOURCE_REMOVE;
        },
        this);
}

// shown_ is cleared before the session is told, so the notification that comes back to
// followShownState() finds nothing to close and no second popdown starts.
void OmniboxBookmarkPopover::closed() {
    shown_ = false;
    setFieldsReady(false);
    // Closing without "完成" keeps nothing that was edited.
    session_.setShowingOmniboxBookmarkPopover(false);
    restoreFocus();
    g_weak_ref_set(&returnFocus_, nullptr);
}

// Tries the remembered widget first and falls back to clearing the window's focus. If the
// remembered widget is gone and the focus already sits outside the popover, it is left there.
void OmniboxBookmarkPopover::restoreFocus() {
    // Hidden with the keyboard inside, the popover leaves the window to move the focus on at its
    // next frame, wherever that lands; a shown widget taking the focus now cancels that move.
    auto* back = static_cast<GtkWidget*>(g_weak_ref_get(&returnFocus_));
    GtkRoot* root = gtk_widget_get_root(host_);
    if (root) {
        GtkWidget* now = gtk_root_get_focus(root);
        bool returned = false;
        // The widget may have been hidden or moved to another window since opening; then it cannot
        // take the keyboard in this one.
        if (back && gtk_widget_get_root(back) == root && gtk_widget_get_mapped(back)) {
            returned = now == back || gtk_widget_grab_focus(back);
        }
        bool inside = now && (now == popover_ || gtk_widget_is_ancestor(now, popover_));
        // Nothing had the keyboard before, or its place is gone: the toolbar does not take it
        // now. Through the window itself first, so the window's own move is cancelled too.
        if (!returned && (inside || (!back && now))) {
            gtk_root_set_focus(root, GTK_WIDGET(root));
            gtk_root_set_focus(root, nullptr);
        }
    }
    // Reading the weak reference returned a strong one, which is released here.
    if (back) g_object_unref(back);
}

// Covers only the name and address entries; the picker and the buttons respond at once.
void OmniboxBookmarkPopover::setFieldsReady(bool ready) {
    gtk_editable_set_editable(GTK_EDITABLE(titleEntry_), ready);
    gtk_editable_set_editable(GTK_EDITABLE(urlEntry_), ready);
    gtk_widget_set_sensitive(titleEntry_, ready);
    gtk_widget_set_sensitive(urlEntry_, ready);
}

// Replaces IDs and labels together and keeps the choice by ID, not by row. With folders A and B
// and B chosen, row 2 is selected; if C is added in front, B is found at index 2 and row 3 is
// selected. A folder that has vanished falls back to row 0.
void OmniboxBookmarkPopover::refreshFolders() {
    auto keep = chosenFolder();
    folderIDs_.clear();
    std::vector<std::string> names{kUngrouped};
    for (const auto& f : session_.bookmarkFolders.get()) {
        folderIDs_.push_back(f.id);
        names.push_back("📁 " + f.name);
    }
    std::vector<const char*> raw;
    // The pointers borrow from names, which must be complete by now and outlive the splice. The
    // list needs a closing null.
    for (const auto& n : names) raw.push_back(n.c_str());
    raw.push_back(nullptr);
    guint old = g_list_model_get_n_items(G_LIST_MODEL(folderNames_));
    gtk_string_list_splice(folderNames_, 0, old, raw.data());
    guint selected = 0;
    for (size_t i = 0; keep && i < folderIDs_.size(); ++i) {
        if (folderIDs_[i] == *keep) selected = static_cast<guint>(i + 1);
    }
    gtk_drop_down_set_selected(GTK_DROP_DOWN(folderPicker_), selected);
    // Called directly as well, because the picker notifies only when the selected row really
    // changes.
    showGroupState();
}

std::optional<std::string> OmniboxBookmarkPopover::chosenFolder() const {
    if (!folderPicker_) return std::nullopt;
    guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(folderPicker_));
    // Rows 1 to folderIDs_.size() are folders. With two folders, row 2 gives index 1; row 0, no
    // selection or row 3 gives no folder.
    if (selected == 0 || selected == GTK_INVALID_LIST_POSITION || selected > folderIDs_.size()) return std::nullopt;
    return folderIDs_[selected - 1];
}

// Only an ungrouped bookmark can be pinned to the start page, so choosing a folder hides the check
// box.
void OmniboxBookmarkPopover::showGroupState() { gtk_widget_set_visible(pinCheck_, !chosenFolder().has_value()); }

// The old ID goes first: if no tab or bookmark is found, saveChanges() then has nothing to write
// to.
void OmniboxBookmarkPopover::loadActiveBookmarkState() {
    bookmarkID_.clear();
    // Emptying the IDs makes chosenFolder() return nothing, so refreshFolders() does not carry
    // over the group of the bookmark shown before.
    folderIDs_.clear();
    refreshFolders();
    auto tab = session_.activeTab();
    if (!tab) return;
    auto entry = session_.bookmarkForURL(tab->url);
    // Opening the popover on a page without a bookmark asks the session to create one, ungrouped.
    if (!entry) entry = session_.ensureActiveTabBookmarked(std::nullopt);
    if (!entry) return;
    bookmarkID_ = entry->id;
    setEntryText(titleEntry_, entry->title);
    setEntryText(urlEntry_, entry->url);
    guint selected = 0;
    for (size_t i = 0; entry->folderID && i < folderIDs_.size(); ++i) {
        if (folderIDs_[i] == *entry->folderID) selected = static_cast<guint>(i + 1);
    }
    gtk_drop_down_set_selected(GTK_DROP_DOWN(folderPicker_), selected);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(pinCheck_), entry->isPinnedToStartPage);
    showGroupState();
}

void OmniboxBookmarkPopover::saveChanges() {
    if (bookmarkID_.empty()) return;
    auto folder = chosenFolder();
    // The hidden check box may still be ticked, so a chosen folder overrides it and the pin is
    // sent as false.
    bool pin = !folder && gtk_check_button_get_active(GTK_CHECK_BUTTON(pinCheck_));
    session_.updateBookmark(bookmarkID_, entryText(titleEntry_), entryText(urlEntry_), folder, pin);
}

void OmniboxBookmarkPopover::createAndSelectFolder() {
    std::string name(text::trimWhitespaceAndNewlines(entryText(newGroupEntry_)));
    if (name.empty()) return;
    // The list is rebuilt at once so the new ID is in folderIDs_ before it is looked up and
    // selected.
    if (auto folder = session_.createBookmarkFolder(name, "folder.fill")) {
        refreshFolders();
        for (size_t i = 0; i < folderIDs_.size(); ++i) {
            if (folderIDs_[i] == folder->id)
                gtk_drop_down_set_selected(GTK_DROP_DOWN(folderPicker_), static_cast<guint>(i + 1));
        }
        // If the user then switches back to no group, the check box reappears unticked.
        gtk_check_button_set_active(GTK_CHECK_BUTTON(pinCheck_), FALSE);
        showGroupState();
    }
    isCreatingFolder_ = false;
    gtk_widget_set_visible(newGroupRow_, FALSE);
    setEntryText(newGroupEntry_, "");
}

}  // namespace ostrel::ui
