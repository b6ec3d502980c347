#pragma once
// The account sheet: a modal dialog over the main window. Signed out it offers sign-in and
// registration; signed in it shows the user, the picture change, the sync line with "立即同步" and
// sign-out. It changes nothing itself: every action is a call on the account manager.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace ostrel {
class AccountManager;
}

namespace ostrel::ui::account {

class AccountSheet {
public:
    // onClose runs when the sheet asks to be closed ("关闭" or the window's close button).
    AccountSheet(AccountManager& manager, GtkWindow* parent, std::function<void()> onClose);
    ~AccountSheet();
    AccountSheet(const AccountSheet&) = delete;
    AccountSheet& operator=(const AccountSheet&) = delete;

    void present();
    GtkWindow* window() const { return GTK_WINDOW(window_); }

private:
    void rebuild();
    void refreshState();
    void buildSignedOut(GtkWidget* box);
    void buildSignedIn(GtkWidget* box);
    void submit();
    void chooseAvatar();

    AccountManager& manager_;
    std::function<void()> onClose_;
    GtkWidget* window_;
    GtkWidget* content_ = nullptr;
    bool registering_ = false;
    bool shownSignedIn_ = false;
    // Signed-out widgets.
    GtkWidget* email_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* displayName_ = nullptr;
    GtkWidget* nameRow_ = nullptr;
    GtkWidget* primary_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* error_ = nullptr;
    // Signed-in widgets.
    GtkWidget* syncLine_ = nullptr;
    GtkWidget* syncButton_ = nullptr;
    GtkWidget* syncError_ = nullptr;
    GtkWidget* avatarButton_ = nullptr;
    GtkWidget* avatarSlot_ = nullptr;
    GtkWidget* nameLabel_ = nullptr;
    GtkWidget* emailLabel_ = nullptr;
    GtkFileChooserNative* chooser_ = nullptr;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui::account
