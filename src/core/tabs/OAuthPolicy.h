#pragma once
// Tells sign-in flows apart from ordinary new windows.
#include <optional>
#include <set>
#include <string>

namespace ostrel {

// What a window.open request asked for; absent members were not given.
struct WindowFeatures {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<bool> menuBarVisibility;
    std::optional<bool> toolbarsVisibility;
    std::optional<bool> statusBarVisibility;
};

struct OAuthPolicy {
    static const std::set<std::string>& knownOAuthHosts();
    static bool isOAuthOrLoginURL(const std::string& url);
    static bool shouldOpenAsPopup(const WindowFeatures& features, const std::optional<std::string>& url);
};

}  // namespace ostrel
