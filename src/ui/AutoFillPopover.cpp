/*
 * Shows saved logins in a popover hung on the web view's widget and passes what the user does to
 * the controller. Presenting first removes a panel that is still up, then builds the widgets from
 * the controller's credentials and connects the signals that end the panel. Choices, outside
 * presses and the web view's unmapping go to the controller, which decides what follows. Whatever
 * the cause, the panel comes down through teardown(), which disconnects the handlers on
 * longer-lived widgets before the popover goes.
 */
#include "ui/AutoFillPopover.h"

#include "platform/gtk/NativeWidgets.h"
#include "ui/ThemeIcons.h"

#include <cmath>

namespace ostrel::ui {

namespace {

// A lower bound only: the panel grows with its rows, whose labels are capped in characters further
// down.
constexpr int kMinimumWidth = 260;
constexpr int kGap = 4;  // between the field and the panel

GtkWidget* loginRow(const SavedCredential& login, const std::string& host) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    GtkWidget* icon = themeIconImage("dialog-password-symbolic", 30);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    GtkWidget* name = gtk_label_new(login.username.c_str());
    gtk_widget_add_css_class(name, "heading");
    // A login saved without a domain shows the host the controller reports, so the second line is
    // not left blank for it.
    GtkWidget* site = gtk_label_new(login.domain.empty() ? host.c_str() : login.domain.c_str());
    gtk_widget_add_css_class(site, "caption");
    gtk_widget_add_css_class(site, "dim-label");
    // Both lines get the same limits, so a long user name or domain ends in an ellipsis instead of
    // stretching the panel.
    for (GtkWidget* label : {name, site}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
        gtk_box_append(GTK_BOX(texts), label);
    }
    gtk_box_append(GTK_BOX(box), texts);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    // The page keeps the keyboard; rows answer clicks only.
    gtk_widget_set_focusable(row, FALSE);
    return row;
}

}  // namespace

// Only a reference is kept, so the controller has to outlive this view.
AutoFillPopover::AutoFillPopover(AutoFillPopoverController& controller) : controller_(controller) {}

// The signal handlers hold a raw pointer to this object, so a panel still showing must be taken
// down first.
AutoFillPopover::~AutoFillPopover() { teardown(); }

// Returns false when there is no place to show the panel. An earlier panel is gone by then, since
// teardown() comes before the checks.
bool AutoFillPopover::present(WebView& webView, const FieldRect& fieldRect) {
    teardown();
    GtkWidget* anchor = gtk::nativeWidget(webView);
    if (!anchor) return false;
    GtkRoot* root = gtk_widget_get_root(anchor);
    // The root must be a window because build() puts the click watcher on it, and a popover needs
    // a mapped parent to appear over.
    if (!root || !GTK_IS_WINDOW(root) || !gtk_widget_get_mapped(anchor)) return false;
    build(anchor, fieldRect);
    gtk_popover_popup(GTK_POPOVER(popover_));
    return true;
}

void AutoFillPopover::build(GtkWidget* anchor, const FieldRect& fieldRect) {
    anchor_ = anchor;
    window_ = GTK_WIDGET(gtk_widget_get_root(anchor));
    popover_ = gtk_popover_new();
    gtk_widget_add_css_class(popover_, "ostrel-autofill");
    gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
    // An autohiding popover would take the keyboard from the page's field.
    gtk_popover_set_autohide(GTK_POPOVER(popover_), FALSE);
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    gtk_widget_set_halign(popover_, GTK_ALIGN_START);  // left edges of field and panel line up
    gtk_popover_set_offset(GTK_POPOVER(popover_), 0, kGap);
    // The popover is attached by hand rather than through a container, so teardown() has to
    // unparent it by hand too.
    gtk_widget_set_parent(popover_, anchor);
    // Rounds outwards so the whole field is covered: x 10.4 and width 100.3 give a left edge of
    // 10, a right edge of ceil(110.7) = 111 and so a width of 101. An empty field still gets one
    // pixel each way.
    int x = static_cast<int>(std::floor(fieldRect.x));
    int y = static_cast<int>(std::floor(fieldRect.y));
    GdkRectangle rect{x, y, std::max(1, static_cast<int>(std::ceil(fieldRect.x + fieldRect.width)) - x),
                      std::max(1, static_cast<int>(std::ceil(fieldRect.y + fieldRect.height)) - y)};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &rect);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content, kMinimumWidth, -1);
    gtk_box_append(GTK_BOX(content), loginList());
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(content), manageButton());
    gtk_popover_set_child(GTK_POPOVER(popover_), content);
    // Comes last because it connects to popover_ and window_, which must both be set by now.
    watchForDismissal(anchor);
}

// One row a saved login; activating one fills it in.
GtkWidget* AutoFillPopover::loginList() {
    list_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(list_, GTK_SELECTION_SINGLE);
    gtk_list_box_set_activate_on_single_click(list_, TRUE);
    gtk_list_box_set_show_separators(list_, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(list_), "navigation-sidebar");
    // Rows are appended in the order of credentials(), which is what lets a row's index stand for
    // a login.
    for (const auto& login : controller_.credentials())
        gtk_list_box_append(list_, loginRow(login, controller_.hostname()));
    // The first login is highlighted when the panel opens.
    if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(list_, 0)) gtk_list_box_select_row(list_, first);
    g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                         auto* view = static_cast<AutoFillPopover*>(self);
                         // The index counts from 0, as in credentials(): activating the third row
                         // calls select(2).
                         view->controller_.select(static_cast<size_t>(gtk_list_box_row_get_index(row)));
                     }),
                     this);
    return GTK_WIDGET(list_);
}

