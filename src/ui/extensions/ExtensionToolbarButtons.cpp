/*
 * Runs the strip of pinned extension buttons, the puzzle button beside them and the popovers that
 * hang on both. Clicks change the manager and not the popovers: the observed values schedule one
 * refresh at idle, and that refresh brings buttons, menu and popup in line with the model. The
 * pinned buttons are settled before the popup, because the popup may hang on one of them. While
 * the code itself opens or closes a popover, syncing_ is set, so the "closed" handlers act just on
 * a person's dismissal; they note the anchor and the time, which swallowsClick reads.
 */
#include "ui/extensions/ExtensionToolbarButtons.h"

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

// Within this time after a popover closed itself on a press, the click on its own button is that press.
constexpr gint64 kSwallowMicros = 400000;

GtkWidget* stripButton() {
    GtkWidget* b = gtk_button_new();
    gtk_widget_add_css_class(b, "ostrel-ext-button");
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    // A click leaves the keyboard focus where it was, for instance in the page.
    gtk_widget_set_focus_on_click(b, FALSE);
    return b;
}

GtkWidget* newPopover(GtkWidget* anchor) {
    GtkWidget* p = gtk_popover_new();
    gtk_widget_add_css_class(p, "ostrel-ext-popover");
    gtk_popover_set_position(GTK_POPOVER(p), GTK_POS_BOTTOM);
    // A popover parented this way is not removed by its anchor, so whoever calls this must
    // unparent it before the anchor goes.
    gtk_widget_set_parent(p, anchor);
    return p;
}

}  // namespace

