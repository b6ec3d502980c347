#pragma once
// The round picture of the signed-in user: the avatar image, else the initials badge (the first
// character of the display name upper-cased, "U" with no profile), else the person symbol when
// signed out.
#include <gtk/gtk.h>

namespace ostrel {
class AccountManager;
}

namespace ostrel::ui::account {

// A new widget of size × size pixels showing the manager's current state.
GtkWidget* makeAccountAvatar(const AccountManager& manager, int size);

}  // namespace ostrel::ui::account
