#pragma once
// The dialogs pages cause, drawn with GTK: modal message dialogs (with text fields where the alert has
// them) and the native file chooser, transient for the window that shows the page, else for the main
// window. The texts come from core; only the answer goes back.
#include "core/pagedialogs/PageDialogPresenter.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

class PageDialogs : public PageDialogPresenter {
public:
    explicit PageDialogs(GtkWindow* mainWindow);
    ~PageDialogs() override;
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    void presentAlert(const PageAlert& alert, WebView* parent,
                      std::function<void(const PageAlertAnswer&)> completion) override;
    void presentOpenPanel(const OpenPanelRequest& request, WebView* parent,
                          std::function<void(std::optional<std::vector<std::string>>)> completion) override;

    // The window a dialog for this view stands over: the view's own window, else the main window.
    GtkWindow* windowFor(WebView* view) const;

private:
    GtkWindow* mainWindow_;  // cleared when it goes
};

}  // namespace ostrel::ui
