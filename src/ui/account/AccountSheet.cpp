/*
 * Shows the account dialog in one of two layouts and keeps it matched to the account manager.
 * rebuild() creates the layout for the current login state, and refreshState() then fills in
 * texts, visibility and sensitivity; observed manager changes arrive there too. When the login
 * state no longer fits the layout, refreshState() goes back to rebuild(). Closing is only
 * requested through onClose_, and the owner then destroys the sheet.
 */
#include "ui/account/AccountSheet.h"

#include "core/account/AccountManager.h"
#include "ui/account/AccountAvatar.h"
#include "ui/EscapeToClose.h"

#include <cmath>
#include <string>

namespace ostrel::ui::account {

namespace {

GtkWidget* fieldLabel(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, "caption-heading");
    return label;
}

// Starts without text; refreshState() sets the message and hides the label when there is none.
GtkWidget* redLabel() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, "error");
    return label;
}

// A widget that was not built counts as empty. text() has no such check and needs a real entry.
bool empty(GtkWidget* entry) { return !entry || *gtk_editable_get_text(GTK_EDITABLE(entry)) == 0; }

std::string text(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

// Takes seconds since the Unix epoch and shows local hours and minutes. The fraction is dropped
// first, so 119.9 is treated as second 119. If GLib can't represent the time, the clock part stays
// blank.
std::string syncLineText(const std::optional<double>& last) {
    if (!last) return "尚未同步";
    GDateTime* time = g_date_time_new_from_unix_local(static_cast<gint64>(std::floor(*last)));
    char* clock = time ? g_date_time_format(time, "%H:%M") : g_strdup("");
    std::string line = std::string("上次同步成功：") + clock;
    g_free(clock);
    if (time) g_date_time_unref(time);
    return line;
}

}  // namespace

AccountSheet::AccountSheet(AccountManager& manager, GtkWindow* parent, std::function<void()> onClose)
    : manager_(manager), onClose_(std::move(onClose)) {
    window_ = gtk_window_new();
    // Our own reference keeps window_ valid even if GTK destroys the window along with its parent.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), "账号中心");
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), 380, -1);
    gtk_widget_set_size_request(window_, 380, -1);
    g_signal_connect_swapped(window_, "close-request", G_CALLBACK(+[](AccountSheet* self) -> gboolean {
                                 self->onClose_();
                                 return TRUE;  // the owner destroys the sheet
                             }),
                             this);
    // Escape takes the same route as the close button, so the owner has one way of closing to
    // handle.
    closeOnEscape(window_, [this] { onClose_(); });
    // A generic lambda, because the observed values differ in type. None of them is used:
    // refreshState() reads everything from the manager again.
    auto onChange = [this](const auto&) { refreshState(); };
    connections_.emplace_back(manager_.isLoggedIn.observe(onChange));
    connections_.emplace_back(manager_.currentUser.observe(onChange));
    connections_.emplace_back(manager_.avatarImage.observe(onChange));
    connections_.emplace_back(manager_.isBusy.observe(onChange));
    connections_.emplace_back(manager_.accountErrorMessage.observe(onChange));
    connections_.emplace_back(manager_.isSyncing.observe(onChange));
    connections_.emplace_back(manager_.syncErrorMessage.observe(onChange));
    connections_.emplace_back(manager_.lastSyncTime.observe(onChange));
    rebuild();
}

// Observers go first, so no manager change can reach widgets that are being torn down. A file
// chooser still open is destroyed here too, since its response handler points at this sheet.
// onClose_ is not called from here.
AccountSheet::~AccountSheet() {
    connections_.clear();
    if (chooser_) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
    }
    gtk_window_destroy(GTK_WINDOW(window_));
    g_object_unref(window_);
}

void AccountSheet::present() { gtk_window_present(GTK_WINDOW(window_)); }

