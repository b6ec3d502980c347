/*
 * Presents the extension manager as a modal window with a searchable, filterable grid of cards,
 * and owns the creator and detail sheets above it. The manager's flags decide what is open:
 * buttons change a flag, and the observers here open or close the matching window. The object
 * outlives its window, so connections_ watches the main flag throughout, while openConnections_,
 * the widget pointers and the pending redraw belong to one presentation and end in close().
 * Changes to the extension list or developer mode pass through scheduleRefresh to one idle
 * refresh, whereas search and category changes refresh at once. Each refresh updates the header,
 * banner and grid, and then matches the sheets to the manager's flags.
 */
#include "ui/extensions/ExtensionManagerWindow.h"

#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "ui/extensions/ExtensionCard.h"
#include "ui/extensions/ExtensionCreatorSheet.h"
#include "ui/extensions/ExtensionDetailSheet.h"
#include "ui/SymbolIcons.h"
#include "ui/extensions/ExtensionWidgets.h"

namespace ostrel::ui {

using namespace extensionwidgets;
namespace ev = extensionview;

ExtensionManagerWindow::ExtensionManagerWindow(BrowserSession& session, ExtensionManager& manager, Workspace* workspace,
                                               GtkWindow* parent)
    : session_(session), manager_(manager), workspace_(workspace), parent_(parent) {
    // Lives as long as this object, unlike the observers added in open(), because it has to notice
    // the flag going up while no window exists.
    connections_.emplace_back(manager_.isShowingExtensionManager.observe([this](bool shown) {
        if (shown) open();
        else close();
    }));
    // Covers a flag that was already up before the observer was connected. If a window is open by
    // now, open() merely brings it forward.
    if (manager_.isShowingExtensionManager.get()) open();
}

// The flag's observer goes first, so that nothing can reopen the window while it is being taken
// down. close() leaves the manager's flags as they are.
ExtensionManagerWindow::~ExtensionManagerWindow() {
    connections_.clear();
    close();
}

void ExtensionManagerWindow::open() {
    if (window_) {
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    // Each presentation starts with an empty search and the first chip.
    searchQuery_.clear();
    selectedCategory_ = ev::FilterCategory::all;
    // The widgets have to exist before the observers below are connected, since refreshBanner and
    // syncSheets run straight from them and use the window.
    build();
    // The parameter is generic because the same handler serves the extension list and the
    // developer switch, whose values differ in type. Both ignore the value and read the manager's
    // state when the redraw runs.
    auto redraw = [this](const auto&) { scheduleRefresh(); };
    openConnections_.emplace_back(manager_.extensions.observe(redraw));
    openConnections_.emplace_back(manager_.isDeveloperMode.observe(redraw));
    // Updated directly and not through the idle redraw, since a new message does not require
    // rebuilding the cards.
    openConnections_.emplace_back(manager_.lastOperationBanner.observe([this](const auto&) { refreshBanner(); }));
    openConnections_.emplace_back(manager_.isShowingCreatorSheet.observe([this](const auto&) { syncSheets(); }));
    openConnections_.emplace_back(manager_.inspectingExtensionID.observe([this](const auto&) { syncSheets(); }));
    refresh();
    gtk_window_present(GTK_WINDOW(window_));
    // Return is "完成" until the person moves the focus.
    if (GtkWidget* done = findNamed(window_, "done")) gtk_widget_grab_focus(done);
    syncSheets();
}

// The order matters: observers are disconnected before anything they touch disappears, the idle
// redraw is cancelled because it holds this, and the sheets go before the window that is their
// parent. Calling it with no window open is harmless, as when the destructor follows an earlier
// close.
void ExtensionManagerWindow::close() {
    openConnections_.clear();
    if (refreshSource_) {
        // The id is nonzero only while the idle call is pending, as the callback resets it;
        // removing a source that has already finished would make GLib complain.
        g_source_remove(refreshSource_);
        refreshSource_ = 0;
    }
    detail_.reset();
    creator_.reset();
    if (!window_) return;
    GtkWidget* w = window_;
    // Cleared before the destruction, so that a handler running during it finds the window already
    // closed. The card and chip lists hold borrowed pointers and are emptied for the same reason.
    window_ = nullptr;
    cards_.clear();
    chips_.clear();
    gtk_window_destroy(GTK_WINDOW(w));
}

GtkWidget* ExtensionManagerWindow::widgetNamed(const char* name) const {
    return window_ ? findNamed(window_, name) : nullptr;
}

// Searches the cards now in the grid, so an installed extension that the search or category hides
// gives null, as does any id while the window is closed.
GtkWidget* ExtensionManagerWindow::cardFor(const std::string& id) const {
    for (const auto& [cardID, w] : cards_)
        if (cardID == id) return w;
    return nullptr;
}

std::vector<InstalledExtension> ExtensionManagerWindow::filteredExtensions() const {
    return ev::filteredExtensions(manager_.extensions.get(), selectedCategory_, searchQuery_);
}

void ExtensionManagerWindow::build() {
    installStyle();
    window_ =
        modalWindow("扩展程序与插件中心", parent_, 820, 600, [this] { manager_.setShowingExtensionManager(false); });
    // This is the smallest size the window can be given, slightly below the 820 by 600 it opens
    // with.
    gtk_widget_set_size_request(window_, 780, 560);
    GtkWidget* root = vbox(0);
    gtk_window_set_child(GTK_WINDOW(window_), root);
    gtk_box_append(GTK_BOX(root), headerBar());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), toolbarAndFilterBar());
    gtk_box_append(GTK_BOX(root), bannerRow());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), cardList());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    addFooter(root);
    addReturnKey();
}