ExtensionToolbarBarView::ExtensionToolbarBarView(BrowserSession& session) : session_(session) {
    installExtensionViewStyle();
    root_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    g_object_ref_sink(root_);
    gtk_widget_set_valign(root_, GTK_ALIGN_CENTER);
    pinnedBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_append(GTK_BOX(root_), pinnedBox_);

    puzzle_ = stripButton();
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The frame is 28 by 26 and the image 24 by 24 in its lower left corner, which leaves 4 pixels
    // on the right and 2 on top for the count to stick out.
    gtk_widget_set_size_request(frame, 28, 26);
    puzzleImage_ = extensionSymbolImage("puzzlepiece.extension", 14);
    gtk_widget_set_size_request(puzzleImage_, 24, 24);
    gtk_widget_set_halign(puzzleImage_, GTK_ALIGN_START);
    gtk_widget_set_valign(puzzleImage_, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(frame), puzzleImage_);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), frame);
    puzzleCount_ = gtk_label_new("");
    gtk_widget_add_css_class(puzzleCount_, "ostrel-ext-count");
    gtk_widget_set_halign(puzzleCount_, GTK_ALIGN_END);
    gtk_widget_set_valign(puzzleCount_, GTK_ALIGN_START);
    // Pointer events pass through the count to the button beneath it.
    gtk_widget_set_can_target(puzzleCount_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), puzzleCount_);
    gtk_button_set_child(GTK_BUTTON(puzzle_), overlay);
    gtk_box_append(GTK_BOX(root_), puzzle_);
    // A press that has just dismissed the menu also arrives here as a click; without the check it
    // would open the menu again. An open popup is closed first, so it does not stay up beside the
    // menu. The flag is merely flipped here; refreshMenu moves the popover.
    g_signal_connect_swapped(puzzle_, "clicked", G_CALLBACK(+[](ExtensionToolbarBarView* self) {
                                 if (self->swallowsClick(self->puzzle_)) return;
                                 ExtensionManager& m = self->session_.extensionManager();
                                 if (auto open = m.activePopupExtensionID.get()) m.closePopup(*open);
                                 m.setShowingToolbarPuzzlePopover(!m.isShowingToolbarPuzzlePopover.get());
                             }),
                             this);

    menuPopover_ = newPopover(puzzle_);
    // The menu closes itself by lowering the flag, the same path a click on the puzzle button
    // takes.
    menu_ = std::make_unique<ExtensionsMenuPopover>(session_, [this] {
        session_.extensionManager().setShowingToolbarPuzzlePopover(false);
    });
    gtk_popover_set_child(GTK_POPOVER(menuPopover_), menu_->widget());
    // Reached when a person dismisses the menu, by Escape or a press outside. The model still says
    // it is open, so the flag is lowered to match, after noting which button the dismissal belongs
    // to.
    g_signal_connect_swapped(menuPopover_, "closed", G_CALLBACK(+[](ExtensionToolbarBarView* self) {
                                 if (self->syncing_) return;
                                 self->lastClosedAnchor_ = self->puzzle_;
                                 self->lastClosedAt_ = g_get_monotonic_time();
                                 self->session_.extensionManager().setShowingToolbarPuzzlePopover(false);
                             }),
                             this);

    // A flag raised before the window is on screen opens its popover once it is.
    g_signal_connect_swapped(root_, "map", G_CALLBACK(+[](ExtensionToolbarBarView* self) { self->scheduleRefresh(); }),
                             this);
    ExtensionManager& m = session_.extensionManager();
    // Each observer does no more than schedule, so several changes in one turn of the main loop
    // cost a single refresh.
    connections_.emplace_back(m.extensions.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(m.activePopupExtensionID.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(m.isShowingToolbarPuzzlePopover.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.tabs.observe([this](const auto&) { scheduleRefresh(); }));
    // Draws the buttons at once. The puzzle button is not mapped yet, so the popovers wait for the
    // "map" handler above.
    refresh();
}

ExtensionToolbarBarView::~ExtensionToolbarBarView() {
    // The observers go first, so that nothing done below can schedule another refresh.
    connections_.clear();
    // The row may keep the widgets a moment longer; their signals must not reach this object.
    g_signal_handlers_disconnect_by_data(root_, this);
    g_signal_handlers_disconnect_by_data(puzzle_, this);
    g_signal_handlers_disconnect_by_data(menuPopover_, this);
    for (auto& [id, p] : pinned_) g_signal_handlers_disconnect_by_data(p.button, this);
    if (refreshSource_) g_source_remove(refreshSource_);
    // The popup's own "closed" handler is not among those disconnected above; closePopup mutes it
    // through syncing_.
    closePopup();
    syncing_ = true;
    gtk_popover_popdown(GTK_POPOVER(menuPopover_));
    // Both popovers hang on buttons inside root_, so they must be unparented before the last
    // reference to root_ is dropped. The menu object goes after the popover that showed its
    // widget.
    if (contextMenu_) gtk_widget_unparent(contextMenu_);
    gtk_widget_unparent(menuPopover_);
    menu_.reset();
    g_object_unref(root_);
}

// Null for an extension without a pinned button; refreshPopup then falls back to the puzzle
// button.
GtkWidget* ExtensionToolbarBarView::pinnedButton(const std::string& id) const {
    auto it = pinned_.find(id);
    return it == pinned_.end() ? nullptr : it->second.button;
}

// With a popover closed at 1,000,000 microseconds, a click on its anchor at 1,250,000 is
// swallowed, since 250,000 is under the 400,000 limit, while one at 1,500,000 acts normally.
bool ExtensionToolbarBarView::swallowsClick(GtkWidget* anchor) {
    bool swallow = lastClosedAnchor_ == anchor && g_get_monotonic_time() - lastClosedAt_ < kSwallowMicros;
    // Cleared whatever the answer, so one dismissal swallows at most one click, and a click on
    // another button ends the wait as well.
    lastClosedAnchor_ = nullptr;
    return swallow;
}

void ExtensionToolbarBarView::scheduleRefresh() {
    // At idle: a control's own handler may be what changed the model, and its widget must outlive it.
    if (refreshSource_) return;
    refreshSource_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<ExtensionToolbarBarView*>(data);
            // Cleared before the refresh: the source ends with this call, so its id must not be
            // removed later, and a change made during the refresh can schedule a new one.
            self->refreshSource_ = 0;
            self->refresh();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ExtensionToolbarBarView::refreshNow() {
    // The waiting refresh would repeat this work, so it is cancelled.
    if (refreshSource_) {
        g_source_remove(refreshSource_);
        refreshSource_ = 0;
    }
    refresh();
}

// refreshPopup comes after refreshPinned because it looks up its anchor among the buttons that
// step may have replaced.
void ExtensionToolbarBarView::refresh() {
    refreshPuzzle();
    refreshPinned();
    refreshMenu();
    refreshPopup();
}

void ExtensionToolbarBarView::refreshPuzzle() {
    ExtensionManager& m = session_.extensionManager();
    auto model = ui::puzzleButton(m.extensions.get(), m.isShowingToolbarPuzzlePopover.get());
    setThemeIcon(GTK_IMAGE(puzzleImage_), iconNameForSymbol(model.symbol), 14);
    setWidgetCSS(puzzleImage_, model.highlighted ? "color: " + extensionCSSColor(std::nullopt) + ";" : "");
    // Without a count the label is hidden, and its text is emptied too, so no old number lingers.
    gtk_widget_set_visible(puzzleCount_, model.countBadge.has_value());
    gtk_label_set_text(GTK_LABEL(puzzleCount_), model.countBadge.value_or("").c_str());
    setPlainTooltip(puzzle_, model.help.c_str());
}

void ExtensionToolbarBarView::refreshPinned() {
    ExtensionManager& m = session_.extensionManager();
    auto list = m.pinnedToolbarExtensions();
    std::vector<std::string> order;
    for (const auto& e : list) order.push_back(e.id);
    // The buttons are rebuilt when the ids or their order change: going from A, B to B, A
    // rebuilds, while a new badge on A does not. Otherwise they are updated in place, and a popup
    // or context menu hanging on one stays put.
    if (order != pinnedOrder_) {
        // A popup under a button that goes must go first.
        if (popupAnchor_ && popupAnchor_ != puzzle_) closePopup();
        // The context menu hangs on one of the buttons about to be removed, so it has to be
        // detached first.
        if (contextMenu_) {
            gtk_widget_unparent(contextMenu_);
            contextMenu_ = nullptr;
        }
        while (GtkWidget* c = gtk_widget_get_first_child(pinnedBox_)) gtk_box_remove(GTK_BOX(pinnedBox_), c);
        // Removing the buttons from the box released them, so the pointers kept here are dropped
        // before new ones are stored.
        pinned_.clear();
        pinnedOrder_ = order;
        for (const auto& id : order) {
            Pinned p = newPinned(id);
            gtk_box_append(GTK_BOX(pinnedBox_), p.button);
            pinned_[id] = p;
        }
    }
    auto tab = session_.activeTab();
    // Runs on each refresh, rebuilt or not, since badge, dot and tooltip may depend on the active
    // tab. The lookup finds an entry for each listed id, because pinned_ was built from the same
    // order.
    for (const auto& e : list) showPinned(pinned_[e.id], e, ui::pinnedButton(e, tab));
}

// A pinned button: the accent tile with the icon, and the badge and run dot over its corner.
ExtensionToolbarBarView::Pinned ExtensionToolbarBarView::newPinned(const std::string& id) {
    Pinned p;
    p.button = stripButton();
    // The button carries its own copy of the id, freed with it, so the handlers need no pointer
    // into pinned_, whose entries are cleared on a rebuild.
    g_object_set_data_full(G_OBJECT(p.button), "ostrel-ext-id", g_strdup(id.c_str()), g_free);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Here the 24 by 24 tile sits in the upper left of the 28 by 26 frame, leaving 4 pixels on the
    // right and 2 below for the badge to overhang.
    gtk_widget_set_size_request(frame, 28, 26);
    GtkWidget* tile = gtk_overlay_new();
    gtk_widget_set_size_request(tile, 24, 24);
    gtk_widget_set_halign(tile, GTK_ALIGN_START);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    p.tileBack = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(p.tileBack, "ostrel-ext-tile");
    gtk_widget_set_halign(p.tileBack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(p.tileBack, GTK_ALIGN_CENTER);
    gtk_overlay_set_child(GTK_OVERLAY(tile), p.tileBack);
    p.iconHolder = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_halign(p.iconHolder, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(p.iconHolder, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile), p.iconHolder);
    gtk_box_append(GTK_BOX(frame), tile);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), frame);
    p.badge = gtk_label_new("");
    gtk_widget_add_css_class(p.badge, "ostrel-ext-badge");
    gtk_widget_set_halign(p.badge, GTK_ALIGN_END);
    gtk_widget_set_valign(p.badge, GTK_ALIGN_END);
    gtk_widget_set_can_target(p.badge, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), p.badge);
    p.dot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(p.dot, "ostrel-ext-dot");
    gtk_widget_set_halign(p.dot, GTK_ALIGN_END);
    gtk_widget_set_valign(p.dot, GTK_ALIGN_END);
    // At the frame's size the dot's right edge is at 28 - 4 = 24, level with the tile's, and its
    // bottom edge at 26 - 3 = 23, one pixel above the tile's.
    gtk_widget_set_margin_end(p.dot, 4);
    gtk_widget_set_margin_bottom(p.dot, 3);
    gtk_widget_set_can_target(p.dot, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), p.dot);
    gtk_button_set_child(GTK_BUTTON(p.button), overlay);
    connectPinned(p.button);
    return p;
}