void AccountSheet::rebuild() {
    // Recorded before the refreshState() call at the end. That call compares it with the manager
    // and would start another rebuild if it were stale.
    shownSignedIn_ = manager_.isLoggedIn.get();
    // Each layout fills only its own pointers, and those of the old layout are about to dangle.
    // Null is also a signal: submit() does nothing while primary_ is null, as it is when signed
    // in.
    email_ = password_ = displayName_ = nameRow_ = primary_ = spinner_ = error_ = nullptr;
    syncLine_ = syncButton_ = syncError_ = avatarButton_ = avatarSlot_ = nameLabel_ = emailLabel_ = nullptr;
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(content_, 20);
    gtk_widget_set_margin_bottom(content_, 16);
    gtk_widget_set_margin_start(content_, 20);
    gtk_widget_set_margin_end(content_, 20);
    if (shownSignedIn_) buildSignedIn(content_);
    else buildSignedOut(content_);

    GtkWidget* close = gtk_button_new_with_label("关闭");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](AccountSheet* self) { self->onClose_(); }), this);
    gtk_box_append(GTK_BOX(content_), close);
    // Replaces the previous layout, whose widgets go with it, including anything typed into the
    // entries.
    gtk_window_set_child(GTK_WINDOW(window_), content_);
    refreshState();
}

// Builds the sign-in and registration form as one layout. The two modes differ in the name row and
// the button's label, which refreshState() switches, so changing mode keeps the typed email and
// password.
void AccountSheet::buildSignedOut(GtkWidget* box) {
    GtkWidget* modes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(modes, "linked");
    gtk_widget_set_halign(modes, GTK_ALIGN_CENTER);
    GtkWidget* signIn = gtk_toggle_button_new_with_label("登录");
    GtkWidget* signUp = gtk_toggle_button_new_with_label("注册");
    // Grouping makes the two exclusive. Every change of mode therefore toggles signUp, and
    // listening to that one button is enough.
    gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(signUp), GTK_TOGGLE_BUTTON(signIn));
    // Set before the handler is connected. Otherwise restoring the registration mode would run
    // refreshState() while nameRow_ and primary_ are still null.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(registering_ ? signUp : signIn), TRUE);
    g_signal_connect(signUp, "toggled", G_CALLBACK(+[](GtkToggleButton* b, AccountSheet* self) {
                         self->registering_ = gtk_toggle_button_get_active(b);
                         self->refreshState();
                     }),
                     this);
    gtk_box_append(GTK_BOX(modes), signIn);
    gtk_box_append(GTK_BOX(modes), signUp);
    gtk_box_append(GTK_BOX(box), modes);

    // Stores the new entry in the member passed by reference and returns the whole row, so that a
    // caller can hide the label and entry together. Typing updates the primary button, and Enter
    // submits from any field.
    auto addField = [&](const char* title, GtkWidget*& entry, bool hidden) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_box_append(GTK_BOX(row), fieldLabel(title));
        entry = hidden ? gtk_password_entry_new() : gtk_entry_new();
        if (hidden) gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
        g_signal_connect_swapped(entry, "changed", G_CALLBACK(+[](AccountSheet* self) { self->refreshState(); }), this);
        g_signal_connect_swapped(entry, "activate", G_CALLBACK(+[](AccountSheet* self) { self->submit(); }), this);
        gtk_box_append(GTK_BOX(row), entry);
        gtk_box_append(GTK_BOX(box), row);
        return row;
    };
    addField("邮箱", email_, false);
    gtk_entry_set_input_purpose(GTK_ENTRY(email_), GTK_INPUT_PURPOSE_EMAIL);
    addField("密码", password_, true);
    nameRow_ = addField("昵称", displayName_, false);

    GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // This label is provisional; refreshState() sets the one for the current mode before rebuild()
    // returns.
    primary_ = gtk_button_new_with_label("登录");
    gtk_widget_add_css_class(primary_, "suggested-action");
    gtk_widget_set_hexpand(primary_, TRUE);
    g_signal_connect_swapped(primary_, "clicked", G_CALLBACK(+[](AccountSheet* self) { self->submit(); }), this);
    spinner_ = gtk_spinner_new();
    gtk_box_append(GTK_BOX(actions), primary_);
    gtk_box_append(GTK_BOX(actions), spinner_);
    gtk_box_append(GTK_BOX(box), actions);

    error_ = redLabel();
    gtk_box_append(GTK_BOX(box), error_);
    GtkWidget* hint = gtk_label_new("登录后，书签与设置将在您的设备之间自动同步。");
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_widget_add_css_class(hint, "caption");
    gtk_box_append(GTK_BOX(box), hint);
}

