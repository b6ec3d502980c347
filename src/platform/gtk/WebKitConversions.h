#pragma once
// Translations between WebKitGTK's objects and the platform interface's plain values.
#include "platform/WebView.h"
#include "platform/WebsiteDataStore.h"

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace ostrel::gtk {

// The value as JSON (null for undefined, functions and anything JSON cannot carry).
nlohmann::json jsonFromJSCValue(JSCValue* value);

NavigationAction navigationActionFrom(WebKitNavigationAction* action, bool hasTargetFrame, bool targetIsMainFrame);
NavigationResponse navigationResponseFrom(WebKitResponsePolicyDecision* decision);
// interruptedByDownload: this load was turned into a download by our own policy answer.
NavigationError navigationErrorFrom(const char* failingURI, const GError* error, bool interruptedByDownload);

// "scheme://host[:port]" of a URL; the empty string when it has no host (about:, data:) and
// "file://" for local files.
std::string originOf(const std::string& url);

WebKitWebsiteDataTypes websiteDataTypesFrom(const std::vector<WebsiteDataType>& types);

// The engine's default agent without its own trailing "Version/x Safari/y", followed by the
// application name, so that name's tokens appear once. An empty name keeps the default as it is.
std::string userAgentWithApplicationName(const std::string& engineDefault, const std::string& applicationName);

}  // namespace ostrel::gtk