// A click runs the extension's action; a secondary click opens its menu.
void ExtensionToolbarBarView::connectPinned(GtkWidget* button) {
    // The swallow check keeps the press that dismissed this button's popup from opening it
    // straight away again. A popup that the action starts appears through activePopupExtensionID
    // at the next refresh.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                         auto* self = static_cast<ExtensionToolbarBarView*>(data);
                         if (self->swallowsClick(GTK_WIDGET(b))) return;
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "ostrel-ext-id"));
                         self->session_.extensionManager().triggerExtensionAction(id);
                     }),
                     this);
    // The button's "clicked" signal answers to the primary button, so the secondary one needs a
    // gesture of its own.
    GtkGesture* secondary = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
    g_signal_connect(secondary, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double, double, gpointer data) {
                         auto* self = static_cast<ExtensionToolbarBarView*>(data);
                         GtkWidget* b = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g));
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "ostrel-ext-id"));
                         self->showContextMenu(id, b);
                     }),
                     this);
    // The widget takes over the gesture's reference, so it is not released here.
    gtk_widget_add_controller(button, GTK_EVENT_CONTROLLER(secondary));
}

void ExtensionToolbarBarView::showPinned(Pinned& p, const InstalledExtension& e, const PinnedButtonModel& model) {
    setWidgetCSS(p.tileBack, "background-color: " + extensionCSSColor(model.accent, 0.14) + ";");
    // The extension's own image when it has one, else its symbol in its colour.
    GdkPaintable* icon = extensionwidgets::extensionIcon(e);
    // The image widget is replaced when the symbol or the icon differs, or when the holder is
    // still empty on a new button. Icons are compared by pointer, not by their pixels.
    if (p.symbol != model.symbol || p.icon != icon || !gtk_widget_get_first_child(p.iconHolder)) {
        if (GtkWidget* old = gtk_widget_get_first_child(p.iconHolder)) gtk_box_remove(GTK_BOX(p.iconHolder), old);
        GtkWidget* image = icon ? gtk_image_new_from_paintable(icon) : extensionSymbolImage(model.symbol, 13);
        if (icon) gtk_image_set_pixel_size(GTK_IMAGE(image), 15);
        gtk_box_append(GTK_BOX(p.iconHolder), image);
        p.symbol = model.symbol;
        p.icon = icon;
    }
    // An extension's own image keeps its colours; a symbol is tinted on each pass, as the accent
    // can change while the symbol stays the same.
    if (!icon)
        setWidgetCSS(gtk_widget_get_first_child(p.iconHolder), "color: " + extensionCSSColor(model.accent) + ";");
    gtk_widget_set_visible(p.badge, model.badge.has_value());
    gtk_label_set_text(GTK_LABEL(p.badge), model.badge.value_or("").c_str());
    setWidgetCSS(p.badge, "background-color: " + extensionCSSColor(model.badgeColor) + ";");
    gtk_widget_set_visible(p.dot, model.runDot);
    setPlainTooltip(p.button, model.help.c_str());
}

