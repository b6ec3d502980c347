/*
 * Drives one popup from its creation to its end. The manager attaches a window, then either shows
 * it directly or leaves a ShowDecision that webViewReadyToShow uses up once the features are
 * known. Page events reach the window through later, which puts them on the main scheduler and
 * drops them once the popup has ended. Closing by the user, by the page or by a refused decision
 * all lead to teardown, which works once and takes the controller off the manager's list.
 */
#include "core/pagedialogs/WebPopupWindowController.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/Url.h"
#include "core/pagedialogs/OAuthPolicy.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "core/pagedialogs/PageDialogTexts.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "platform/Scheduler.h"
#include "platform/WebDownload.h"

#include <algorithm>

namespace ostrel {

WebPopupWindowController::WebPopupWindowController(WebPopupWindowManager& manager, std::unique_ptr<WebView> webView)
    : manager_(manager), webView_(std::move(webView)) {}

// The page must not report to a controller that is going. Members are destroyed in reverse order
// of declaration, so the window goes before the web view it holds.
WebPopupWindowController::~WebPopupWindowController() {
    if (webView_) webView_->setDelegate(nullptr);
}

void WebPopupWindowController::attachWindow(std::unique_ptr<WebPopupWindowHost> window) {
    window_ = std::move(window);
    // The delegate stays unset too, so no page event reaches a controller that has no window.
    if (!window_) return;  // without a window nothing is set up
    window_->setTitle(kInitialTitle);
    window_->setProgress(kMinimumProgress);
    window_->setProgressVisible(false);
    webView_->setDelegate(this);
}

// Must be set before the page reports its features: without a decision webViewReadyToShow does
// nothing and the popup stays hidden.
void WebPopupWindowController::awaitFeatures(ShowDecision decision) { decision_ = std::move(decision); }

void WebPopupWindowController::show(int width, int height, bool attachToParent) {
    if (!window_ || isTornDown_) return;
    isShown_ = true;
    window_->show(width, height, attachToParent);
}

void WebPopupWindowController::teardown() {
    if (isTornDown_) return;
    // Set before anything else is called, so a call that comes back here from the window, the page
    // or the manager returns at once.
    isTornDown_ = true;
    // Holds the controller until the function returns, even if a call below drops the last other
    // reference.
    auto keep = weak_from_this().lock();
    // A popup ended while waiting for its features must not be shown by a late webViewReadyToShow.
    decision_.reset();
    if (window_) window_->detachFromParent();
    // The delegate goes first, so stopping the load is not reported back as a failed navigation.
    webView_->setDelegate(nullptr);
    webView_->stopLoading();
    manager_.remove(this);
}

void WebPopupWindowController::windowWillClose() {
    auto keep = weak_from_this().lock();
    teardown();
}

std::string WebPopupWindowController::titleFor(const std::optional<std::string>& title,
                                               const std::optional<std::string>& url) {
    if (title && !title->empty()) return *title;
    if (url) {
        if (auto parsed = Url::parse(*url); parsed && !parsed->host().empty()) return parsed->host();
    }
    return kUntitledTitle;
}

// Keeps a sliver of the bar visible at the start of a load: 0 becomes 0.05, while 0.6 stays 0.6.
double WebPopupWindowController::displayedProgress(double progress) { return std::max(progress, kMinimumProgress); }

// The weak pointer lets the controller go while work is queued, and the isTornDown_ test covers
// one that has ended but is still held. Work may therefore use the window and web view without
// checking for either case.
void WebPopupWindowController::later(std::function<void(WebPopupWindowController&)> work) {
    std::weak_ptr<WebPopupWindowController> weak = weak_from_this();
    Scheduler::main().post([weak, work = std::move(work)] {
        if (auto self = weak.lock(); self && !self->isTornDown_) work(*self);
    });
}

void WebPopupWindowController::updateTitle() {
    if (window_) window_->setTitle(titleFor(webView_->title(), webView_->url()));
}

void WebPopupWindowController::updateProgress(double progress) {
    if (window_) window_->setProgress(displayedProgress(progress));
}

void WebPopupWindowController::updateLoading(bool loading) {
    if (!window_) return;
    window_->setProgressVisible(loading);
    // The title is read again once loading ends, when the page's title or final address may differ
    // from what was shown.
    if (!loading) updateTitle();
}

// --- page events ---

void WebPopupWindowController::webViewEstimatedProgressChanged(double) {
    // The value is read when the work runs rather than taken from the event, so several queued
    // updates all show the latest progress.
    later([](WebPopupWindowController& c) { c.updateProgress(c.webView_->estimatedProgress()); });
}

void WebPopupWindowController::webViewTitleChanged(const std::optional<std::string>&) {
    later([](WebPopupWindowController& c) { c.updateTitle(); });
}

void WebPopupWindowController::webViewDidStartProvisionalNavigation() {
    later([](WebPopupWindowController& c) { c.updateLoading(true); });
}

void WebPopupWindowController::webViewDidFinishNavigation() {
    updateTitle();
    later([](WebPopupWindowController& c) { c.updateLoading(false); });
}

void WebPopupWindowController::webViewDidFailNavigation(const NavigationError&, bool) {
    // Not handled beyond this: the window keeps what the engine shows.
    later([](WebPopupWindowController& c) { c.updateLoading(false); });
}

NavigationPolicy WebPopupWindowController::webViewDecidePolicyForNavigationAction(const NavigationAction& action) {
    return action.shouldPerformDownload ? NavigationPolicy::download : NavigationPolicy::allow;
}

void WebPopupWindowController::webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download,
                                                        const std::string&) {
    if (download) download->cancel();
}

