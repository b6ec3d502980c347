/*
 * Shows the state of the address-field model and passes the user's input to it. Edits, commands
 * and focus changes go from the field to the model; what the model and the session publish comes
 * back through observers that end in refreshChrome and refreshPanel, which redraw from current
 * state. A focus change wanted by the model is applied later, from an idle callback. The bookmark
 * popover is made on demand, by a timer after the box is first mapped or by an earlier request.
 * The callbacks hold a raw pointer to this object, so the destructor cuts them off before it frees
 * the popover and the panel.
 */
#include "ui/omnibox/ToolbarOmnibox.h"

#include "core/browser/BrowserSession.h"
#include "core/settings/BrowserSettings.h"
#include "ui/omnibox/OmniboxBookmarkPopover.h"
#include "ui/omnibox/OmniboxStyle.h"
#include "ui/omnibox/OmniboxSuggestionPanel.h"
#include "ui/omnibox/OmniboxSymbols.h"
#include "ui/omnibox/PlainTooltip.h"
#include "ui/omnibox/PopoverHost.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui {

// Sinking the floating reference makes this object an owner, so the box survives being taken out
// of the toolbar.
ToolbarOmnibox::OwnedBox::OwnedBox()
    : widget(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6)))) {}

ToolbarOmnibox::OwnedBox::~OwnedBox() {
    // A parent holds its own reference, so dropping ours alone would leave the box alive inside
    // the toolbar.
    if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
    g_object_unref(widget);
}

namespace {
constexpr guint kBookmarkPopoverDelayMs = 1000;

GtkWidget* flatIconButton(const char* iconName, int pixelSize, const char* cssClass) {
    GtkWidget* b = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(b), themeIconImage(iconName, pixelSize));
    gtk_widget_add_css_class(b, "flat");
    if (cssClass) gtk_widget_add_css_class(b, cssClass);
    // A click leaves the keyboard focus where it was, so pressing one of these buttons does not
    // take it out of the text.
    gtk_widget_set_focus_on_click(b, FALSE);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    return b;
}

// The button must come from flatIconButton: its child is cast to an image without a check.
void setButtonIcon(GtkWidget* button, const char* iconName, int pixelSize) {
    setThemeIcon(GTK_IMAGE(gtk_button_get_child(GTK_BUTTON(button))), iconName, pixelSize);
}
}  // namespace

ToolbarOmnibox::ToolbarOmnibox(BrowserSession& session) : session_(session), model_(session.addressField()) {
    installOmniboxStyles();
    // The widgets must exist before anything below runs, because the observers and the last
    // refreshChrome write to them.
    build();
    model_.attach(&field_);
    field_.onEdit = [this] { model_.textEdited(); };
    field_.onCommand = [this](OmniboxFieldCommand c) { return model_.performCommand(c); };
    field_.onFocusChanged = [this](bool focused) { model_.focusChanged(focused); };
    gtk_text_set_placeholder_text(GTK_TEXT(field_.widget()), "搜索或输入网址");

    panel_ = std::make_unique<OmniboxSuggestionPanel>(session_, box_.widget, entryWidget());
    panel_->onSelect = [this](const OmniboxSuggestion& row) { model_.rowClicked(row); };
    panel_->onDismiss = [this] { model_.panelDismissed(); };
    // The star's popover is built once the window has drawn, out of the first page's way; opened
    // before that, it is built then.
    connections_.emplace_back(session_.isShowingOmniboxBookmarkPopover.observe([this](const bool& shown) {
        // A popover that exists already is left alone here. One built at this point came too late
        // for the change that asked for it, so it is told the shown state by hand.
        if (shown && !bookmarkPopover_) bookmarkPopover().followShownState(true);
    }));
    g_signal_connect_swapped(box_.widget, "map", G_CALLBACK(+[](ToolbarOmnibox* o) { o->prepareBookmarkPopover(); }),
                             this);

    connections_.emplace_back(model_.display.observe([this](const AddressFieldDisplay&) {
        refreshChrome();
        refreshPanel();
    }));
    connections_.emplace_back(session_.omniboxSuggestions.observe([this](const auto&) { refreshPanel(); }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) { refreshChrome(); }));
    connections_.emplace_back(session_.tabs.observe([this](const auto&) { refreshChrome(); }));
    connections_.emplace_back(session_.bookmarks.observe([this](const auto&) { refreshChrome(); }));
    connections_.emplace_back(session_.settings().adBlockEnabled.observe([this](const bool&) { refreshChrome(); }));
    // Menus and shortcuts steer the focus through the model; the keyboard follows one turn later,
    // to whatever the model wants by then.
    connections_.emplace_back(model_.isFocused.observe([this](const bool& focused) {
        // When the field and the model already agree, as after a click into the text, nothing is
        // queued.
        if (focused != field_.hasFocus()) later([this] { followFocusRequest(); });
    }));
    refreshChrome();
}