GtkWidget* AutoFillPopover::manageButton() {
    GtkWidget* manageBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* shield = gtk_image_new_from_icon_name("security-high-symbolic");
    gtk_box_append(GTK_BOX(manageBox), shield);
    GtkWidget* manageLabel = gtk_label_new(managePasswordsTitle);
    gtk_label_set_xalign(GTK_LABEL(manageLabel), 0);
    gtk_box_append(GTK_BOX(manageBox), manageLabel);
    GtkWidget* manage = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(manage), manageBox);
    gtk_button_set_has_frame(GTK_BUTTON(manage), FALSE);
    // Like the login rows, the button takes clicks without taking focus from the page.
    gtk_widget_set_focusable(manage, FALSE);
    gtk_widget_set_margin_top(manage, 2);
    g_signal_connect(manage, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<AutoFillPopover*>(self)->controller_.managePasswords();
                     }),
                     this);
    return manage;
}

void AutoFillPopover::watchForDismissal(GtkWidget* anchor) {
    // Closing by GTK's own doing (the parent went away) is reported, so the controller forgets it.
    popoverClosed_ = g_signal_connect(popover_, "closed", G_CALLBACK(+[](GtkPopover*, gpointer self) {
                                          auto* view = static_cast<AutoFillPopover*>(self);
                                          // Clears the state before the controller hears of it, so
                                          // popover() and list() already return null when it
                                          // reacts.
                                          view->teardown();
                                          view->controller_.presenterDidClose();
                                      }),
                                      this);
    // The anchor outlives the panel, so the handler id is kept for teardown() to disconnect.
    anchorUnmapped_ = g_signal_connect(anchor, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                           static_cast<AutoFillPopover*>(self)->controller_.dismiss();
                                       }),
                                       this);
    // Any press in the window outside the panel closes it and still reaches what was clicked.
    GtkGesture* clicks = gtk_gesture_click_new();
    // Button 0 stands for any mouse button, so a right or middle press closes the panel as well.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), 0);
    // Capturing at the window sees the press before the widget under the pointer can consume it.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(clicks), GTK_PHASE_CAPTURE);
    g_signal_connect(clicks, "pressed", G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, gpointer self) {
                         auto* view = static_cast<AutoFillPopover*>(self);
                         GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
                         // The panel sits below the window in the widget tree but draws on a
                         // surface of its own, so comparing surfaces tells a press inside it from
                         // one outside. Without this, pressing a row could dismiss the panel
                         // before the row is activated.
                         if (view->popover_ && event &&
                             gdk_event_get_surface(event) == gtk_native_get_surface(GTK_NATIVE(view->popover_)))
                             return;
                         view->controller_.dismiss();
                     }),
                     this);
    outsideClicks_ = GTK_EVENT_CONTROLLER(clicks);
    // The window now owns the gesture; outsideClicks_ is just a borrowed pointer for removing it
    // later.
    gtk_widget_add_controller(window_, outsideClicks_);
}

// Unlike the "closed" handler, this does not call presenterDidClose(): here the request comes from
// outside the view.
void AutoFillPopover::close() { teardown(); }

// Does nothing when no panel is up, so it can be called repeatedly. The members are cleared before
// GTK is asked to close anything, so a call that comes back in during the closing returns at once.
void AutoFillPopover::teardown() {
    if (!popover_) return;
    GtkWidget* popover = popover_;
    popover_ = nullptr;
    list_ = nullptr;
    if (outsideClicks_ && window_) gtk_widget_remove_controller(window_, outsideClicks_);
    outsideClicks_ = nullptr;
    window_ = nullptr;
    if (anchorUnmapped_ && anchor_) g_signal_handler_disconnect(anchor_, anchorUnmapped_);
    anchorUnmapped_ = 0;
    anchor_ = nullptr;
    // Must come before the popdown, which emits "closed" and would otherwise report this
    // deliberate closing to the controller as GTK's own.
    if (popoverClosed_) g_signal_handler_disconnect(popover, popoverClosed_);
    popoverClosed_ = 0;
    gtk_popover_popdown(GTK_POPOVER(popover));
    gtk_widget_unparent(popover);
}

void AutoFillPopover::openPasswordManager() {
    // Seahorse ("密码和密钥") shows the login keyring; without it the row only closes the panel.
    char* path = g_find_program_in_path("seahorse");
    // The path only proves that the program is installed; the launch below looks it up by name
    // again.
    if (!path) return;
    g_free(path);
    GAppInfo* app = g_app_info_create_from_commandline("seahorse", "密码和密钥", G_APP_INFO_CREATE_NONE, nullptr);
    if (!app) return;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    // No error is requested, so a launch that fails stays silent.
    g_app_info_launch(app, nullptr, G_APP_LAUNCH_CONTEXT(context), nullptr);
    g_object_unref(context);
    g_object_unref(app);
}

}  // namespace ostrel::ui
