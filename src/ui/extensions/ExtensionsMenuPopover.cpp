/*
 * Builds the drop-down menu's widget tree once and refills its rows on each refresh from the
 * manager's list, the active tab and that tab's host. A row's controls carry the extension's id
 * and a role as object data; the click handlers read the id back, and the lookup by role walks the
 * list for both. Handlers change nothing here: they call the manager or the session, so a refresh
 * has to follow before the menu shows the new state. Running an extension closes the menu first
 * and starts the action from a short timer. Timers still waiting are kept in a set so that the
 * destructor can cancel them.
 */
#include "ui/extensions/ExtensionsMenuPopover.h"

#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "ui/SymbolIcons.h"
#include "ui/extensions/ExtensionViewStyle.h"
#include "ui/extensions/ExtensionWidgets.h"
#include "ui/model/ExtensionToolbarModel.h"
#include "ui/omnibox/PlainTooltip.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui {

namespace {

// Marks a control with its extension's id and its role. The id is duplicated and belongs to the
// widget, which frees it when it goes; the role is kept as a bare pointer, so pass a string
// literal or something else that outlives the widget.
void tag(GtkWidget* w, const std::string& id, const char* role) {
    g_object_set_data_full(G_OBJECT(w), "ostrel-ext-id", g_strdup(id.c_str()), g_free);
    g_object_set_data(G_OBJECT(w), "ostrel-ext-role", const_cast<char*>(role));
}

// Null for a widget that was never tagged. The string belongs to the widget, so copy it before
// doing anything that may rebuild the rows.
const char* idOf(GtkWidget* w) { return static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ostrel-ext-id")); }

}  // namespace

// One delayed action. The timer's destroy notify owns and deletes it, whether the timer fires or
// is removed early; source is its own timer id, needed to take itself out of the owner's set.
struct ExtensionsMenuPopover::Pending {
    ExtensionsMenuPopover* owner;
    std::string id;
    unsigned source = 0;
};

namespace {

// The count label is made by the caller and only placed here, so that refresh can go on changing
// its text. The title expands, which pushes the count to the far end.
GtkWidget* menuHeader(GtkWidget* count) {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(header, 14);
    gtk_widget_set_margin_end(header, 14);
    gtk_widget_set_margin_top(header, 10);
    gtk_widget_set_margin_bottom(header, 10);
    GtkWidget* puzzle = extensionSymbolImage("puzzlepiece.extension.fill", 13);
    setWidgetCSS(puzzle, "color: " + extensionCSSColor(std::nullopt) + ";");
    GtkWidget* title = gtk_label_new(kExtensionsMenuTitle);
    gtk_widget_add_css_class(title, "ostrel-ext-menu-title");
    gtk_widget_set_hexpand(title, TRUE);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_widget_add_css_class(count, "ostrel-ext-menu-count");
    gtk_box_append(GTK_BOX(header), puzzle);
    gtk_box_append(GTK_BOX(header), title);
    gtk_box_append(GTK_BOX(header), count);
    return header;
}

// The rows' list, scrolling once it is taller than 300.
GtkWidget* listScroller(GtkWidget* list) {
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Without this the scrolled window would ask for little more than its minimum height, however
    // many rows there are. With it a short list gets just the height it needs, up to the limit
    // below.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), 300);
    gtk_widget_set_margin_start(list, 10);
    gtk_widget_set_margin_end(list, 10);
    gtk_widget_set_margin_top(list, 8);
    gtk_widget_set_margin_bottom(list, 8);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), list);
    return scroll;
}

// A footer button: its symbol, its label (the last one strong) and its shortcut hint.
GtkWidget* footerItemButton(const ExtensionsMenuFooterItem& item, bool strong) {
    GtkWidget* b = gtk_button_new();
    gtk_widget_add_css_class(b, "ostrel-ext-footer-button");
    gtk_widget_set_focus_on_click(b, FALSE);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* icon = themeIconImage(iconNameForSymbol(item.symbol), 12);
    // The icon is drawn at 12 but takes a width of 16, so that the labels of the three buttons
    // start at the same place.
    gtk_widget_set_size_request(icon, 16, -1);
    GtkWidget* label = gtk_label_new(item.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    if (strong) gtk_widget_add_css_class(label, "ostrel-ext-strong");
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), label);
    if (!item.hint.empty()) {
        GtkWidget* hint = gtk_label_new(item.hint.c_str());
        gtk_widget_add_css_class(hint, "ostrel-ext-hint");
        gtk_box_append(GTK_BOX(row), hint);
    }
    gtk_button_set_child(GTK_BUTTON(b), row);
    return b;
}

}  // namespace

