#pragma once
// Rules on address strings: address-or-search, the loaded form, the shown form, hosts, the https
// upgrade for public hosts, the start page and blank pages. Stateless; nothing here fails.
#include "core/common/SearchEngine.h"

#include <string>
#include <string_view>

namespace ostrel {

struct URLPolicy {
    static constexpr std::string_view homeURL = "ostrel://home";
    static constexpr std::string_view extensionsURL = "ostrel://extensions";
    // Typed in any letter case, opens the extension manager too.
    static constexpr std::string_view chromeExtensionsURL = "chrome://extensions";
    static constexpr std::string_view aboutBlankURL = "about:blank";
    static constexpr std::string_view aboutSrcdocURL = "about:srcdoc";
    static constexpr std::string_view localHostSuffix = ".local";
    static constexpr std::string_view localHostNames[] = {"localhost", "127.0.0.1", "0.0.0.0", "::1", "[::1]"};
    // Used when the chosen engine gives no address.
    static constexpr std::string_view fallbackSearchPrefix = "https://www.bing.com/search?q=";

    // The trimmed text is an address rather than a search.
    static bool looksLikeURL(std::string_view text);
    // The address a tab loads for typed text.
    static std::string normalizeAddress(std::string_view text, SearchEngine searchEngine);
    // Trimmed, lower-cased text is "ostrel://extensions" or "chrome://extensions".
    static bool isExtensionManagerAddress(std::string_view text);
    // Host and path only; "" for the start page and blank pages.
    static std::string displayAddress(std::string_view address);
    // Lower-cased host without user information or port; "" when there is none.
    static std::string rawHost(std::string_view address);
    // "" or exactly "ostrel://home".
    static bool isHomeURL(std::string_view address);
    static bool isBlankURL(std::string_view address);
    // Local names, ".local", bracketed literals and dotted-quad IPv4 literals.
    static bool isLocalOrIPHost(std::string_view host);
    // Always trimmed; "http://" becomes "https://" when the host is public.
    static std::string upgradeToHTTPSIfPublicHost(std::string_view address);
};

}  // namespace ostrel
