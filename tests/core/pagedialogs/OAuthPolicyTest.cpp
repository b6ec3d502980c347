// Which addresses are sign-in pages, and which window-open requests become popup windows.
#include "core/pagedialogs/OAuthPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;

// An address can qualify by host, path or query. The path /login counts on github.com but not on
// example.com, while OAuth path segments count on any host. A query with response_type=code needs
// client_id or redirect_uri beside it; neither half is enough alone.
TEST(OAuthPolicy, TellsSignInAddressesFromOrdinaryOnes) {
    struct Case {
        std::string url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"about:blank", false},
        {"data:text/html,<p>oauth2</p>", false},
        {"https://accounts.google.com/", true},
        {"https://mail.ACCOUNTS.google.com/anything", true},  // any subdomain of Google's sign-in host
        {"https://appleid.apple.com/", true},
        {"https://sub.appleid.apple.com/", false},  // the others only by equality
        {"https://login.microsoftonline.com/common", true},
        {"https://login.live.com/", true},
        {"https://github.com/login", true},
        {"https://GitHub.com/Login/OAuth/authorize", true},
        {"https://gist.github.com/login", false},  // a member's subdomain is not a member
        {"https://example.com/login", false},
        {"https://example.com/gsi/client", true},
        {"https://example.com/connect/authorize", true},
        {"https://example.com/connect/authorized", false},
        {"https://example.com/api/oauth2/token", true},
        {"https://example.com/OAuth/start", true},
        {"https://example.com/o%61uth2/start", true},  // the path as it is meant, not as escaped
        {"https://example.com/auth/v1/authorize?x=1", true},
        {"https://example.com/start?ux_mode=popup", true},
        {"https://example.com/start?Display=Popup", true},
        {"https://example.com/start?response_type=code&client_id=abc", true},
        {"https://example.com/start?response_type=code&redirect_uri=x", true},
        {"https://example.com/start?response_type=code", false},
        {"https://example.com/start?client_id=abc", false},
        {"https://example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OAuthPolicy::isOAuthOrLoginURL(c.url), c.expected) << c.url;
    // Pins the size of the host list, since the table samples only some of its members; adding or
    // removing a host means changing this number too.
    EXPECT_EQ(OAuthPolicy::knownOAuthHosts().size(), 15u);
}

// Any one sign is enough, even without an address. Bars explicitly shown count the same as bars
// not mentioned: neither makes a popup.
TEST(OAuthPolicy, WindowOpenIsAPopupForAnOwnSizeHiddenBarsOrASignInAddress) {
    struct Case {
        WindowFeatures features;
        std::optional<std::string> url;
        bool expected;
    };
    // Fields left out of a row stay unset, so each row isolates one reason. Those named must
    // follow their declaration order, as C++ requires of designated initializers.
    const std::vector<Case> cases = {
        {{.width = 400}, std::nullopt, true},
        {{.height = 400}, "https://example.com/", true},
        {{.toolbarsVisibility = false}, std::nullopt, true},
        {{.menuBarVisibility = false}, "https://example.com/", true},
        {{.statusBarVisibility = false}, "https://example.com/", true},
        {{.menuBarVisibility = true, .toolbarsVisibility = true, .statusBarVisibility = true},
         "https://example.com/",
         false},
        {{}, "https://example.com/?DISPLAY=popup", true},
        {{}, "https://github.com/login", true},
        {{}, "https://example.com/", false},
        {{}, "about:blank", false},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The address may be missing, so a placeholder is printed to keep a failing row readable.
        EXPECT_EQ(OAuthPolicy::shouldOpenAsPopup(c.features, c.url), c.expected) << c.url.value_or("(none)");
    }
}