ExtensionsMenuPopover::ExtensionsMenuPopover(BrowserSession& session, std::function<void()> close)
    : session_(session), close_(std::move(close)) {
    // The order below matters: the count label and the list must exist before refresh at the end,
    // which writes to both.
    installExtensionViewStyle();
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Turns the floating reference into one this object owns, so the box outlives its removal from
    // a container. The destructor gives that reference back.
    g_object_ref_sink(root_);
    gtk_widget_set_size_request(root_, 340, -1);
    count_ = gtk_label_new("");
    gtk_box_append(GTK_BOX(root_), menuHeader(count_));
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_append(GTK_BOX(root_), listScroller(list_));
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root_), footer());
    refresh();
}

// New script, install a package, manage them all.
GtkWidget* ExtensionsMenuPopover::footer() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_add_css_class(footer, "ostrel-ext-footer");
    // The loop and the handler rely on positions: at least three items, with 0 for the new script,
    // 1 for the package and 2 for the manager.
    auto items = extensionsMenuFooter();
    for (int i = 0; i < 3; ++i) {
        GtkWidget* b = footerItemButton(items[i], i == 2);
        // The index travels inside the pointer itself. Index 0 is stored as a null pointer and
        // reads back as 0, so the first button needs no special case.
        g_object_set_data(G_OBJECT(b), "ostrel-ext-footer", GINT_TO_POINTER(i));
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                             auto* self = static_cast<ExtensionsMenuPopover*>(data);
                             int which = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "ostrel-ext-footer"));
                             BrowserSession& s = self->session_;
                             // The session and the manager are fetched before close_ runs, and
                             // nothing after that call goes through self.
                             ExtensionManager& m = s.extensionManager();
                             if (self->close_) self->close_();
                             if (which == 0) {
                                 // The creator is asked for first, so the manager opens with it.
                                 m.setShowingCreatorSheet(true);
                                 s.openExtensionManager();
                             } else if (which == 1) {
                                 m.promptInstallExtensionPackage();
                             } else {
                                 s.openExtensionManager();
                             }
                         }),
                         this);
        footer_[i] = b;
        gtk_box_append(GTK_BOX(footer), b);
    }
    return footer;
}

ExtensionsMenuPopover::~ExtensionsMenuPopover() {
    // Only timers that have not fired are still in the set, since each takes itself out first.
    // Removing a source also runs its destroy notify, which deletes the Pending without touching
    // the set being walked here.
    for (unsigned source : pending_) g_source_remove(source);
    g_object_unref(root_);
}

void ExtensionsMenuPopover::runLater(const std::string& id) {
    // The menu goes away first; the action follows a moment later, as the toolbar button's would.
    auto* p = new Pending{this, id};
    // The timer can fire only once control is back in the main loop, so source is filled in by the
    // time the callback reads it.
    p->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 80,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            // Taken out before the action runs: from here on the timer is ending by itself, and a
            // destructor running during the action must not remove it again. Nothing after the
            // action touches the owner.
            p->owner->pending_.erase(p->source);
            p->owner->session_.extensionManager().triggerExtensionAction(p->id);
            // Makes the timer fire once; GLib then calls the destroy notify, which frees p and the
            // id in it.
            return G_SOURCE_REMOVE;
        },
        p, +[](gpointer data) { delete static_cast<Pending*>(data); });
    pending_.insert(p->source);
}

// Walks the widgets under the list with an explicit stack instead of recursion and returns the
// first whose role and id both match, or null when the extension has no row. The pointer holds
// good only until the next refresh, which replaces the rows.
GtkWidget* ExtensionsMenuPopover::find(const std::string& id, const char* role) const {
    // Rows hold their controls two levels down at most.
    std::vector<GtkWidget*> stack{list_};
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        const char* r = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "ostrel-ext-role"));
        // Labels, boxes and images carry no tag, so both values are checked for null before they
        // are compared.
        if (r && std::string(r) == role && idOf(w) && id == idOf(w)) return w;
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) stack.push_back(c);
    }
    return nullptr;
}

