#include "ui/window/UnifiedToolbarView.h"

#include "core/browser/BrowserSession.h"
#include "core/downloads/DownloadManager.h"
#include "core/settings/BrowserSettings.h"
#include "ui/SymbolIcons.h"
#include "ui/omnibox/PlainTooltip.h"
#include "ui/model/ToolbarModel.h"

#include <algorithm>

namespace ostrel::ui {

namespace {

GtkWidget* toolbarButton(const char* symbol, const char* help) {
    GtkWidget* b = gtk_button_new_from_icon_name(iconNameForSymbol(symbol));
    gtk_widget_add_css_class(b, "ostrel-toolbar-button");
    gtk_widget_set_size_request(b, 24, 24);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(b, GTK_ALIGN_CENTER);
    // Reachable with Tab and the arrows; a click leaves the keyboard where the person typed.
    gtk_widget_set_focus_on_click(b, FALSE);
    setPlainTooltip(b, help);
    return b;
}

// A patch of empty toolbar that moves the window when dragged and maximises it on a double click.
GtkWidget* dragArea() {
    GtkWidget* handle = gtk_window_handle_new();
    gtk_widget_set_hexpand(handle, TRUE);
    gtk_widget_set_vexpand(handle, TRUE);
    return handle;
}

// The omnibox region: the field takes two thirds of the width, centred, the drag areas the rest.
void measureRegion(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural, int*, int*) {
    *minimum = *natural = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
        int cmin = 0, cnat = 0;
        gtk_widget_measure(c, orientation, forSize, &cmin, &cnat, nullptr, nullptr);
        if (orientation == GTK_ORIENTATION_VERTICAL) {
            *minimum = std::max(*minimum, cmin);
            *natural = std::max(*natural, cnat);
        } else {
            *minimum += cmin;
        }
    }
    if (orientation == GTK_ORIENTATION_HORIZONTAL) *natural = *minimum;
}

void allocateRegion(GtkWidget* widget, int width, int height, int) {
    GtkWidget* left = gtk_widget_get_first_child(widget);
    GtkWidget* field = left ? gtk_widget_get_next_sibling(left) : nullptr;
    GtkWidget* right = field ? gtk_widget_get_next_sibling(field) : nullptr;
    if (!right) return;
    int fieldMin = 0;
    gtk_widget_measure(field, GTK_ORIENTATION_HORIZONTAL, -1, &fieldMin, nullptr, nullptr, nullptr);
    int fieldWidth = std::max(fieldMin, static_cast<int>(width * 0.6666666666666666));
    fieldWidth = std::min(fieldWidth, width);
    int side = std::max(0, width - fieldWidth);
    int leftWidth = side / 2;
    int fieldHeight = 0;
    gtk_widget_measure(field, GTK_ORIENTATION_VERTICAL, fieldWidth, nullptr, &fieldHeight, nullptr, nullptr);
    fieldHeight = std::min(std::max(fieldHeight, 28), height);
    GtkAllocation a{0, 0, leftWidth, height};
    gtk_widget_size_allocate(left, &a, -1);
    GtkAllocation f{leftWidth, (height - fieldHeight) / 2, fieldWidth, fieldHeight};
    gtk_widget_size_allocate(field, &f, -1);
    GtkAllocation r{leftWidth + fieldWidth, 0, side - leftWidth, height};
    gtk_widget_size_allocate(right, &r, -1);
}

}  // namespace

UnifiedToolbarView::UnifiedToolbarView(BrowserSession& session, BrowserSettings& settings, DownloadManager& downloads,
                                       AccountManager* account, GtkWindow* window)
    : session_(session), downloads_(downloads) {
    root_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    g_object_ref_sink(root_);
    gtk_widget_add_css_class(root_, "ostrel-toolbar");
    leadingDrag_ = dragArea();
    gtk_widget_set_hexpand(leadingDrag_, FALSE);
    gtk_widget_set_size_request(leadingDrag_, 70, 28);
    gtk_box_append(GTK_BOX(root_), leadingDrag_);
    gtk_box_append(GTK_BOX(root_), buildNavigation());
    gtk_box_append(GTK_BOX(root_), buildOmniboxRegion());
    badge_ = std::make_unique<MemorySaverBadge>(session_, settings);
    gtk_box_append(GTK_BOX(root_), badge_->widget());
    extensions_ = std::make_unique<ExtensionToolbarBarView>(session_);
    gtk_box_append(GTK_BOX(root_), extensions_->widget());
    addLibraryButtons(window);
    addTrailingButtons(account, window);
    connections_.emplace_back(session_.tabs.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto&) { scheduleUpdate(); }));
    update();
}