// Creates the signed-in layout mostly empty. Names, picture, sync line and the sync button's
// content come from refreshState(), which runs once the layout is in the window.
void AccountSheet::buildSignedIn(GtkWidget* box) {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    // A permanent holder, so that the avatar inside can be exchanged without disturbing the
    // header.
    avatarSlot_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(header), avatarSlot_);
    GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(names, GTK_ALIGN_CENTER);
    nameLabel_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(nameLabel_), 0);
    gtk_widget_add_css_class(nameLabel_, "heading");
    emailLabel_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(emailLabel_), 0);
    gtk_widget_add_css_class(emailLabel_, "dim-label");
    gtk_box_append(GTK_BOX(names), nameLabel_);
    gtk_box_append(GTK_BOX(names), emailLabel_);
    gtk_box_append(GTK_BOX(header), names);
    gtk_box_append(GTK_BOX(box), header);

    avatarButton_ = gtk_button_new_with_label("更换头像...");
    gtk_widget_set_halign(avatarButton_, GTK_ALIGN_START);
    g_signal_connect_swapped(avatarButton_, "clicked", G_CALLBACK(+[](AccountSheet* self) { self->chooseAvatar(); }),
                             this);
    gtk_box_append(GTK_BOX(box), avatarButton_);

    GtkWidget* syncRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    syncLine_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(syncLine_), 0);
    gtk_widget_set_hexpand(syncLine_, TRUE);
    gtk_widget_add_css_class(syncLine_, "dim-label");
    gtk_widget_add_css_class(syncLine_, "caption");
    syncButton_ = gtk_button_new();
    g_signal_connect_swapped(syncButton_, "clicked", G_CALLBACK(+[](AccountSheet* self) {
                                 // Without a sync host the click does nothing.
                                 if (AccountSyncHost* host = self->manager_.syncHost())
                                     self->manager_.syncWithCloud(*host);
                             }),
                             this);
    gtk_box_append(GTK_BOX(syncRow), syncLine_);
    gtk_box_append(GTK_BOX(syncRow), syncButton_);
    gtk_box_append(GTK_BOX(box), syncRow);
    syncError_ = redLabel();
    gtk_widget_add_css_class(syncError_, "caption");
    gtk_box_append(GTK_BOX(box), syncError_);
    error_ = redLabel();
    gtk_box_append(GTK_BOX(box), error_);

    GtkWidget* logout = gtk_button_new_with_label("退出登录");
    gtk_widget_add_css_class(logout, "destructive-action");
    gtk_widget_set_halign(logout, GTK_ALIGN_START);
    // Nothing is closed here: when the login flag turns false, its observer swaps in the
    // signed-out layout.
    g_signal_connect_swapped(logout, "clicked", G_CALLBACK(+[](AccountSheet* self) { self->manager_.logout(); }), this);
    gtk_box_append(GTK_BOX(box), logout);
}

