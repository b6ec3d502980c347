/*
 * Keeps a toolbar button in step with the account and owns the sheet it opens. Changes to the
 * login flag, user or avatar image all lead to refresh(), which replaces the picture and tooltip.
 * The existence of sheet_ is the open state, so a click simply inverts it.
 */
#include "ui/account/AccountButton.h"

#include "core/account/AccountManager.h"
#include "ui/account/AccountAvatar.h"
#include "ui/account/AccountSheet.h"
#include "ui/omnibox/PlainTooltip.h"

#include <string>

namespace ostrel::ui::account {

AccountButton::AccountButton(AccountManager& manager, GtkWindow* parent) : manager_(manager), parent_(parent) {
    button_ = gtk_button_new();
    g_object_ref_sink(button_);
    gtk_widget_set_focus_on_click(button_, FALSE);
    gtk_widget_add_css_class(button_, "flat");
    gtk_widget_set_name(button_, "ostrel-account-button");
    gtk_widget_set_hexpand(button_, FALSE);
    gtk_widget_set_valign(button_, GTK_ALIGN_CENTER);
    g_signal_connect_swapped(button_, "clicked", G_CALLBACK(+[](AccountButton* self) {
                                 self->setShowingAccount(!self->isShowingAccount());
                             }),
                             this);
    connections_.emplace_back(manager_.isLoggedIn.observe([this](bool) { refresh(); }));
    connections_.emplace_back(manager_.currentUser.observe([this](const auto&) { refresh(); }));
    connections_.emplace_back(manager_.avatarImage.observe([this](const auto&) { refresh(); }));
    refresh();
}

AccountButton::~AccountButton() {
    // Observers and the pending idle call both hold this, so they go before the sheet and button.
    connections_.clear();
    if (closeIdle_) g_source_remove(closeIdle_);
    sheet_.reset();
    g_object_unref(button_);
}

void AccountButton::refresh() {
    // A new avatar is built each time; setting it as the child releases the previous one.
    gtk_button_set_child(GTK_BUTTON(button_), makeAccountAvatar(manager_, 24));
    std::string tip = "登录 / 注册账号";
    if (manager_.isLoggedIn.get()) {
        const auto& user = manager_.currentUser.get();
        tip = "账号中心 (" + (user ? user->displayName : std::string()) + ")";
    }
    setPlainTooltip(button_, tip);
}

void AccountButton::setShowingAccount(bool showing) {
    // Makes repeated calls harmless, such as an idle close arriving after a click has already
    // closed the sheet.
    if (showing == isShowingAccount()) return;
    if (!showing) {
        sheet_.reset();
        return;
    }
    sheet_ = std::make_unique<AccountSheet>(manager_, parent_, [this] {
        // Closed from inside the sheet: drop it once its own handler has returned.
        if (closeIdle_) return;
        // Destroying the sheet here would free the window and callback still in use. closeIdle_
        // also merges several close requests into one.
        closeIdle_ = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer self) -> gboolean {
                auto* button = static_cast<AccountButton*>(self);
                // Returning G_SOURCE_REMOVE ends this source, so the id is cleared to keep the
                // destructor from removing it again.
                button->closeIdle_ = 0;
                button->setShowingAccount(false);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    });
    sheet_->present();
}

}  // namespace ostrel::ui::account