// Back, forward and reload.
GtkWidget* UnifiedToolbarView::buildNavigation() {
    GtkWidget* nav = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    back_ = toolbarButton("chevron.backward", "");
    forward_ = toolbarButton("chevron.forward", "");
    reload_ = toolbarButton("arrow.clockwise", "");
    gtk_box_append(GTK_BOX(nav), back_);
    gtk_box_append(GTK_BOX(nav), forward_);
    gtk_box_append(GTK_BOX(nav), reload_);
    g_signal_connect_swapped(back_, "clicked", G_CALLBACK(+[](BrowserSession* s) { s->goBackActiveTab(); }), &session_);
    g_signal_connect_swapped(forward_, "clicked", G_CALLBACK(+[](BrowserSession* s) { s->goForwardActiveTab(); }),
                             &session_);
    connectReload();
    return nav;
}

void UnifiedToolbarView::connectReload() {
    // The modifiers held at the press decide between a reload and one from the origin.
    GtkGesture* press = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick* g, int, double, double, gpointer self) {
                         static_cast<UnifiedToolbarView*>(self)->reloadModifiers_ =
                             gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(g));
                     }),
                     this);
    gtk_widget_add_controller(reload_, GTK_EVENT_CONTROLLER(press));
    g_signal_connect_swapped(reload_, "clicked", G_CALLBACK(+[](UnifiedToolbarView* t) {
                                 bool held = (t->reloadModifiers_ & (GDK_ALT_MASK | GDK_SHIFT_MASK)) != 0;
                                 switch (reloadButtonAction(t->session_.activeTab(), held)) {
                                     case ReloadAction::stop: t->session_.stopLoadingActiveTab(); break;
                                     case ReloadAction::reload: t->session_.reloadActiveTab(); break;
                                     case ReloadAction::reloadFromOrigin:
                                         t->session_.reloadActiveTabFromOrigin();
                                         break;
                                 }
                             }),
                             this);
}

GtkWidget* UnifiedToolbarView::buildOmniboxRegion() {
    omnibox_ = std::make_unique<ToolbarOmnibox>(session_);
    GtkWidget* region = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(region, gtk_custom_layout_new(nullptr, measureRegion, allocateRegion));
    gtk_widget_set_hexpand(region, TRUE);
    gtk_widget_set_size_request(region, -1, 28);
    gtk_box_append(GTK_BOX(region), dragArea());
    GtkWidget* field = omnibox_->widget();
    gtk_widget_set_hexpand(field, FALSE);
    gtk_box_append(GTK_BOX(region), field);
    gtk_box_append(GTK_BOX(region), dragArea());
    return region;
}

// Downloads and the library, whose two views are made ready in the background.
void UnifiedToolbarView::addLibraryButtons(GtkWindow* window) {
    // The downloads button shows itself while the manager says so.
    downloadsButton_ = std::make_unique<DownloadsToolbarButton>(downloads_, &session_);
    gtk_box_append(GTK_BOX(root_), downloadsButton_->widget());
    libraryHost_ = std::make_unique<SessionLibraryViewHost>(session_);
    library_ = std::make_unique<LibraryPopover>(*libraryHost_, window);
    gtk_box_append(GTK_BOX(root_), library_->widget());
    bookmarkManager_ = std::make_unique<BookmarkManagerWindow>(*libraryHost_, window);
    // The library's two views are made ready, so that opening either only shows it, once the user
    // heads for them: the pointer over the library button, or the focus on it. Until then they hold
    // nothing of their fonts, icons and frames.
    auto prepare = G_CALLBACK(+[](UnifiedToolbarView* self) {
        if (self->libraryPrepared_) return;
        self->libraryPrepared_ = true;
        self->library_->prepare();
        self->bookmarkManager_->prepare();
    });
    GtkEventController* pointer = gtk_event_controller_motion_new();
    g_signal_connect_swapped(pointer, "enter", prepare, this);
    gtk_widget_add_controller(library_->widget(), pointer);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect_swapped(focus, "enter", prepare, this);
    gtk_widget_add_controller(library_->widget(), focus);
}

