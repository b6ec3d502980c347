#include "core/extensions/ExtensionPopupPage.h"

#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionSchemeHandler.h"

namespace ostrel {

namespace {

std::string lowerScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return "";
    std::string s = url.substr(0, colon);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ExtensionPopupPage::ExtensionPopupPage(ExtensionManager& manager, WebViewFactory& factory, std::string extensionID,
                                       const std::string& popupURL, std::optional<std::string> activeTabID)
    : manager_(manager), extensionID_(std::move(extensionID)), activeTabID_(std::move(activeTabID)) {
    // The default persistent store, no user scripts and no rule lists: the page's API comes from the
    // scheme handler's bootstrap.
    WebViewConfiguration config;
    config.developerExtrasEnabled = true;
    config.javaScriptEnabled = true;
    config.drawsBackground = false;
    view_ = factory.makeWebView(config);
    if (!view_) return;
    view_->setURLSchemeHandler(manager_.makeSchemeHandler());
    view_->registerScriptMessageReplyChannel(ExtensionManager::kMainWorldChannel, "");
    view_->setDelegate(this);
    manager_.activePopupWebView = view_.get();
    load(popupURL);
}

ExtensionPopupPage::~ExtensionPopupPage() {
    if (!view_) return;
    view_->setDelegate(nullptr);
    view_->stopLoading();
    view_->unregisterScriptMessageReplyChannel(ExtensionManager::kMainWorldChannel, "");
    view_->setURLSchemeHandler(nullptr);
    // Clears the manager's popup view only while it still names this one.
    manager_.webViewClosed(view_.get());
    view_->removeFromSuperview();
}

void ExtensionPopupPage::load(const std::string& url) {
    loadedURL_ = url;
    view_->loadRequest(url, RequestCachePolicy::useProtocolCachePolicy, 60);
}

void ExtensionPopupPage::update(const std::string& popupURL, std::optional<std::string> activeTabID) {
    activeTabID_ = std::move(activeTabID);
    if (view_ && popupURL != loadedURL_) load(popupURL);
}

NavigationPolicy ExtensionPopupPage::webViewDecidePolicyForNavigationAction(const NavigationAction& action) {
    const std::string own = std::string(ExtensionSchemeHandler::kScheme) + "://" + extensionID_ + "/";
    if (action.url.rfind(own, 0) == 0) return NavigationPolicy::allow;
    std::string scheme = lowerScheme(action.url);
    bool web = scheme == "http" || scheme == "https";
    bool leavesPage = !action.hasTargetFrame || action.targetIsMainFrame;
    if (!leavesPage) {
        // Frames inside the popup may show the web or blank documents; the popup itself stays put.
        if (web || action.url == "about:blank" || action.url == "about:srcdoc") return NavigationPolicy::allow;
        return NavigationPolicy::cancel;
    }
    // A link the person followed goes to a tab of its own; the page cannot wander off by itself.
    if (web && action.isUserGesture && manager_.tabHost) manager_.tabHost->createTab(action.url, false, true);
    return NavigationPolicy::cancel;
}

void ExtensionPopupPage::webViewDidReceiveScriptMessageWithReply(const std::string& channel, const nlohmann::json& body,
                                                                 const ScriptMessageFrame&, ScriptMessageReply reply) {
    if (channel != ExtensionManager::kMainWorldChannel) {
        reply(nullptr);
        return;
    }
    manager_.handleScriptMessage(channel, body, view_.get(), activeTabID_, std::move(reply));
}

}  // namespace ostrel