void ExtensionToolbarBarView::refreshMenu() {
    ExtensionManager& m = session_.extensionManager();
    // A popover cannot open on a button that is not on screen. The flag stays raised meanwhile,
    // and the "map" handler brings the refresh that opens it.
    bool want = m.isShowingToolbarPuzzlePopover.get() && gtk_widget_get_mapped(puzzle_);
    bool shown = gtk_widget_get_visible(menuPopover_);
    if (want) {
        // Rebuilt only when what it lists changed, so a loading page leaves its rows alone.
        auto list = m.extensions.get();
        auto tabID = session_.activeTabID.get();
        std::string host = extensionCurrentHost(session_.activeTab());
        // Opening always rebuilds the rows, even if nothing differs from the last time they were
        // shown. While the menu is open, the extensions, the active tab and its host are compared
        // instead.
        if (!shown || menuExtensions_ != list || menuTabID_ != tabID || menuHost_ != host) {
            menu_->refresh();
            menuExtensions_ = std::move(list);
            menuTabID_ = tabID;
            menuHost_ = host;
        }
    }
    if (want == shown) return;
    // Closing emits "closed"; unmuted, that would count as a person's dismissal, and the next
    // quick click on the puzzle button would be swallowed.
    syncing_ = true;
    if (want) gtk_popover_popup(GTK_POPOVER(menuPopover_));
    else gtk_popover_popdown(GTK_POPOVER(menuPopover_));
    syncing_ = false;
}

