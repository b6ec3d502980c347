#pragma once
// The web view of an open extension popup: outside every tab, served by the extension scheme, talking
// on the main-world bridge channel. It stays on its own extension's pages; web links it follows open
// in a new selected tab instead.
#include "platform/WebView.h"

#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class ExtensionManager;

class ExtensionPopupPage : public WebViewDelegate {
public:
    // activeTabID: the tab the popup's messages are handled for (none: no tab it may see).
    ExtensionPopupPage(ExtensionManager& manager, WebViewFactory& factory, std::string extensionID,
                       const std::string& popupURL, std::optional<std::string> activeTabID);
    ~ExtensionPopupPage() override;
    ExtensionPopupPage(const ExtensionPopupPage&) = delete;
    ExtensionPopupPage& operator=(const ExtensionPopupPage&) = delete;

    WebView* webView() const { return view_.get(); }
    const std::string& extensionID() const { return extensionID_; }
    const std::optional<std::string>& activeTabID() const { return activeTabID_; }
    // On every redraw: the tab follows the session; only a different address loads again.
    void update(const std::string& popupURL, std::optional<std::string> activeTabID);

    NavigationPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) override;
    void webViewDidReceiveScriptMessageWithReply(const std::string& channel, const nlohmann::json& body,
                                                 const ScriptMessageFrame& frame, ScriptMessageReply reply) override;

private:
    void load(const std::string& url);

    ExtensionManager& manager_;
    std::string extensionID_;
    std::optional<std::string> activeTabID_;
    std::string loadedURL_;
    std::unique_ptr<WebView> view_;
};

}  // namespace ostrel
