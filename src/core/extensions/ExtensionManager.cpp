#include "core/extensions/ExtensionManager.h"

namespace ostrel {

ExtensionManager& ExtensionManager::shared() {
    static ExtensionManager manager;
    return manager;
}

std::vector<UserScript> ExtensionManager::makeUserScripts(const std::string&, bool) const {
    return {};  // no extension installed
}

void ExtensionManager::evaluateEnabledExtensions(WebView&, const std::string&, bool) const {}

void ExtensionManager::handleScriptMessage(const nlohmann::json& body, WebView*, const std::optional<std::string>&) {
    // Well-formed requests name an installed extension; with none installed there is nobody to answer.
    (void)body;
}

}  // namespace ostrel