// Takes the popup's widgets down without telling the manager, so callers that mean to end the
// popup must change the active id there. Calling it with no popup open does nothing.
void ExtensionToolbarBarView::closePopup() {
    if (!popupPopover_) return;
    syncing_ = true;
    gtk_popover_popdown(GTK_POPOVER(popupPopover_));
    syncing_ = false;
    // The content leaves the popover before its host is deleted, since the header buttons call
    // back into that host. Unparenting comes last and releases the popover itself.
    gtk_popover_set_child(GTK_POPOVER(popupPopover_), nullptr);
    popup_.reset();
    gtk_widget_unparent(popupPopover_);
    popupPopover_ = nullptr;
    popupAnchor_ = nullptr;
}

void ExtensionToolbarBarView::refreshPopup() {
    ExtensionManager& m = session_.extensionManager();
    auto placement = popupPlacement(m.activePopupExtensionID.get(), m.extensions.get());
    GtkWidget* anchor = nullptr;
    // The popup hangs on the pinned button when the placement asks for it and that button exists,
    // else on the puzzle button.
    if (placement)
        anchor = placement->underPinnedButton && pinnedButton(placement->id) ? pinnedButton(placement->id) : puzzle_;
    // The anchor is null just when there is no placement, and the first test then keeps the null
    // from reaching GTK.
    if (!placement || !gtk_widget_get_mapped(anchor)) {
        closePopup();
        return;
    }
    // For the same extension under the same button the host updates in place, so its page is not
    // loaded anew by each refresh.
    if (popup_ && popup_->extensionID() == placement->id && popupAnchor_ == anchor) {
        popup_->update();
        return;
    }
    // Another extension or another anchor needs a new popover, and there is room for one at a
    // time, so the old one goes first.
    closePopup();
    std::string id = placement->id;
    popupAnchor_ = anchor;
    popupPopover_ = newPopover(anchor);
    // Dismissing the popover closes it only while it is still the open one.
    popup_ =
        std::make_unique<ExtensionPopupHost>(session_, id, [this, id] { session_.extensionManager().closePopup(id); });
    gtk_popover_set_child(GTK_POPOVER(popupPopover_), popup_->widget());
    // A person's dismissal is passed to the manager, and the widgets go in the refresh that
    // follows, not inside the popover's own signal. The anchor is noted now, because closePopup
    // clears it.
    g_signal_connect_swapped(popupPopover_, "closed", G_CALLBACK(+[](ExtensionToolbarBarView* self) {
                                 if (self->syncing_ || !self->popup_) return;
                                 self->lastClosedAnchor_ = self->popupAnchor_;
                                 self->lastClosedAt_ = g_get_monotonic_time();
                                 self->session_.extensionManager().closePopup(self->popup_->extensionID());
                             }),
                             this);
    syncing_ = true;
    gtk_popover_popup(GTK_POPOVER(popupPopover_));
    syncing_ = false;
}