GtkWidget* ExtensionsMenuPopover::rowButton(const std::string& id) const { return find(id, "run"); }
GtkWidget* ExtensionsMenuPopover::pinButton(const std::string& id) const { return find(id, "pin"); }
GtkWidget* ExtensionsMenuPopover::enableSwitch(const std::string& id) const { return find(id, "switch"); }

namespace {

// The extension's icon, or its symbol in its colour (dimmed while it is off), on its tile.
GtkWidget* rowTile(const InstalledExtension& e, const ExtensionsMenuRowModel& row) {
    // The coloured box is the overlay's main child and gives the tile its size; the icon or symbol
    // is centred above it and does not take part in the layout.
    GtkWidget* tile = gtk_overlay_new();
    GtkWidget* tileBack = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(tileBack, "ostrel-ext-menu-tile");
    setWidgetCSS(tileBack, "background-color: " + extensionCSSColor(row.color, row.tileOpacity) + ";");
    gtk_overlay_set_child(GTK_OVERLAY(tile), tileBack);
    GdkPaintable* icon = extensionwidgets::extensionIcon(e);
    GtkWidget* symbol = icon ? gtk_image_new_from_paintable(icon) : extensionSymbolImage(row.symbol, 13);
    // An icon from the package may come in any size and is brought to 18 here. A symbol was
    // already made at 13.
    if (icon) gtk_image_set_pixel_size(GTK_IMAGE(symbol), 18);
    gtk_widget_set_halign(symbol, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(symbol, GTK_ALIGN_CENTER);
    // Three cases: an icon keeps its own colours whether the extension is on or off, a symbol
    // takes the accent while it is on, and a symbol is dimmed while it is off.
    if (!icon && row.enabled) setWidgetCSS(symbol, "color: " + extensionCSSColor(row.color) + ";");
    else if (!icon) gtk_widget_add_css_class(symbol, "ostrel-ext-dim");
    gtk_overlay_add_overlay(GTK_OVERLAY(tile), symbol);
    gtk_widget_set_valign(tile, GTK_ALIGN_CENTER);
    return tile;
}

// The name with its badge, over the status line.
GtkWidget* rowTexts(const ExtensionsMenuRowModel& row) {
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    GtkWidget* nameLine = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* name = gtk_label_new(row.name.c_str());
    gtk_widget_add_css_class(name, "ostrel-ext-menu-name");
    if (!row.enabled) gtk_widget_add_css_class(name, "ostrel-ext-dim");
    // An ellipsized label can shrink below its full text. That matters here because the list never
    // scrolls sideways, so a label that could not shrink would force the menu wider.
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_box_append(GTK_BOX(nameLine), name);
    if (row.badge) {
        GtkWidget* badge = gtk_label_new(row.badge->c_str());
        gtk_widget_add_css_class(badge, "ostrel-ext-menu-badge");
        setWidgetCSS(badge, "background-color: " + extensionCSSColor(row.color) + ";");
        gtk_box_append(GTK_BOX(nameLine), badge);
    }
    GtkWidget* status = gtk_label_new(row.status.c_str());
    gtk_widget_add_css_class(status, "ostrel-ext-status");
    gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_box_append(GTK_BOX(texts), nameLine);
    gtk_box_append(GTK_BOX(texts), status);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    return texts;
}

}  // namespace

// Throws away all rows and builds new ones in the order the manager gives. With no extensions the
// list stays empty and only the count line is updated.
void ExtensionsMenuPopover::refresh() {
    ExtensionManager& m = session_.extensionManager();
    auto all = m.extensions.get();
    gtk_label_set_text(GTK_LABEL(count_), extensionsMenuCountLine(all).c_str());
    while (GtkWidget* c = gtk_widget_get_first_child(list_)) gtk_box_remove(GTK_BOX(list_), c);
    auto tab = session_.activeTab();
    // Worked out once, since all rows are judged against the same tab and host.
    std::string host = extensionCurrentHost(tab);
    for (const auto& e : all) {
        auto row = extensionsMenuRow(e, session_.activeTabID.get(), host);
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        gtk_widget_add_css_class(line, "ostrel-ext-menu-row");
        gtk_box_append(GTK_BOX(line), rowRunButton(e, row));
        gtk_box_append(GTK_BOX(line), rowPinButton(row));
        gtk_box_append(GTK_BOX(line), rowSwitch(row));
        gtk_box_append(GTK_BOX(list_), line);
    }
}

// The row itself: a click turns the extension on if it is off and runs its action.
GtkWidget* ExtensionsMenuPopover::rowRunButton(const InstalledExtension& e, const ExtensionsMenuRowModel& row) {
    GtkWidget* main = gtk_button_new();
    gtk_widget_add_css_class(main, "ostrel-ext-plain");
    gtk_widget_set_hexpand(main, TRUE);
    gtk_widget_set_focus_on_click(main, FALSE);
    tag(main, row.id, "run");
    GtkWidget* label = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 9);
    gtk_box_append(GTK_BOX(label), rowTile(e, row));
    gtk_box_append(GTK_BOX(label), rowTexts(row));
    gtk_button_set_child(GTK_BUTTON(main), label);
    g_signal_connect(main, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         auto* self = static_cast<ExtensionsMenuPopover*>(data);
                         // Copied into a string, because the calls below can lead to a refresh
                         // that destroys this button and the id it holds.
                         std::string id = idOf(GTK_WIDGET(b));
                         ExtensionManager& m = self->session_.extensionManager();
                         // An id the manager no longer knows is not switched on, and one that is
                         // already on is not set again.
                         if (auto item = m.extensionItem(id); item && !item->isEnabled) m.setExtensionEnabled(id, true);
                         if (self->close_) self->close_();
                         // Runs after close_, so close_ must hide the menu without destroying this
                         // object. The extension is switched on at once, but its action waits 80
                         // ms.
                         self->runLater(id);
                     }),
                     this);
    return main;
}