// The banner of the last operation, which fades in and out.
GtkWidget* ExtensionManagerWindow::bannerRow() {
    banner_ = named(hbox(8), "banner");
    gtk_widget_add_css_class(banner_, "ext-banner");
    bannerIcon_ = symbolImage("checkmark.circle.fill", 12, "ext-banner-icon");
    bannerLabel_ = named(text(""), "banner-text");
    gtk_label_set_wrap(GTK_LABEL(bannerLabel_), TRUE);
    gtk_box_append(GTK_BOX(banner_), bannerIcon_);
    gtk_box_append(GTK_BOX(banner_), bannerLabel_);
    gtk_box_append(GTK_BOX(banner_), spacer());
    bannerRevealer_ = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(bannerRevealer_), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_child(GTK_REVEALER(bannerRevealer_), banner_);
    gtk_revealer_set_transition_duration(GTK_REVEALER(bannerRevealer_), 200);
    // Starts hidden because a crossfading revealer takes its full height even while its child is
    // faded out, which would leave a blank row.
    gtk_widget_set_visible(bannerRevealer_, FALSE);
    // A fade keeps the row's height: once it has faded out, the row goes.
    g_signal_connect(bannerRevealer_, "notify::child-revealed", G_CALLBACK(+[](GtkRevealer* r, GParamSpec*, gpointer) {
                         // "child-revealed" is notified at the end of both fades. Testing the
                         // target state hides the row after a fade-out alone; a message that
                         // arrives in the middle of one has set the target back to true, so its
                         // row stays.
                         if (!gtk_revealer_get_reveal_child(r)) gtk_widget_set_visible(GTK_WIDGET(r), FALSE);
                     }),
                     nullptr);
    return bannerRevealer_;
}

// The cards in two columns, or the empty state in their place.
GtkWidget* ExtensionManagerWindow::cardList() {
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_add_css_class(scroll, "ext-list");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    listStack_ = gtk_stack_new();
    grid_ = named(gtk_flow_box_new(), "grid");
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(grid_), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(grid_), TRUE);
    // Equal minimum and maximum fix the grid at two columns whatever the width, and the
    // homogeneous setting gives the cards equal sizes.
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(grid_), 2);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(grid_), 2);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(grid_), 14);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(grid_), 14);
    // Keeps a few cards at the top at their natural height instead of stretching them over the
    // whole list.
    gtk_widget_set_valign(grid_, GTK_ALIGN_START);
    setMargins(grid_, 20, 20);
    gtk_stack_add_named(GTK_STACK(listStack_), grid_, "grid");
    gtk_stack_add_named(GTK_STACK(listStack_), emptyStateView(), "empty");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), listStack_);
    return scroll;
}