namespace {

// What the context menu's actions act on.
struct MenuContext {
    // Not owned: the session has to outlive the menu.
    BrowserSession* session;
    std::string id;
    // Copied when the menu opens, so the block command acts on the host its label was made for,
    // even if the tab moves on meanwhile.
    std::string host;
};

void addCommand(GSimpleActionGroup* group, MenuContext* ctx, const char* name, ExtensionContextCommand command) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    // The command travels as an integer on the action, which lets one handler serve them all. A
    // command with value 0 is stored as a null pointer and reads back as 0, so it works too.
    g_object_set_data(G_OBJECT(a), "ostrel-ext-command", GINT_TO_POINTER(int(command)));
    g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
                         auto* c = static_cast<MenuContext*>(data);
                         BrowserSession& s = *c->session;
                         ExtensionManager& m = s.extensionManager();
                         auto command = ExtensionContextCommand(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), "ostrel-ext-command")));
                         switch (command) {
                             case ExtensionContextCommand::toggleBlockHost: m.toggleBlockHost(c->id, c->host); break;
                             case ExtensionContextCommand::openOptions: m.openOptionsPage(c->id); break;
                             case ExtensionContextCommand::unpin: m.togglePinToToolbar(c->id); break;
                             case ExtensionContextCommand::reload: m.reloadExtension(c->id); break;
                             case ExtensionContextCommand::manage:
                                 m.setInspectingExtensionID(c->id);
                                 s.openExtensionManager();
                                 break;
                             case ExtensionContextCommand::disable: m.setExtensionEnabled(c->id, false); break;
                             default: break;
                         }
                     }),
                     ctx);
    // The group holds its own reference to the action, so the one from creation is dropped.
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(a));
    g_object_unref(a);
}

// The menu's actions, "ext.*": a disabled title, the commands, and the access modes as one choice
// (the current one carries the check). The group owns the context.
GSimpleActionGroup* contextActions(BrowserSession& session, const InstalledExtension& item, const std::string& host) {
    auto* ctx = new MenuContext{&session, item.id, host};
    GSimpleActionGroup* group = g_simple_action_group_new();
    // The context is deleted with the group, whose actions have it as their handler data.
    g_object_set_data_full(
        G_OBJECT(group), "ostrel-ext-context", ctx, +[](gpointer p) { delete static_cast<MenuContext*>(p); });
    GSimpleAction* title = g_simple_action_new("title", nullptr);
    g_simple_action_set_enabled(title, FALSE);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(title));
    g_object_unref(title);
    addCommand(group, ctx, "block", ExtensionContextCommand::toggleBlockHost);
    addCommand(group, ctx, "options", ExtensionContextCommand::openOptions);
    addCommand(group, ctx, "unpin", ExtensionContextCommand::unpin);
    addCommand(group, ctx, "reload", ExtensionContextCommand::reload);
    addCommand(group, ctx, "manage", ExtensionContextCommand::manage);
    addCommand(group, ctx, "disable", ExtensionContextCommand::disable);
    // The state is the current mode as a string. GTK checks the menu item whose target equals it,
    // which makes the modes a radio choice.
    GSimpleAction* access = g_simple_action_new_stateful("access", G_VARIANT_TYPE_STRING,
                                                         g_variant_new_string(rawValue(item.hostAccessMode).c_str()));
    // Choosing a mode asks for a state change, which lands here. A string that names no mode is
    // ignored. The action's own state is left as it was, since the next menu is built afresh from
    // the record.
    g_signal_connect(access, "change-state", G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer data) {
                         auto* c = static_cast<MenuContext*>(data);
                         if (auto mode = hostAccessModeFromRaw(g_variant_get_string(value, nullptr)))
                             c->session->extensionManager().setHostAccessMode(c->id, *mode);
                     }),
                     ctx);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(access));
    g_object_unref(access);
    return group;
}

