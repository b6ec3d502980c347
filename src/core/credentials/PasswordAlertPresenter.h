#pragma once
// What the autofill flow shows outside the page: the offer to save a submitted password (an
// informational alert, a sheet on the page's window, application-modal when the page is in no
// window) and the system beep. The app installs the GTK presenter; with none, no alert is shown and
// nothing is saved.
#include <functional>
#include <string>

namespace ostrel {

class WebView;

struct SavePasswordAlert {
    std::string messageText;
    std::string informativeText;
    std::string saveButtonTitle;
    std::string laterButtonTitle;
    bool operator==(const SavePasswordAlert&) const = default;
};

class PasswordAlertPresenter {
public:
    virtual ~PasswordAlertPresenter() = default;
    // reply(true) for the save button, reply(false) for the other one or a closed alert; at most once,
    // on the main thread. webView: the page's view, or null.
    virtual void presentSavePasswordAlert(WebView* webView, const SavePasswordAlert& alert,
                                          std::function<void(bool save)> reply) = 0;
    virtual void beep(WebView* webView) = 0;

    static PasswordAlertPresenter* shared() { return slot(); }
    static void setShared(PasswordAlertPresenter* presenter) { slot() = presenter; }

private:
    static PasswordAlertPresenter*& slot() {
        static PasswordAlertPresenter* presenter = nullptr;
        return presenter;
    }
};

}  // namespace ostrel
