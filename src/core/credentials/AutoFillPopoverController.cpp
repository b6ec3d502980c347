/*
 * Holds the state of the one open login panel and passes control between the page, the presenter
 * that draws it and the handler that gets the choice. show fills the fields and asks the presenter
 * to draw; the view reports back through select, managePasswords or presenterDidClose, which clear
 * the state through reset. The first two check shown_, so a late click does nothing.
 */
#include "core/credentials/AutoFillPopoverController.h"

namespace ostrel {

AutoFillPopoverController& AutoFillPopoverController::shared() {
    static AutoFillPopoverController controller;
    return controller;
}

void AutoFillPopoverController::setPresenter(AutoFillPopoverPresenter* presenter) {
    if (presenter_ == presenter) return;
    // Runs while presenter_ is still the old one, so the panel is closed by the presenter that
    // drew it.
    dismiss();
    presenter_ = presenter;
}

void AutoFillPopoverController::show(WebView& webView, const FieldRect& fieldRect, const std::string& hostname,
                                     std::vector<SavedCredential> credentials, SelectionHandler onSelect) {
    dismiss();
    if (!presenter_ || credentials.empty()) return;
    webView_ = &webView;
    fieldRect_ = fieldRect;
    hostname_ = hostname;
    credentials_ = std::move(credentials);
    onSelect_ = std::move(onSelect);
    // Marked shown before presenting: the view reads the list from here.
    shown_ = true;
    if (!presenter_->present(webView, fieldRect)) reset();
}

void AutoFillPopoverController::dismiss() {
    if (!shown_) return;
    // Cleared before close(), so a presenterDidClose() arriving from inside that call finds
    // nothing left to clear.
    reset();
    if (presenter_) presenter_->close();
}

void AutoFillPopoverController::presenterDidClose() { reset(); }

void AutoFillPopoverController::reset() {
    shown_ = false;
    webView_ = nullptr;
    fieldRect_.reset();
    hostname_.clear();
    credentials_.clear();
    onSelect_ = nullptr;
}

void AutoFillPopoverController::select(size_t index) {
    if (!shown_ || index >= credentials_.size()) return;
    // Taken out first: dismiss() forgets them, and the handler may open another panel.
    SavedCredential chosen = credentials_[index];
    SelectionHandler handler = std::move(onSelect_);
    dismiss();
    if (handler) handler(chosen);
}

void AutoFillPopoverController::managePasswords() {
    if (!shown_) return;
    dismiss();
    if (presenter_) presenter_->openPasswordManager();
}

}  // namespace ostrel