void ExtensionManagerWindow::addFooter(GtkWidget* root) {
    GtkWidget* footer = hbox(6);
    gtk_widget_add_css_class(footer, "ext-bar");
    setMargins(footer, 20, 12);
    gtk_box_append(GTK_BOX(footer), text(ev::kFooterText, "ext-footer-text"));
    gtk_box_append(GTK_BOX(footer), spacer());
    GtkWidget* done = named(gtk_button_new_with_label("完成"), "done");
    gtk_widget_add_css_class(done, "suggested-action");
    setOnClick(done, [this] { manager_.setShowingExtensionManager(false); });
    gtk_box_append(GTK_BOX(footer), done);
    gtk_box_append(GTK_BOX(root), footer);
    // The default widget is what Return reaches from the search field, which is set to activate
    // it.
    gtk_window_set_default_widget(GTK_WINDOW(window_), done);
}

void ExtensionManagerWindow::addReturnKey() {
    // Return is "完成" wherever the focus is: a focused button would take it as its own click (the
    // chooser it opened, again). A text field keeps it for its input method and then passes it on.
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the window sees the key before the focused widget does; in the bubble
    // phase a focused button would already have consumed it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect_swapped(
        keys, "key-pressed",
        G_CALLBACK(+[](ExtensionManagerWindow* self, guint keyval, guint, GdkModifierType state) -> gboolean {
            if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) return FALSE;
            // Return with one of these modifiers passes through untouched. Caps Lock and Num Lock
            // are not in the mask, so plain Return still works while they are on.
            if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) return FALSE;
            GtkWidget* focus = self->window_ ? gtk_root_get_focus(GTK_ROOT(self->window_)) : nullptr;
            if (focus && GTK_IS_EDITABLE(focus)) return FALSE;
            self->manager_.setShowingExtensionManager(false);
            // Stops the key here, so the focused button does not get it as well. The handler reads
            // nothing of the window after lowering the flag, which may have destroyed it.
            return TRUE;
        }),
        this);
    // The window takes ownership of the controller, so the handler and its pointer to this end
    // with the window.
    gtk_widget_add_controller(window_, keys);
}

