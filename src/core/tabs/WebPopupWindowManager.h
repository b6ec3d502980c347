#pragma once
// Sign-in popup windows. The window itself is the UI's; the manager keeps the open ones so the
// termination flush can close them. Their own web views and rules grow here with the popup work.
#include <functional>
#include <string>

namespace ostrel {

class WebView;

class WebPopupWindowManager {
public:
    static WebPopupWindowManager& shared();

    // Set by the UI: opens a popup window for the address, above the given parent web view's window.
    std::function<void(const std::string& url, WebView* parent)> openPresenter;
    std::function<void()> closeAllPresenter;

    // True when a window was opened.
    bool openPopup(const std::string& url, WebView* parent) {
        if (!openPresenter) return false;
        openPresenter(url, parent);
        return true;
    }
    void closeAllPopups() {
        if (closeAllPresenter) closeAllPresenter();
    }
};

}  // namespace ostrel