// New tab, settings, the menu, the account and the window's own buttons.
void UnifiedToolbarView::addTrailingButtons(AccountManager* account, GtkWindow* window) {
    newTab_ = toolbarButton("plus", kNewTabHelp);
    g_signal_connect_swapped(newTab_, "clicked", G_CALLBACK(+[](BrowserSession* s) {
                                 s->createTab(BrowserSession::kHomeURL, false, true);
                             }),
                             &session_);
    gtk_box_append(GTK_BOX(root_), newTab_);

    settingsButton_ = toolbarButton("slider.horizontal.3", kSettingsHelp);
    g_signal_connect_swapped(settingsButton_, "clicked", G_CALLBACK(+[](BrowserSession* s) { s->toggleSettings(); }),
                             &session_);
    gtk_box_append(GTK_BOX(root_), settingsButton_);

    menuButton_ = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuButton_), iconNameForSymbol("line.3.horizontal"));
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(menuButton_), FALSE);
    gtk_widget_add_css_class(menuButton_, "ostrel-toolbar-button");
    gtk_widget_set_valign(menuButton_, GTK_ALIGN_CENTER);
    gtk_widget_set_focus_on_click(menuButton_, FALSE);
    setPlainTooltip(menuButton_, kMenuHelp);
    gtk_box_append(GTK_BOX(root_), menuButton_);
    if (account) {
        accountButton_ = std::make_unique<account::AccountButton>(*account, window);
        gtk_box_append(GTK_BOX(root_), accountButton_->widget());
    }
    // The window's own buttons (close and the others the desktop's layout names) at the end.
    gtk_box_append(GTK_BOX(root_), gtk_window_controls_new(GTK_PACK_END));
}

UnifiedToolbarView::~UnifiedToolbarView() {
    connections_.clear();
    if (updateSource_) g_source_remove(updateSource_);
    gtk_menu_button_popdown(GTK_MENU_BUTTON(menuButton_));
    // The field and the badge take their popovers down while the row still stands; the field
    // leaves the row first, so nothing of it outlives its owner.
    GtkWidget* field = omnibox_->widget();
    if (GtkWidget* region = gtk_widget_get_parent(field)) gtk_box_remove(GTK_BOX(region), field);
    omnibox_.reset();
    badge_.reset();
    extensions_.reset();
    downloadsButton_.reset();
    accountButton_.reset();
    // Its search field gives up the focus before it goes.
    if (GtkWindow* manager = bookmarkManager_->window()) gtk_window_set_focus(manager, nullptr);
    bookmarkManager_.reset();
    library_.reset();
    g_object_unref(root_);
}

void UnifiedToolbarView::setFullScreen(bool fullScreen) { gtk_widget_set_visible(leadingDrag_, !fullScreen); }

void UnifiedToolbarView::scheduleUpdate() {
    // At once: the work is small, and an idle could wait behind a busy loop for long.
    update();
}

void UnifiedToolbarView::update() {
    auto tab = session_.activeTab();
    auto buttons = navigationButtons(tab);
    auto apply = [](GtkWidget* button, const ToolbarButtonState& state) {
        gtk_widget_set_sensitive(button, state.enabled);
        gtk_button_set_icon_name(GTK_BUTTON(button), iconNameForSymbol(state.symbol));
        setPlainTooltip(button, state.help.c_str());
    };
    apply(back_, buttons.back);
    apply(forward_, buttons.forward);
    apply(reload_, buttons.reload);
}

}  // namespace ostrel::ui
