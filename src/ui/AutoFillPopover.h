#pragma once
// The saved-login panel drawn as a popover under the focused field of a web view: one row per
// login (user name over its site), then a row that opens the desktop's password manager. It never
// takes the keyboard, so typing stays in the page; a click anywhere else in the window closes it, as
// does the web view leaving the screen. The rows and what a choice does belong to
// AutoFillPopoverController; this view only shows them and reports clicks.
#include "core/credentials/AutoFillPopoverController.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

class AutoFillPopover : public AutoFillPopoverPresenter {
public:
    static constexpr const char* managePasswordsTitle = "在「密码和密钥」中管理密码…";

    explicit AutoFillPopover(AutoFillPopoverController& controller = AutoFillPopoverController::shared());
    ~AutoFillPopover() override;
    AutoFillPopover(const AutoFillPopover&) = delete;
    AutoFillPopover& operator=(const AutoFillPopover&) = delete;

    bool present(WebView& webView, const FieldRect& fieldRect) override;
    void close() override;
    void openPasswordManager() override;

    // The popover being shown and its list of logins (null when none), for tests and accessibility.
    GtkWidget* popover() const { return popover_; }
    GtkListBox* list() const { return list_; }

private:
    void build(GtkWidget* anchor, const FieldRect& fieldRect);
    GtkWidget* loginList();
    GtkWidget* manageButton();
    // Closing by GTK, the anchor going, or a press elsewhere in the window.
    void watchForDismissal(GtkWidget* anchor);
    void teardown();

    AutoFillPopoverController& controller_;
    GtkWidget* popover_ = nullptr;
    GtkListBox* list_ = nullptr;
    GtkWidget* anchor_ = nullptr;  // the web view's widget the popover hangs on
    GtkWidget* window_ = nullptr;
    GtkEventController* outsideClicks_ = nullptr;
    gulong anchorUnmapped_ = 0;
    gulong popoverClosed_ = 0;
};

}  // namespace ostrel::ui
