#pragma once
// The toolbar's account button: the user's picture or initials (the person symbol when signed
// out), a tooltip naming the user, and a click that opens the account sheet.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace ostrel {
class AccountManager;
}

namespace ostrel::ui::account {

class AccountSheet;

class AccountButton {
public:
    AccountButton(AccountManager& manager, GtkWindow* parent);
    ~AccountButton();
    AccountButton(const AccountButton&) = delete;
    AccountButton& operator=(const AccountButton&) = delete;

    GtkWidget* widget() const { return button_; }
    // The view state that presents the sheet.
    void setShowingAccount(bool showing);
    bool isShowingAccount() const { return sheet_ != nullptr; }

private:
    void refresh();

    AccountManager& manager_;
    GtkWindow* parent_;
    GtkWidget* button_;
    std::unique_ptr<AccountSheet> sheet_;
    unsigned closeIdle_ = 0;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui::account
