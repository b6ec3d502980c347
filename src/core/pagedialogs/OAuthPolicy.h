#pragma once
// Tells sign-in flows apart from ordinary new windows.
#include "platform/WebView.h"

#include <optional>
#include <set>
#include <string>

namespace ostrel {

struct OAuthPolicy {
    static const std::set<std::string>& knownOAuthHosts();
    static bool isOAuthOrLoginURL(const std::string& url);
    static bool shouldOpenAsPopup(const WindowFeatures& features, const std::optional<std::string>& url);
};

}  // namespace ostrel
