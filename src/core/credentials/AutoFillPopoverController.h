#pragma once
// The saved-login panel: which logins are offered, for which field of which web view, and what a
// choice does. The view that draws it (a popover under the field) registers as the presenter and
// reports the user's choice back here. At most one panel exists in the application; a show replaces
// it, and dismiss() may be called at any time. Main thread.
#include "core/credentials/SavedCredential.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class WebView;

// A rectangle in the web view's own coordinates: logical pixels, origin top left, y downward.
struct FieldRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const FieldRect&) const = default;
};

class AutoFillPopoverPresenter {
public:
    virtual ~AutoFillPopoverPresenter() = default;
    // Shows the controller's current list pointing at the field; false (nothing shown) when the web
    // view is in no window. The panel must not take the keyboard focus from the page.
    virtual bool present(WebView& webView, const FieldRect& fieldRect) = 0;
    virtual void close() = 0;
    // Opens the desktop's password manager.
    virtual void openPasswordManager() = 0;
};

class AutoFillPopoverController {
public:
    using SelectionHandler = std::function<void(const SavedCredential&)>;

    static AutoFillPopoverController& shared();

    void setPresenter(AutoFillPopoverPresenter* presenter);

    // Closes any open panel first; shows nothing when there is no presenter or the web view is in no
    // window. credentials: non-empty, in display order.
    void show(WebView& webView, const FieldRect& fieldRect, const std::string& hostname,
              std::vector<SavedCredential> credentials, SelectionHandler onSelect);
    void dismiss();

    // From the view: a row was chosen. The panel closes before the handler runs.
    void select(size_t index);
    // From the view: the manage-passwords row.
    void managePasswords();
    // From the view: the panel closed by its own rules (a click outside, its web view left the window).
    void presenterDidClose();

    bool isShown() const { return shown_; }
    WebView* webView() const { return webView_; }
    const std::vector<SavedCredential>& credentials() const { return credentials_; }
    const std::string& hostname() const { return hostname_; }
    const std::optional<FieldRect>& fieldRect() const { return fieldRect_; }

private:
    void reset();

    AutoFillPopoverPresenter* presenter_ = nullptr;
    bool shown_ = false;
    WebView* webView_ = nullptr;
    std::optional<FieldRect> fieldRect_;
    std::string hostname_;
    std::vector<SavedCredential> credentials_;
    SelectionHandler onSelect_;
};

}  // namespace ostrel