// A click leaves the menu open and does not touch the image or the tooltip here; both are chosen
// from the row model and change with the next refresh.
GtkWidget* ExtensionsMenuPopover::rowPinButton(const ExtensionsMenuRowModel& row) {
    GtkWidget* pin = gtk_button_new();
    gtk_widget_add_css_class(pin, "ostrel-ext-plain");
    gtk_widget_set_focus_on_click(pin, FALSE);
    gtk_widget_set_size_request(pin, 22, 22);
    gtk_widget_set_valign(pin, GTK_ALIGN_CENTER);
    GtkWidget* pinImage = themeIconImage(iconNameForSymbol(row.pinSymbol), 12);
    // A pinned row uses the accent given for no colour, the same as the header's puzzle piece, and
    // not the extension's own.
    if (row.pinned) setWidgetCSS(pinImage, "color: " + extensionCSSColor(std::nullopt) + ";");
    else setWidgetCSS(pinImage, "opacity: 0.6;");
    gtk_button_set_child(GTK_BUTTON(pin), pinImage);
    setPlainTooltip(pin, row.pinTooltip.c_str());
    tag(pin, row.id, "pin");
    g_signal_connect(pin, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         static_cast<ExtensionsMenuPopover*>(data)->session_.extensionManager().togglePinToToolbar(
                             idOf(GTK_WIDGET(b)));
                     }),
                     this);
    return pin;
}

GtkWidget* ExtensionsMenuPopover::rowSwitch(const ExtensionsMenuRowModel& row) {
    GtkWidget* sw = gtk_switch_new();
    // Set before the handler is connected. The other way round, building a row for an enabled
    // extension would emit state-set and write the value back to the manager.
    gtk_switch_set_active(GTK_SWITCH(sw), row.enabled);
    gtk_widget_set_valign(sw, GTK_ALIGN_CENTER);
    gtk_widget_set_focus_on_click(sw, FALSE);
    setWidgetCSS(sw, "min-height: 16px; font-size: 8px;");
    tag(sw, row.id, "switch");
    g_signal_connect(sw, "state-set", G_CALLBACK(+[](GtkSwitch* s, gboolean state, gpointer data) -> gboolean {
                         static_cast<ExtensionsMenuPopover*>(data)->session_.extensionManager().setExtensionEnabled(
                             idOf(GTK_WIDGET(s)), state);
                         // FALSE lets GTK's default handler run, which brings the switch's state
                         // in line with its position. TRUE would leave that to this code.
                         return FALSE;
                     }),
                     this);
    return sw;
}

}  // namespace ostrel::ui