// Brings the current layout up to date from the manager alone, so it may be called for any change
// and any number of times.
void AccountSheet::refreshState() {
    // The layout belongs to the other login state. rebuild() makes the right one and calls back
    // here, where the two now agree, so this goes one level deep.
    if (shownSignedIn_ != manager_.isLoggedIn.get()) return rebuild();
    const bool busy = manager_.isBusy.get();
    const auto& message = manager_.accountErrorMessage.get();
    // Both layouts have an account error label, which is why this part comes before they separate.
    if (error_) {
        gtk_label_set_text(GTK_LABEL(error_), message ? message->c_str() : "");
        gtk_widget_set_visible(error_, message.has_value());
    }
    if (!shownSignedIn_) {
        gtk_widget_set_visible(nameRow_, registering_);
        gtk_button_set_label(GTK_BUTTON(primary_), registering_ ? "注册" : "登录");
        // The name counts only when registering: with email and password filled and the name
        // blank, sign-in is allowed and registration is not. The test is for length alone, so a
        // single space counts as filled.
        bool filled = !empty(email_) && !empty(password_) && (!registering_ || !empty(displayName_));
        gtk_widget_set_sensitive(primary_, !busy && filled);
        gtk_spinner_set_spinning(GTK_SPINNER(spinner_), busy);
        gtk_widget_set_visible(spinner_, busy);
        return;
    }
    // An avatar is a snapshot, so the old one is taken out and a new one built. The first refresh
    // finds the slot empty.
    GtkWidget* old = gtk_widget_get_first_child(avatarSlot_);
    if (old) gtk_box_remove(GTK_BOX(avatarSlot_), old);
    gtk_box_append(GTK_BOX(avatarSlot_), makeAccountAvatar(manager_, 64));
    const auto& user = manager_.currentUser.get();
    gtk_label_set_text(GTK_LABEL(nameLabel_), user ? user->displayName.c_str() : "");
    gtk_label_set_text(GTK_LABEL(emailLabel_), user ? user->email.c_str() : "");
    gtk_widget_set_sensitive(avatarButton_, !busy);
    gtk_label_set_text(GTK_LABEL(syncLine_), syncLineText(manager_.lastSyncTime.get()).c_str());

    const bool syncing = manager_.isSyncing.get();
    // The button's content is rebuilt because its first part changes between a spinner and an
    // icon. Setting the new child releases the old one.
    GtkWidget* label = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    if (syncing) {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_box_append(GTK_BOX(label), spinner);
    } else {
        gtk_box_append(GTK_BOX(label), gtk_image_new_from_icon_name("view-refresh-symbolic"));
    }
    gtk_box_append(GTK_BOX(label), gtk_label_new(syncing ? "正在同步" : "立即同步"));
    gtk_button_set_child(GTK_BUTTON(syncButton_), label);
    // Blocks a second sync from this button while one is running.
    gtk_widget_set_sensitive(syncButton_, !syncing);
    const auto& syncMessage = manager_.syncErrorMessage.get();
    gtk_label_set_text(GTK_LABEL(syncError_), syncMessage ? syncMessage->c_str() : "");
    gtk_widget_set_visible(syncError_, syncMessage.has_value());
}

void AccountSheet::submit() {
    // Enter in a field arrives here without passing through the button. Its sensitivity already
    // combines "not busy" and "all needed fields filled", so the same rule covers both routes.
    if (!primary_ || !gtk_widget_get_sensitive(primary_)) return;
    if (registering_) manager_.registerAccount(text(email_), text(password_), text(displayName_));
    else manager_.login(text(email_), text(password_));
}

void AccountSheet::chooseAvatar() {
    // One chooser at a time: chooser_ stays set from here until the response handler clears it.
    if (chooser_) return;
    chooser_ =
        gtk_file_chooser_native_new("选择头像", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "选择", "取消");
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "图片");
    // Patterns are matched with regard to case, hence the upper-case forms.
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.bmp", "*.PNG", "*.JPG", "*.JPEG"})
        gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), filter);
    g_object_unref(filter);
    g_signal_connect(chooser_, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, AccountSheet* self) {
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                             // A chosen file may have no local path, for example one on a remote
                             // location. Then nothing is uploaded.
                             if (char* path = file ? g_file_get_path(file) : nullptr) {
                                 self->manager_.uploadAvatar(path);
                                 g_free(path);
                             }
                             if (file) g_object_unref(file);
                         }
                         // GTK does not own a native dialog, so this drops the reference held
                         // since it was created. Cancelling comes through here as well, and
                         // clearing the pointer lets the button open a new chooser.
                         g_object_unref(self->chooser_);
                         self->chooser_ = nullptr;
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

}  // namespace ostrel::ui::account
