#pragma once
// One saved site login without its password: the password stays in the keyring until the owner has
// confirmed a fill, and nothing handed around the program carries it.
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct SavedCredential {
    // A display mask from older versions; never a real password.
    static constexpr std::string_view legacyPlaceholderPassword = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    // The account a login with an empty user name is stored under.
    static constexpr std::string_view unnamedAccount = "未命名账户";

    SavedCredential() = default;
    // Lower-cases the domain (trims nothing) and works out its root domain.
    SavedCredential(std::string_view domain, std::string username);

    std::string domain;    // the lower-case host the login was saved for, ":port" when not the default
    std::string username;  // the account name as stored
    std::string rootDomain;
    std::string scheme = "https";  // of the page it was saved on

    std::string id() const { return domain + "|" + username; }
    bool operator==(const SavedCredential&) const = default;

    // Neither empty nor the placeholder: only such a password is ever saved or filled in.
    static bool isFillablePassword(std::string_view password);

    // The registrable domain of a host by the public suffix list ("www.example.co.uk" ->
    // "example.co.uk"); the host itself (lower-cased, trimmed, empty labels dropped) when it has none:
    // a public suffix, a single label, an IP address.
    static std::string extractRootDomain(std::string_view host);

    // The host and its parent domains down to its root domain, longest first; an IP address or a
    // single-label host only itself; nothing for an empty host.
    static std::vector<std::string> candidateHosts(std::string_view host);

    // Unicode lower case and white space and line breaks trimmed from both ends.
    static std::string normalizedHost(std::string_view host);
    static std::string lowercased(std::string_view text);
};

}  // namespace ostrel