// These names must match the ones registered in contextActions under the "ext" prefix, or the item
// would find no action. Null tells contextMenuModel to leave the entry out.
const char* actionFor(ExtensionContextCommand c) {
    switch (c) {
        case ExtensionContextCommand::toggleBlockHost: return "ext.block";
        case ExtensionContextCommand::openOptions: return "ext.options";
        case ExtensionContextCommand::unpin: return "ext.unpin";
        case ExtensionContextCommand::reload: return "ext.reload";
        case ExtensionContextCommand::manage: return "ext.manage";
        case ExtensionContextCommand::disable: return "ext.disable";
        default: return nullptr;
    }
}

GMenu* accessSubmenu(const ExtensionContextMenuItem& e) {
    GMenu* sub = g_menu_new();
    for (const auto& s : e.submenu) {
        GMenuItem* mi = g_menu_item_new(s.label.c_str(), nullptr);
        // The target is written with the same rawValue as the action's state; otherwise no item
        // would carry the check. The menu item takes over the new variant.
        g_menu_item_set_action_and_target_value(mi, "ext.access", g_variant_new_string(rawValue(s.mode).c_str()));
        g_menu_append_item(sub, mi);
        g_object_unref(mi);
    }
    return sub;
}

// The entries as menu sections, a divider closing each.
GMenu* contextMenuModel(const std::vector<ExtensionContextMenuItem>& entries) {
    GMenu* model = g_menu_new();
    GMenu* section = g_menu_new();
    // For title, divider, options, reload this gives two sections: the title alone, then options
    // and reload. GTK draws the line between sections, so a divider adds no item of its own.
    for (const auto& e : entries) {
        using Kind = ExtensionContextMenuItem::Kind;
        if (e.kind == Kind::divider) {
            // The model keeps its own reference to the finished section, so the local one is
            // released and a fresh section is started.
            g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        } else if (e.kind == Kind::title) {
            g_menu_append(section, e.label.c_str(), "ext.title");
        } else if (e.kind == Kind::submenu) {
            GMenu* sub = accessSubmenu(e);
            g_menu_append_submenu(section, e.label.c_str(), G_MENU_MODEL(sub));
            g_object_unref(sub);
        } else if (const char* action = actionFor(e.command)) {
            g_menu_append(section, e.label.c_str(), action);
        }
    }
    // No divider follows the last entries, so their section is added here.
    g_menu_append_section(model, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return model;
}

}  // namespace

void ExtensionToolbarBarView::showContextMenu(const std::string& id, GtkWidget* button) {
    ExtensionManager& m = session_.extensionManager();
    auto item = m.extensionItem(id);
    // The extension may have been removed since its button was drawn.
    if (!item) return;
    // Read once and given to both the actions and the labels, so that the two agree on the host.
    std::string host = extensionCurrentHost(session_.activeTab());
    GSimpleActionGroup* group = contextActions(session_, *item, host);
    GMenu* model = contextMenuModel(pinnedContextMenu(*item, host));
    // The previous menu is kept after it closes and goes here, when the next one opens, or earlier
    // with a rebuild of the strip or the destructor.
    if (contextMenu_) gtk_widget_unparent(contextMenu_);
    contextMenu_ = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
    g_object_unref(model);
    // Resolves the "ext.*" names for the menu's items. With the local reference dropped, the
    // popover keeps the group, and through it the context, alive.
    gtk_widget_insert_action_group(contextMenu_, "ext", G_ACTION_GROUP(group));
    g_object_unref(group);
    // Hung on the button itself, which is why refreshPinned detaches the menu before it removes
    // the buttons.
    gtk_widget_set_parent(contextMenu_, button);
    gtk_popover_set_position(GTK_POPOVER(contextMenu_), GTK_POS_BOTTOM);
    gtk_popover_popup(GTK_POPOVER(contextMenu_));
}

}  // namespace ostrel::ui