ToolbarOmnibox::~ToolbarOmnibox() {
    *alive_ = false;
    // The observers go first, so that no published change can reach refreshChrome or refreshPanel
    // while the rest is taken down.
    connections_.clear();
    g_signal_handlers_disconnect_by_data(box_.widget, this);
    // The timer holds a raw pointer to this object and would otherwise fire after it is gone.
    if (bookmarkPopoverTimer_) g_source_remove(bookmarkPopoverTimer_);
    model_.detach(&field_);
    field_.onEdit = nullptr;
    field_.onCommand = nullptr;
    field_.onFocusChanged = nullptr;
    // The popover was given star_ and starHost_, which still exist here: box_ is a member and is
    // released after this body.
    bookmarkPopover_.reset();
    panel_.reset();
}

// Creates the children in the order they stand on screen, left to right in a left-to-right locale.
// Visibility is not settled here; the refreshChrome call that ends the constructor does that.
void ToolbarOmnibox::build() {
    GtkWidget* box = box_.widget;
    gtk_widget_set_hexpand(box, TRUE);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(box, -1, 28);
    gtk_widget_add_css_class(box, "omnibox");

    leading_ = themeIconImage(symbols::magnifier, 12);
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect_swapped(click, "released", G_CALLBACK(+[](ToolbarOmnibox* o) { o->focusField(); }), this);
    gtk_widget_add_controller(leading_, GTK_EVENT_CONTROLLER(click));
    gtk_box_append(GTK_BOX(box), leading_);

    gtk_box_append(GTK_BOX(box), field_.widget());

    star_ = flatIconButton(symbols::star, 13, "star");
    g_signal_connect_swapped(star_, "clicked", G_CALLBACK(+[](ToolbarOmnibox* o) {
                                 o->session_.ensureActiveTabBookmarked(std::nullopt);
                                 // The click only sets the session's flag. The observer made in
                                 // the constructor builds the popover if it does not exist yet.
                                 o->session_.setShowingOmniboxBookmarkPopover(true);
                             }),
                             this);
    // The star carries its popover, which it presents again whenever the popover's content grows.
    starHost_ = newPopoverHost(star_);
    gtk_widget_set_valign(starHost_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), starHost_);

    shield_ = themeIconImage(symbols::shield, 13);
    gtk_widget_add_css_class(shield_, "shield");
    setPlainTooltip(shield_, "原生规则去广告与追踪保护已开启");
    gtk_box_append(GTK_BOX(box), shield_);

    clear_ = flatIconButton(symbols::clear, 12, "clear");
    g_signal_connect_swapped(clear_, "clicked", G_CALLBACK(+[](ToolbarOmnibox* o) {
                                 o->model_.clearText();
                                 o->refreshChrome();
                             }),
                             this);
    gtk_box_append(GTK_BOX(box), clear_);
    go_ = flatIconButton(symbols::go, 14, "go");
    setPlainTooltip(go_, "前往");
    g_signal_connect_swapped(go_, "clicked", G_CALLBACK(+[](ToolbarOmnibox* o) { o->model_.submit(std::nullopt); }),
                             this);
    gtk_box_append(GTK_BOX(box), go_);
}

void ToolbarOmnibox::focusField() {
    if (!field_.hasFocus()) {
        field_.takeFocus();
    }
    // Focused already (or not given focus by the window yet): the page's address, all selected.
    if (field_.hasFocus() && !model_.text.get().empty()) {
        gtk_editable_select_region(GTK_EDITABLE(entryWidget()), 0, -1);
    }
}

// The single place that creates the popover, shared by the timer, the observer and outside
// callers, so there is one instance. It needs star_ and starHost_, hence build() must have run.
OmniboxBookmarkPopover& ToolbarOmnibox::bookmarkPopover() {
    if (!bookmarkPopover_) {
        bookmarkPopover_ = std::make_unique<OmniboxBookmarkPopover>(session_, star_, starHost_);
    }
    return *bookmarkPopover_;
}

