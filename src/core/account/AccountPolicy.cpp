#include "core/account/AccountPolicy.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"

namespace ostrel {

namespace {

size_t characterCount(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string lowercased(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

bool isLoopbackHost(const std::string& host) {
    std::string h = lowercased(host);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

// Scheme and host checked; `exactBase` also refuses a path, query, fragment or user part.
bool acceptable(std::string_view text, bool exactBase) {
    auto url = Url::parseAbsolute(text);
    if (!url || !url->hasAuthority() || url->host().empty()) return false;
    if (!url->user().empty() || !url->password().empty()) return false;
    if (exactBase && (!url->path().empty() || url->query() || url->fragment())) return false;
    std::string scheme = url->lowercasedScheme();
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(url->host());
}

}  // namespace

bool AccountPolicy::isAcceptableServiceBase(std::string_view base) { return acceptable(base, true); }

bool AccountPolicy::isAcceptablePictureURL(std::string_view url) { return acceptable(url, false); }

std::optional<std::string> AccountPolicy::validateSignIn(std::string_view email, std::string_view password,
                                                         const std::optional<std::string_view>& displayName) {
    std::string_view trimmedEmail = text::trimWhitespaceAndNewlines(email);
    if (trimmedEmail.empty() || trimmedEmail.find('@') == std::string_view::npos || characterCount(trimmedEmail) > 254)
        return std::string(invalidEmailMessage);
    if (characterCount(password) < 8) return std::string(shortPasswordMessage);
    if (displayName) {
        size_t n = characterCount(text::trimWhitespaceAndNewlines(*displayName));
        if (n < 1 || n > 32) return std::string(invalidDisplayNameMessage);
    }
    return std::nullopt;
}

bool AccountPolicy::isWellFormedToken(std::string_view token) {
    if (token.size() < 16 || token.size() > 512) return false;
    for (char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string AccountPolicy::serverErrorMessage(int status) { return "服务器错误 (HTTP " + std::to_string(status) + ")"; }

}  // namespace ostrel
