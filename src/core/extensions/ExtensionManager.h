#pragma once
// The extension registry as the browser core uses it. No extension is installed yet: the engine
// (packages, content scripts, the page-side API, built-in extensions) grows here.
#include "core/foundation/Published.h"
#include "platform/WebView.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class BrowserSession;

class ExtensionManager {
public:
    static ExtensionManager& shared();

    // Weak back reference; when empty the shared session is used.
    BrowserSession* session = nullptr;

    Published<bool, ExtensionManager> isShowingExtensionManager{false};
    Published<bool, ExtensionManager> isShowingToolbarPuzzlePopover{false};
    // Which of its panels is open: menu commands, shortcuts and the toolbar open the same ones.
    void setShowingExtensionManager(bool shown) { isShowingExtensionManager = shown; }
    void setShowingToolbarPuzzlePopover(bool shown) { isShowingToolbarPuzzlePopover = shown; }

    // The scripts every enabled extension injects into this tab, in injection order.
    std::vector<UserScript> makeUserScripts(const std::string& tabID, bool isPrivate) const;
    // Runs the enabled extensions' scripts in the page a web view shows now.
    void evaluateEnabledExtensions(WebView& webView, const std::string& tabID, bool isPrivate) const;
    // A message on the "ostrelExtensionBridge" channel; malformed bodies are ignored.
    void handleScriptMessage(const nlohmann::json& body, WebView* sourceWebView, const std::optional<std::string>& tabID);
};

}  // namespace ostrel
