/*
 * Decides whether a new window a page asks for should become a popup, going by the window features
 * and by how much its address looks like a sign-in. shouldOpenAsPopup weighs the features first,
 * then a popup marker in the query, and hands the rest to isOAuthOrLoginURL. That one narrows from
 * host to path to query and stops at the first match. Nothing is kept between calls apart from the
 * constant host set.
 */
#include "core/pagedialogs/OAuthPolicy.h"

#include "core/foundation/Url.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel {

namespace {
constexpr std::string_view kGoogleAccounts = "accounts.google.com";
constexpr std::string_view kAppleID = "appleid.apple.com";
constexpr std::string_view kMicrosoftWork = "login.microsoftonline.com";
constexpr std::string_view kMicrosoftPersonal = "login.live.com";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a UTF-8 byte can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
bool contains(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool hasPopupMarker(const std::string& lowerQuery) {
    return contains(lowerQuery, "ux_mode=popup") || contains(lowerQuery, "display=popup");
}
}  // namespace

const std::set<std::string>& OAuthPolicy::knownOAuthHosts() {
    static const std::set<std::string> hosts = {std::string(kGoogleAccounts),
                                                std::string(kAppleID),
                                                "github.com",
                                                "gitlab.com",
                                                std::string(kMicrosoftWork),
                                                std::string(kMicrosoftPersonal),
                                                "api.twitter.com",
                                                "twitter.com",
                                                "x.com",
                                                "facebook.com",
                                                "www.facebook.com",
                                                "id.atlassian.com",
                                                "accounts.spotify.com",
                                                "discord.com",
                                                "slack.com"};
    return hosts;
}

bool OAuthPolicy::isOAuthOrLoginURL(const std::string& text) {
    auto url = Url::parse(text);
    if (!url || url->host().empty()) return false;
    std::string host = lower(url->host());
    // The added dot keeps the match on a label border: a.accounts.google.com passes,
    // myaccounts.google.com does not.
    if (host == kGoogleAccounts || endsWith(host, "." + std::string(kGoogleAccounts))) return true;
    if (host == kAppleID || host == kMicrosoftWork || host == kMicrosoftPersonal) return true;
    // Markers are judged on the path as the page means it, so an escaped letter hides none.
    std::string path = lower(percentDecode(url->path()));
    if (contains(path, "/gsi/")) return true;
    // These words are too common to judge a path by alone, so they count only on a known host:
    // github.com/login matches, example.com/login goes on to the stricter tests below.
    if (knownOAuthHosts().count(host)) {
        for (std::string_view k : {"oauth", "signin", "login", "authorize", "single_sign_on", "sso"}) {
            if (contains(path, k)) return true;
        }
    }
    if (endsWith(path, "/authorize") || contains(path, "/oauth2/") || contains(path, "/oauth/")) return true;
    if (contains(path, "/auth/v1/authorize")) return true;
    auto query = url->query();
    if (!query) return false;
    std::string q = lower(*query);
    if (hasPopupMarker(q)) return true;
    // An authorization request on an unknown host needs response_type plus one of the other two;
    // response_type alone is not enough.
    return contains(q, "response_type=") && (contains(q, "client_id=") || contains(q, "redirect_uri="));
}

bool OAuthPolicy::shouldOpenAsPopup(const WindowFeatures& f, const std::optional<std::string>& url) {
    // Being given is what counts, not the size, so even a width of 0 asks for a popup.
    if (f.width || f.height) return true;
    if (f.menuBarVisibility == false || f.toolbarsVisibility == false || f.statusBarVisibility == false) return true;
    if (!url) return false;
    if (auto parsed = Url::parse(*url); parsed && parsed->query() && hasPopupMarker(lower(*parsed->query())))
        return true;
    return isOAuthOrLoginURL(*url);
}

}  // namespace ostrel
