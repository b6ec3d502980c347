#pragma once
// One tab's record: what the strip, the toolbar and the window title show, alive or asleep.
#include "platform/ConnectionSecurity.h"

#include <string>

namespace ostrel {

inline constexpr const char* kNewTabTitle = "新标签页";
inline constexpr const char* kPrivateNewTabTitle = "无痕新标签";

struct BrowserTab {
    std::string id;
    std::string url;
    std::string title;
    bool isLoading = false;
    double loadingProgress = 0;
    bool canGoBack = false;
    bool canGoForward = false;
    bool isPrivate = false;
    bool isHibernated = false;
    double lastActiveTime = 0;  // seconds since 1970
    double scrollPositionY = 0;
    bool isSnapshotStale = false;
    // Of the page shown; what the address field's lock follows.
    ConnectionSecurity connectionSecurity = ConnectionSecurity::none;

    // The start page: empty or exactly "ostrel://home".
    bool isHome() const;
    std::string displayTitle() const;

    // Field-wise; a NaN progress or scroll offset equals nothing, as with floating-point ==.
    bool operator==(const BrowserTab& other) const = default;
};

}  // namespace ostrel
