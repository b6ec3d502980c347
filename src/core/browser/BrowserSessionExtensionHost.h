/*
 * Adapts the browser session to the tab interface the extension engine works against. It keeps no
 * tab state of its own, only a reference to the session, which must therefore outlive it; tabs are
 * named by id, and a live page is handed out as a raw pointer.
 */
#pragma once
// The session's tabs as the extension engine sees them.
#include "core/extensions/ExtensionTabHost.h"

namespace ostrel {

class BrowserSession;

class BrowserSessionExtensionHost : public ExtensionTabHost {
public:
    explicit BrowserSessionExtensionHost(BrowserSession& session) : session_(session) {}
    std::vector<ExtensionTabInfo> extensionTabs() const override;
    std::optional<std::string> activeTabID() const override;
    WebView* liveWebView(const std::string& tabID) const override;
    std::string createTab(const std::string& url, bool isPrivate, bool select) override;
    void selectTab(const std::string& tabID) override;
    void closeTab(const std::string& tabID) override;
    void loadInTab(const std::string& tabID, const std::string& url) override;
    void reloadTab(const std::string& tabID) override;
    void reapplyExtensionScripts(bool evaluateLive) override;

private:
    BrowserSession& session_;
};

}  // namespace ostrel