WebView* WebPopupWindowController::webViewCreateWebView(const NavigationAction& action) {
    std::optional<std::string> target;
    // An empty address is kept as nullopt, so shouldOpenAsPopup judges by the features alone and
    // otherwise has nothing to load.
    if (!action.url.empty()) target = action.url;
    // Weak, because the decision is stored in the new popup, which may outlive this one.
    std::weak_ptr<WebPopupWindowController> weak = weak_from_this();
    ShowDecision decision;
    decision.shouldShow = [target](const WindowFeatures& features) {
        return OAuthPolicy::shouldOpenAsPopup(features, target);
    };
    // No tab is ever opened from a popup: an ordinary address replaces the popup's own page.
    decision.otherwise = [weak, target] {
        auto self = weak.lock();
        // A blank address would only wipe the page the user is on, so the popup keeps its page.
        if (!self || self->isTornDown_ || !target || URLPolicy::isBlankURL(*target)) return;
        self->webView_->loadRequest(*target, RequestCachePolicy::useProtocolCachePolicy,
                                    WebPopupWindowManager::kRequestTimeout);
    };
    // The result is null when no popup could be made. Otherwise the new controller owns the view,
    // and the caller gets a plain pointer.
    return manager_.presentPopup(*webView_, target, webView_.get(), std::move(decision));
}

void WebPopupWindowController::webViewDidClose() {
    auto keep = weak_from_this().lock();
    // close does not report back through windowWillClose, so teardown has to be called here.
    if (window_) window_->close();
    teardown();
}

void WebPopupWindowController::webViewReadyToShow(const WindowFeatures& features) {
    if (!decision_ || isTornDown_) return;
    auto keep = weak_from_this().lock();
    // Moved out because teardown clears decision_, while otherwise still has to run after it.
    // Emptying the member also makes a second report of the features do nothing.
    ShowDecision decision = std::move(*decision_);
    decision_.reset();
    if (decision.shouldShow && decision.shouldShow(features)) {
        auto size = WebPopupWindowManager::popupSize(features);
        show(size.width, size.height, WebPopupWindowManager::attachesToParent(features, true));
        return;
    }
    // The refused popup ends first, so its page has stopped before otherwise loads the same
    // address elsewhere.
    teardown();
    if (decision.otherwise) decision.otherwise();
}

bool WebPopupWindowController::webViewRunJavaScriptAlert(const std::string& message,
                                                         const std::optional<std::string>& frameURL,
                                                         std::function<void()> completion) {
    auto* presenter = PageDialogPresenter::shared();
    if (!presenter) {
        completion();
        return true;
    }
    std::string title =
        PageDialogTexts::javaScriptDialogTitle(frameURL, webView_->url(), PageDialogTexts::kPopupDialogFallbackTitle);
    presenter->presentAlert(PageDialogTexts::javaScriptAlert(title, message), webView_.get(),
                            [completion](const PageAlertAnswer&) { completion(); });
    return true;
}

bool WebPopupWindowController::webViewRunJavaScriptConfirm(const std::string& message,
                                                           const std::optional<std::string>& frameURL,
                                                           std::function<void(bool)> completion) {
    auto* presenter = PageDialogPresenter::shared();
    if (!presenter) {
        completion(false);
        return true;
    }
    std::string title =
        PageDialogTexts::javaScriptDialogTitle(frameURL, webView_->url(), PageDialogTexts::kPopupDialogFallbackTitle);
    // OK is the first button of the confirm alert, so firstButton is the page's true; anything
    // else gives false.
    presenter->presentAlert(PageDialogTexts::javaScriptConfirm(title, message), webView_.get(),
                            [completion](const PageAlertAnswer& answer) { completion(answer.firstButton); });
    return true;
}

}  // namespace ostrel