GtkWidget* ExtensionManagerWindow::headerBar() {
    GtkWidget* row = hbox(12);
    gtk_widget_add_css_class(row, "ext-bar");
    setMargins(row, 20, 14);
    GtkWidget* tile = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(tile, "ext-icon-tile");
    gtk_widget_set_valign(tile, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(tile, GTK_ALIGN_START);
    gtk_widget_set_size_request(tile, 32, 32);
    GtkWidget* icon = symbolImage("puzzlepiece.extension.fill", 15);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(icon, 32, 32);
    gtk_box_append(GTK_BOX(tile), icon);
    gtk_box_append(GTK_BOX(row), tile);

    GtkWidget* titleBlock = vbox(2);
    gtk_widget_set_valign(titleBlock, GTK_ALIGN_CENTER);
    GtkWidget* titleRow = hbox(8);
    gtk_box_append(GTK_BOX(titleRow), text("扩展程序与插件中心", "ext-title"));
    GtkWidget* address = text("ostrel://extensions", "ext-address");
    gtk_widget_set_valign(address, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(titleRow), address);
    gtk_box_append(GTK_BOX(titleBlock), titleRow);
    counts_ = named(text("", "ext-secondary"), "counts");
    gtk_box_append(GTK_BOX(titleBlock), counts_);
    gtk_box_append(GTK_BOX(row), titleBlock);
    gtk_box_append(GTK_BOX(row), spacer());

    developerPill_ = hbox(6);
    gtk_widget_add_css_class(developerPill_, "ext-pill");
    gtk_widget_set_valign(developerPill_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(developerPill_), text("开发者模式"));
    developerSwitch_ = named(gtk_switch_new(), "developer-mode");
    gtk_widget_set_valign(developerSwitch_, GTK_ALIGN_CENTER);
    // Setting the switch in refreshHeader also emits this notification; refreshing_ keeps that
    // from being sent to the manager as a user's choice.
    g_signal_connect_swapped(developerSwitch_, "notify::active", G_CALLBACK(+[](ExtensionManagerWindow* self) {
                                 if (self->refreshing_) return;
                                 self->manager_.setDeveloperMode(
                                     gtk_switch_get_active(GTK_SWITCH(self->developerSwitch_)));
                             }),
                             this);
    gtk_box_append(GTK_BOX(developerPill_), developerSwitch_);
    gtk_box_append(GTK_BOX(row), developerPill_);

    GtkWidget* closeButton = named(symbolButton("xmark", "", 16), "close");
    gtk_widget_add_css_class(closeButton, "flat");
    gtk_widget_set_valign(closeButton, GTK_ALIGN_CENTER);
    setOnClick(closeButton, [this] { manager_.setShowingExtensionManager(false); });
    gtk_box_append(GTK_BOX(row), closeButton);
    return row;
}

GtkWidget* ExtensionManagerWindow::toolbarAndFilterBar() {
    GtkWidget* bar = vbox(10);
    gtk_widget_add_css_class(bar, "ext-bar");
    setMargins(bar, 20, 10);

    GtkWidget* row1 = hbox(10);
    GtkWidget* chips = hbox(4);
    for (auto category : ev::kAllFilterCategories) {
        GtkWidget* chip = gtk_button_new_with_label(ev::rawValue(category).c_str());
        gtk_widget_add_css_class(chip, "ext-chip");
        gtk_widget_set_name(chip, ("chip-" + ev::rawValue(category)).c_str());
        // The category is captured by value because the loop variable ends with its iteration.
        // Refreshing at once is possible inside the click, since a refresh restyles the chips and
        // does not recreate them.
        setOnClick(chip, [this, category] {
            selectedCategory_ = category;
            refresh();
        });
        // refreshHeader goes through these pairs to mark the selected chip.
        chips_.emplace_back(category, chip);
        gtk_box_append(GTK_BOX(chips), chip);
    }
    gtk_box_append(GTK_BOX(row1), chips);
    gtk_box_append(GTK_BOX(row1), spacer());
    GtkWidget* searchBox = hbox(6);
    gtk_widget_add_css_class(searchBox, "ext-search");
    gtk_widget_set_size_request(searchBox, 240, -1);
    gtk_box_append(GTK_BOX(searchBox), symbolImage("magnifyingglass", 11, "ext-symbol"));
    search_ = named(gtk_text_new(), "search");
    gtk_text_set_activates_default(GTK_TEXT(search_), TRUE);
    gtk_text_set_placeholder_text(GTK_TEXT(search_), "搜索扩展名称、ID 或功能...");
    gtk_widget_set_hexpand(search_, TRUE);
    // Runs on each edit, so the grid follows the typing. The query is copied because the pointer
    // belongs to the entry and changes with its text.
    library::onChanged(search_, [this] {
        searchQuery_ = gtk_editable_get_text(GTK_EDITABLE(search_));
        refresh();
    });
    gtk_box_append(GTK_BOX(searchBox), search_);
    searchClear_ = plainSymbolButton("xmark.circle.fill", 11, "search-clear");
    // Emptying the field is enough: its change handler resets searchQuery_, redraws the grid and
    // updates this button's visibility.
    setOnClick(searchClear_, [this] { gtk_editable_set_text(GTK_EDITABLE(search_), ""); });
    gtk_box_append(GTK_BOX(searchBox), searchClear_);
    gtk_box_append(GTK_BOX(row1), searchBox);
    gtk_box_append(GTK_BOX(bar), row1);

    GtkWidget* row2 = hbox(8);
    auto action = [](const char* symbol, const char* title, const char* name) {
        GtkWidget* b = named(symbolButton(symbol, title, 12), name);
        gtk_widget_add_css_class(b, "ext-action");
        return b;
    };
    GtkWidget* load = action("folder.badge.plus", "加载已解压的扩展程序...", "load-unpacked");
    setOnClick(load, [this] { manager_.promptLoadUnpackedExtension(); });
    gtk_box_append(GTK_BOX(row2), load);
    GtkWidget* install = action("square.and.arrow.down", "安装 CRX / ZIP / .user.js...", "install-package");
    setOnClick(install, [this] { manager_.promptInstallExtensionPackage(); });
    gtk_box_append(GTK_BOX(row2), install);
    GtkWidget* create = action("sparkles.rectangle.stack", "新建自定义脚本 / 扩展...", "create");
    // Raises the flag and creates nothing here; syncSheets builds the sheet when the change is
    // observed.
    setOnClick(create, [this] { manager_.setShowingCreatorSheet(true); });
    gtk_box_append(GTK_BOX(row2), create);
    gtk_box_append(GTK_BOX(row2), spacer());
    // Kept as a member, unlike the three buttons before it, because refreshHeader shows it in
    // developer mode alone.
    reloadAll_ = named(symbolButton("arrow.clockwise", "重新加载全部", 12), "reload-all");
    gtk_widget_add_css_class(reloadAll_, "ext-action");
    setOnClick(reloadAll_, [this] { manager_.reloadAllExtensions(); });
    gtk_box_append(GTK_BOX(row2), reloadAll_);
    gtk_box_append(GTK_BOX(bar), row2);
    return bar;
}

GtkWidget* ExtensionManagerWindow::emptyStateView() {
    GtkWidget* box = named(vbox(12), "empty");
    gtk_widget_set_size_request(box, -1, 320);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), symbolImage("puzzlepiece.extension", 36, "ext-empty-icon"));
    GtkWidget* title = text(ev::kEmptyTitle, "ext-empty-title");
    gtk_label_set_xalign(GTK_LABEL(title), 0.5);
    gtk_box_append(GTK_BOX(box), title);
    GtkWidget* hint = text(ev::kEmptyHint, "ext-secondary");
    gtk_label_set_xalign(GTK_LABEL(hint), 0.5);
    gtk_label_set_justify(GTK_LABEL(hint), GTK_JUSTIFY_CENTER);
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    // Without a limit, a wrapping label would ask for the width of its whole text on one line;
    // this makes the hint break at about 40 characters.
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 40);
    gtk_box_append(GTK_BOX(box), hint);
    return box;
}

