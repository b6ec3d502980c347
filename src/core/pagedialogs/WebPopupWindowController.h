#pragma once
// Runs one sign-in popup: it is the delegate of the popup's web view, keeps the window's title and
// loading bar in step with the page, opens further popups, shows the page's alerts over the popup and
// ends the popup exactly once. The manager owns it for as long as the popup is open.
#include "core/pagedialogs/WebPopupWindowHost.h"
#include "platform/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class WebPopupWindowManager;

class WebPopupWindowController : public WebViewDelegate, public std::enable_shared_from_this<WebPopupWindowController> {
public:
    static constexpr const char* kInitialTitle = "登录";
    static constexpr const char* kUntitledTitle = "第三方登录";
    static constexpr double kMinimumProgress = 0.05;

    // A popup the page opened waits for its window features before it is shown: shouldShow decides;
    // when it says no the popup is dropped before it loads anything and otherwise runs.
    struct ShowDecision {
        std::function<bool(const WindowFeatures&)> shouldShow;
        std::function<void()> otherwise;
    };

    WebPopupWindowController(WebPopupWindowManager& manager, std::unique_ptr<WebView> webView);
    ~WebPopupWindowController() override;
    WebPopupWindowController(const WebPopupWindowController&) = delete;
    WebPopupWindowController& operator=(const WebPopupWindowController&) = delete;

    // Gives the controller its window and sets it up (title, hidden loading bar, delegate).
    void attachWindow(std::unique_ptr<WebPopupWindowHost> window);
    void awaitFeatures(ShowDecision decision);
    void show(int width, int height, bool attachToParent);

    WebView& webView() const { return *webView_; }
    WebPopupWindowHost* window() const { return window_.get(); }
    bool isTornDown() const { return isTornDown_; }
    bool isShown() const { return isShown_; }
    bool isAwaitingFeatures() const { return decision_.has_value(); }

    // Ends the popup once: detaches it, stops its page and leaves the manager's list.
    void teardown();
    // The user closed the window.
    void windowWillClose();

    // The page's title; else the host of its address; else "第三方登录".
    static std::string titleFor(const std::optional<std::string>& title, const std::optional<std::string>& url);
    static double displayedProgress(double progress);

    // WebViewDelegate
    void webViewEstimatedProgressChanged(double progress) override;
    void webViewTitleChanged(const std::optional<std::string>& title) override;
    void webViewDidStartProvisionalNavigation() override;
    void webViewDidFinishNavigation() override;
    void webViewDidFailNavigation(const NavigationError& error, bool provisional) override;
    NavigationPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) override;
    // The popup takes no downloads: one its page starts is cancelled.
    void webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download,
                                  const std::string& fallbackURL) override;
    WebView* webViewCreateWebView(const NavigationAction& action) override;
    void webViewDidClose() override;
    void webViewReadyToShow(const WindowFeatures& features) override;
    bool webViewRunJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                                   std::function<void()> completion) override;
    bool webViewRunJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                                     std::function<void(bool)> completion) override;

private:
    void updateTitle();
    void updateProgress(double progress);
    void updateLoading(bool loading);
    // Runs work on a later turn, only while this controller lives.
    void later(std::function<void(WebPopupWindowController&)> work);

    WebPopupWindowManager& manager_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<WebPopupWindowHost> window_;
    std::optional<ShowDecision> decision_;
    bool isShown_ = false;
    bool isTornDown_ = false;
};

}  // namespace ostrel
