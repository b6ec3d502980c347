#pragma once
// What the extension engine needs of the browser's tabs; the session implements it.
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class WebView;

struct ExtensionTabInfo {
    std::string id;  // the tab record's id
    std::string url;
    std::string title;
    bool isActive = false;
    bool isPrivate = false;
    bool isLoading = false;
    int index = 0;
};

class ExtensionTabHost {
public:
    virtual ~ExtensionTabHost() = default;
    virtual std::vector<ExtensionTabInfo> extensionTabs() const = 0;
    virtual std::optional<std::string> activeTabID() const = 0;
    // The tab's live web view, or nullptr when it sleeps or is unknown.
    virtual WebView* liveWebView(const std::string& tabID) const = 0;
    virtual std::string createTab(const std::string& url, bool isPrivate, bool select) = 0;
    virtual void selectTab(const std::string& tabID) = 0;
    virtual void closeTab(const std::string& tabID) = 0;
    virtual void loadInTab(const std::string& tabID, const std::string& url) = 0;
    virtual void reloadTab(const std::string& tabID) = 0;
    // Re-installs every tab's user scripts; evaluateLive also runs them in the pages shown now.
    virtual void reapplyExtensionScripts(bool evaluateLive) = 0;
};

}  // namespace ostrel