// Several published changes in one turn (and a switch flipped inside its own signal) redraw once.
void ExtensionManagerWindow::scheduleRefresh() {
    // A pending redraw covers later changes too, since it reads the state when it runs: three
    // changes in one turn add one idle call. The delay also lets a button inside a card finish its
    // click before refreshGrid destroys that card.
    if (refreshSource_ || !window_) return;
    refreshSource_ = g_idle_add_once(
        [](gpointer self) {
            auto* w = static_cast<ExtensionManagerWindow*>(self);
            // Cleared before the redraw, so that a change published during it can schedule another
            // one. The idle source removes itself after this call, and a kept id would block later
            // redraws.
            w->refreshSource_ = 0;
            w->refresh();
        },
        this);
}

// refreshing_ covers the writes to the developer switch. syncSheets comes last because refreshGrid
// redraws the open detail sheet first; if its extension has been removed, the sheet is dropped
// right after.
void ExtensionManagerWindow::refresh() {
    if (!window_) return;
    refreshing_ = true;
    refreshHeader();
    refreshBanner();
    refreshGrid();
    refreshing_ = false;
    syncSheets();
}

void ExtensionManagerWindow::refreshHeader() {
    gtk_label_set_text(GTK_LABEL(counts_), ev::countsLine(manager_.extensions.get()).c_str());
    bool dev = manager_.isDeveloperMode.get();
    gtk_switch_set_active(GTK_SWITCH(developerSwitch_), dev);
    // The class styles the whole pill, not just the switch, and is set from the manager's value so
    // that changes made elsewhere show up as well.
    if (dev) gtk_widget_add_css_class(developerPill_, "on");
    else gtk_widget_remove_css_class(developerPill_, "on");
    gtk_widget_set_visible(reloadAll_, dev);
    for (const auto& [category, chip] : chips_) {
        if (category == selectedCategory_) gtk_widget_add_css_class(chip, "selected");
        else gtk_widget_remove_css_class(chip, "selected");
    }
    gtk_widget_set_visible(searchClear_, ev::showsSearchClearButton(searchQuery_));
}

