/*
 * Decides which service and picture addresses, sign-in forms and tokens are acceptable, and words
 * the failures that contain a number. Both address checks run through one shared test that differs
 * only in strictness, while the form check stops at the first bad field and returns its message. A
 * parsed Retry-After delay is meant as input for the message about too many attempts. No state is
 * kept, so the functions can be called in any order.
 */
#include "core/account/AccountPolicy.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"

namespace ostrel {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" has two bytes and counts
// once, but an emoji joined from several code points counts several times.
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

// Whole names are compared, so a longer host that merely begins with "localhost" fails. The IPv6
// form is expected without brackets.
bool isLoopbackHost(const std::string& host) {
    std::string h = lowercased(host);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

// Scheme and host checked; `exactBase` also refuses a path, query, fragment or user part.
bool acceptable(std::string_view text, bool exactBase) {
    auto url = Url::parseAbsolute(text);
    if (!url || !url->hasAuthority() || url->host().empty()) return false;
    // A user name or password is refused in both modes, not just for exactBase.
    if (!url->user().empty() || !url->password().empty()) return false;
    // A lone trailing "/" is already a path and fails here, so a path can be appended to the base
    // directly.
    if (exactBase && (!url->path().empty() || url->query() || url->fragment())) return false;
    std::string scheme = url->lowercasedScheme();
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(url->host());
}

// Something before one "@", then a domain of at least two non-empty dot-separated labels; no spaces.
bool isPlausibleEmail(std::string_view email) {
    if (email.empty() || characterCount(email) > 254) return false;
    size_t at = email.find('@');
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
    if (email.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    std::string_view domain = email.substr(at + 1);
    if (domain.find('.') == std::string_view::npos) return false;
    // Walks the labels. For "b..c" the second round starts at 2 and finds a dot at 2, an empty
    // label; for "b." the last start equals the size, so a trailing dot fails too.
    for (size_t start = 0;;) {
        size_t dot = domain.find('.', start);
        if ((dot == std::string_view::npos ? domain.size() : dot) == start) return false;  // an empty label
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

bool AccountPolicy::isAcceptableServiceBase(std::string_view base) { return acceptable(base, true); }

bool AccountPolicy::isAcceptablePictureURL(std::string_view url) { return acceptable(url, false); }

std::optional<std::string> AccountPolicy::validateSignIn(std::string_view email, std::string_view password,
                                                         const std::optional<std::string_view>& displayName) {
    std::string_view trimmedEmail = text::trimWhitespaceAndNewlines(email);
    if (!isPlausibleEmail(trimmedEmail)) return std::string(invalidEmailMessage);
    // The password is counted as typed, spaces included; only the email and the display name are
    // trimmed.
    if (characterCount(password) < 8) return std::string(shortPasswordMessage);
    if (displayName) {
        size_t n = characterCount(text::trimWhitespaceAndNewlines(*displayName));
        if (n < 1 || n > 32) return std::string(invalidDisplayNameMessage);
    }
    return std::nullopt;
}

bool AccountPolicy::isWellFormedToken(std::string_view token) {
    if (token.size() < 16 || token.size() > 512) return false;
    // Bytes of non-ASCII text fail whether char is signed (below 0x21) or unsigned (above 0x7E).
    for (char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string AccountPolicy::serverErrorMessage(int status) { return "服务器错误 (HTTP " + std::to_string(status) + ")"; }

std::optional<int64_t> AccountPolicy::retryAfterSeconds(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    std::string_view value = text::trimWhitespaceAndNewlines(*header);
    // Nine digits at most keep the sum below a billion, so it can't overflow.
    if (value.empty() || value.size() > 9) return std::nullopt;
    int64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

std::string AccountPolicy::tooManyAttemptsMessage(std::optional<int64_t> retryAfterSeconds) {
    if (!retryAfterSeconds || *retryAfterSeconds <= 0) return "尝试次数过多，请稍后重试";
    if (*retryAfterSeconds < 60) return "尝试次数过多，请在 " + std::to_string(*retryAfterSeconds) + " 秒后重试";
    // Adding 59 rounds up: 60 gives 119 / 60 = 1 minute, 61 gives 120 / 60 = 2.
    return "尝试次数过多，请在 " + std::to_string((*retryAfterSeconds + 59) / 60) + " 分钟后重试";
}

}  // namespace ostrel
