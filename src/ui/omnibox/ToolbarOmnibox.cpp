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

#include <gtkmm/init.h>

namespace ostrel::ui {

GtkmmReady::GtkmmReady() {
    // The window is a plain GtkApplicationWindow; gtkmm's wrappers still need their tables once.
    static const bool ready = (Gtk::init_gtkmm_internals(), true);
    (void)ready;
}

namespace {
GtkWidget* flatIconButton(const char* iconName, int pixelSize, const char* cssClass) {
    GtkWidget* b = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(b), themeIconImage(iconName, pixelSize));
    gtk_widget_add_css_class(b, "flat");
    if (cssClass) gtk_widget_add_css_class(b, cssClass);
    gtk_widget_set_focus_on_click(b, FALSE);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    return b;
}

void setButtonIcon(GtkWidget* button, const char* iconName, int pixelSize) {
    setThemeIcon(GTK_IMAGE(gtk_button_get_child(GTK_BUTTON(button))), iconName, pixelSize);
}
}  // namespace

ToolbarOmnibox::ToolbarOmnibox(BrowserSession& session) : session_(session), model_(session.addressField()) {
    installOmniboxStyles();
    build();
    model_.attach(&field_);
    field_.onEdit = [this] { model_.textEdited(); };
    field_.onCommand = [this](OmniboxFieldCommand c) { return model_.performCommand(c); };
    field_.onFocusChanged = [this](bool focused) { model_.focusChanged(focused); };
    field_.widget().set_placeholder_text("搜索或输入网址");

    panel_ = std::make_unique<OmniboxSuggestionPanel>(session_, GTK_WIDGET(box_.gobj()), entryWidget());
    panel_->onSelect = [this](const OmniboxSuggestion& row) { model_.rowClicked(row); };
    panel_->onDismiss = [this] { model_.panelDismissed(); };
    bookmarkPopover_ = std::make_unique<OmniboxBookmarkPopover>(session_, star_, starHost_);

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
        if (focused != field_.hasFocus()) later([this] { followFocusRequest(); });
    }));
    refreshChrome();
}

ToolbarOmnibox::~ToolbarOmnibox() {
    *alive_ = false;
    connections_.clear();
    model_.detach(&field_);
    field_.onEdit = nullptr;
    field_.onCommand = nullptr;
    field_.onFocusChanged = nullptr;
    bookmarkPopover_.reset();
    panel_.reset();
}

void ToolbarOmnibox::build() {
    box_.set_orientation(Gtk::Orientation::HORIZONTAL);
    box_.set_spacing(6);
    box_.set_hexpand(true);
    box_.set_valign(Gtk::Align::CENTER);
    box_.set_size_request(-1, 28);
    box_.add_css_class("omnibox");
    GtkWidget* box = GTK_WIDGET(box_.gobj());

    leading_ = themeIconImage(symbols::magnifier, 12);
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect_swapped(click, "released", G_CALLBACK(+[](ToolbarOmnibox* o) { o->focusField(); }), this);
    gtk_widget_add_controller(leading_, GTK_EVENT_CONTROLLER(click));
    gtk_box_append(GTK_BOX(box), leading_);

    box_.append(field_.widget());

    star_ = flatIconButton(symbols::star, 13, "star");
    g_signal_connect_swapped(star_, "clicked", G_CALLBACK(+[](ToolbarOmnibox* o) {
                                 o->session_.ensureActiveTabBookmarked(std::nullopt);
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

Gtk::Widget& ToolbarOmnibox::widget() { return box_; }

void ToolbarOmnibox::focusField() {
    if (!field_.hasFocus()) {
        field_.takeFocus();
    }
    // Focused already (or not given focus by the window yet): the page's address, all selected.
    if (field_.hasFocus() && !model_.text.get().empty()) {
        gtk_editable_select_region(GTK_EDITABLE(entryWidget()), 0, -1);
    }
}

bool ToolbarOmnibox::isEditing() const { return model_.isFocused.get(); }

void ToolbarOmnibox::setFocusFallback(std::function<void()> giveFocusAway) {
    field_.onGiveUpFocus = std::move(giveFocusAway);
}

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

void ToolbarOmnibox::followFocusRequest() {
    bool wanted = model_.isFocused.get();
    if (wanted && !field_.hasFocus()) {
        focusField();
    } else if (!wanted && field_.hasFocus()) {
        field_.giveUpFocus();
    }
}

void ToolbarOmnibox::refreshChrome() {
    auto tab = session_.activeTab();
    bool showsPage = tab && !tab->isHome();
    // The lock follows what the engine said of the connection, never the address's spelling.
    const char* iconName = symbols::magnifier;
    const char* iconClass = "search-icon";
    if (showsPage) {
        switch (tab->connectionSecurity) {
            case ConnectionSecurity::secure: iconName = symbols::lock, iconClass = "secure-icon"; break;
            case ConnectionSecurity::certificateErrors:
                iconName = symbols::brokenLock, iconClass = "broken-icon";
                break;
            case ConnectionSecurity::none: iconName = symbols::globe, iconClass = "plain-icon"; break;
        }
    }
    setThemeIcon(GTK_IMAGE(leading_), iconName, 12);
    for (const char* c : {"search-icon", "secure-icon", "broken-icon", "plain-icon"})
        gtk_widget_remove_css_class(leading_, c);
    gtk_widget_add_css_class(leading_, iconClass);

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
        box_.add_css_class("focused");
    } else {
        box_.remove_css_class("focused");
    }
}

void ToolbarOmnibox::refreshPanel() {
    if (panel_) panel_->update(model_.display.get().isPanelPresented);
}

}  // namespace ostrel::ui