// Has its own window check because the banner's observer calls it directly as well as through
// refresh.
void ExtensionManagerWindow::refreshBanner() {
    if (!window_) return;
    auto b = ev::banner(manager_.lastOperationBanner.get());
    // Shown before the reveal, since a hidden revealer cannot play its fade. Hiding is left to the
    // handler in bannerRow, once the fade-out has ended.
    if (b) gtk_widget_set_visible(bannerRevealer_, TRUE);
    gtk_revealer_set_reveal_child(GTK_REVEALER(bannerRevealer_), b.has_value());
    // Without a message the old text, icon and colour stay, so the banner fades out with its
    // contents instead of turning blank first.
    if (!b) return;
    gtk_label_set_text(GTK_LABEL(bannerLabel_), b->text.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(bannerIcon_), iconNameForSymbol(b->symbol));
    if (b->isFailure) gtk_widget_add_css_class(banner_, "warning");
    else gtk_widget_remove_css_class(banner_, "warning");
}

void ExtensionManagerWindow::refreshGrid() {
    auto shown = filteredExtensions();
    // Emptied before the widgets go, so the list holds no pointer to a removed card. All cards are
    // rebuilt on each refresh, which means that state kept in a card widget would be lost here.
    cards_.clear();
    while (GtkWidget* child = gtk_widget_get_first_child(grid_)) gtk_flow_box_remove(GTK_FLOW_BOX(grid_), child);
    for (const auto& e : shown) {
        GtkWidget* card = extensionCard(e, manager_, workspace_);
        // The flow box wraps what it is given in a child of its own, so the card pointer is
        // recorded here and not read back from the grid.
        cards_.emplace_back(e.id, card);
        gtk_flow_box_append(GTK_FLOW_BOX(grid_), card);
    }
    gtk_stack_set_visible_child_name(GTK_STACK(listStack_), shown.empty() ? "empty" : "grid");
    // Independent of the filter: the sheet is redrawn even when its extension's card is not among
    // those shown.
    if (detail_) detail_->refresh();
}

// The sheets follow the manager's flags, and only while this window is open.
void ExtensionManagerWindow::syncSheets() {
    if (!window_) return;
    bool creatorShown = manager_.isShowingCreatorSheet.get();
    // Acts only when flag and sheet disagree, so repeated calls from refresh leave an open form
    // and its typed text alone.
    if (creatorShown && !creator_) {
        creator_ = std::make_unique<ExtensionCreatorSheet>(manager_, GTK_WINDOW(window_));
    } else if (!creatorShown && creator_) {
        creator_.reset();
    }
    std::optional<InstalledExtension> inspected;
    // An id the manager no longer knows gives no record, so the sheet closes when its extension is
    // removed, even if the id is still set.
    if (auto id = manager_.inspectingExtensionID.get()) inspected = manager_.extensionItem(*id);
    // The same id keeps the existing sheet along with a half-typed host. Going from id "a" to "b"
    // replaces it.
    if (inspected && (!detail_ || detail_->extensionID() != inspected->id)) {
        // Dropped before the new one is made; with the assignment alone, the new sheet would be
        // built and presented while the old window was still open.
        detail_.reset();
        detail_ = std::make_unique<ExtensionDetailSheet>(session_, manager_, *inspected, GTK_WINDOW(window_));
    } else if (!inspected && detail_) {
        detail_.reset();
    }
}

}  // namespace ostrel::ui