// Called each time the box is mapped. The first check covers a popover already built, the second a
// timer still waiting, so mapping the box repeatedly starts no second timer.
void ToolbarOmnibox::prepareBookmarkPopover() {
    if (bookmarkPopover_ || bookmarkPopoverTimer_) return;
    // By then the first page's pixels are up, and the first Ctrl+D still finds the popover ready.
    bookmarkPopoverTimer_ = g_timeout_add_full(
        G_PRIORITY_LOW, kBookmarkPopoverDelayMs,
        +[](gpointer self) -> gboolean {
            auto* o = static_cast<ToolbarOmnibox*>(self);
            // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here; the
            // destructor would otherwise try to remove a source that no longer exists.
            o->bookmarkPopoverTimer_ = 0;
            o->bookmarkPopover();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

bool ToolbarOmnibox::isEditing() const { return model_.isFocused.get(); }

void ToolbarOmnibox::setFocusFallback(std::function<void()> giveFocusAway) {
    field_.onGiveUpFocus = std::move(giveFocusAway);
}

// Runs the step from the main loop when it is idle. The destructor does not cancel these sources,
// so each carries a weak pointer to alive_ and skips its step once the object is gone. The destroy
// callback frees Pending whether or not the step ran.
void ToolbarOmnibox::later(std::function<void()> step) {
    struct Pending {
        std::weak_ptr<bool> alive;
        std::function<void()> step;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            if (auto alive = p->alive.lock(); alive && *alive) p->step();
            return G_SOURCE_REMOVE;
        },
        new Pending{alive_, std::move(step)}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// Reads the wish again instead of trusting the change that queued it. If the model asks for focus
// and drops the request before the idle callback runs, wanted is false here, the field has no
// focus, and nothing happens.
void ToolbarOmnibox::followFocusRequest() {
    bool wanted = model_.isFocused.get();
    if (wanted && !field_.hasFocus()) {
        focusField();
    } else if (!wanted && field_.hasFocus()) {
        field_.giveUpFocus();
    }
}

// Recomputes the icons, classes and visibility from current state and keeps nothing between calls,
// so the observers may call it in any order and as often as they like.
void ToolbarOmnibox::refreshChrome() {
    auto tab = session_.activeTab();
    bool showsPage = tab && !tab->isHome();
    // The lock follows what the engine said of the connection, never the address's spelling.
    const char* iconName = symbols::magnifier;
    const char* iconClass = "search-icon";
    if (showsPage) {
        // showsPage implies a tab, so the pointer is not null here. With no tab or on the home
        // page the magnifier set above stays.
        switch (tab->connectionSecurity) {
            case ConnectionSecurity::secure: iconName = symbols::lock, iconClass = "secure-icon"; break;
            case ConnectionSecurity::certificateErrors:
                iconName = symbols::brokenLock, iconClass = "broken-icon";
                break;
            case ConnectionSecurity::none: iconName = symbols::globe, iconClass = "plain-icon"; break;
        }
    }
    setThemeIcon(GTK_IMAGE(leading_), iconName, 12);
    // The class set last time is not remembered, so all four are taken off before the current one
    // goes on.
    for (const char* c : {"search-icon", "secure-icon", "broken-icon", "plain-icon"})
        gtk_widget_remove_css_class(leading_, c);
    gtk_widget_add_css_class(leading_, iconClass);

    // The host is hidden rather than the star, since the star sits inside it. While hidden, the
    // star keeps its last icon and tooltip; they are renewed when a page is shown again.
    gtk_widget_set_visible(starHost_, showsPage);
    if (showsPage) {
        bool bookmarked = session_.isBookmarked(tab->url);
        setButtonIcon(star_, bookmarked ? symbols::starFill : symbols::star, 13);
        if (bookmarked) {
            gtk_widget_add_css_class(star_, "on");
        } else {
            gtk_widget_remove_css_class(star_, "on");
        }
        setPlainTooltip(star_, bookmarked ? "编辑此书签或修改所属分组 (Ctrl+D)" : "添加到书签并选择分组 (Ctrl+D)");
    }
    gtk_widget_set_visible(shield_, session_.settings().adBlockEnabled.get());
    const AddressFieldDisplay& shown = model_.display.get();
    gtk_widget_set_visible(clear_, shown.showsClearAndGo);
    gtk_widget_set_visible(go_, shown.showsClearAndGo);
    if (shown.isFocused) {
        gtk_widget_add_css_class(box_.widget, "focused");
    } else {
        gtk_widget_remove_css_class(box_.widget, "focused");
    }
}

void ToolbarOmnibox::refreshPanel() {
    // panel_ is null until the constructor has made it.
    if (panel_) panel_->update(model_.display.get().isPanelPresented);
}

}  // namespace ostrel::ui
