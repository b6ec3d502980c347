#pragma once
// The bytes of the cookie archive. Written: a binary property list whose root is an array with one
// dictionary of cookie properties per cookie, under the platform's cookie property names ("Name",
// "Value", "Domain", "Path", "Expires" as a date, "SameSite"), plus "HttpOnly" and "Secure" as
// "TRUE" when set and "Discard" as "TRUE" for a session cookie, which carries no "Expires".
// Read: any property-list encoding libplist understands (binary, XML), in that form or the older
// keyed-archive form whose "$objects" hold archived dictionaries ("NS.keys" / "NS.objects").
#include "platform/HTTPCookie.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct CookieArchive {
    static constexpr const char* kName = "Name";
    static constexpr const char* kValue = "Value";
    static constexpr const char* kDomain = "Domain";
    static constexpr const char* kPath = "Path";
    static constexpr const char* kExpires = "Expires";
    static constexpr const char* kSecure = "Secure";
    static constexpr const char* kDiscard = "Discard";
    static constexpr const char* kHttpOnly = "HttpOnly";
    static constexpr const char* kSameSite = "SameSite";

    // nullopt when no cookie yields a dictionary (an archive is never an empty array) or the
    // serialisation fails. A cookie whose name, value, domain or path is not valid UTF-8 is left out:
    // the property-list writer would turn it into bytes that make the whole archive unreadable.
    static std::optional<std::string> encodeCookies(const std::vector<HTTPCookie>& cookies);

    struct Decoded {
        std::vector<HTTPCookie> cookies;
        // Elements that are no usable cookie: lacking a name, value or domain, or with text that is
        // not valid UTF-8.
        size_t skippedCount = 0;
        size_t expiredCount = 0;
    };
    // nullopt for empty or unparsable bytes or a root of another shape; a bad cookie is skipped and
    // counted, never failing the others.
    static std::optional<Decoded> decodeArchive(std::string_view bytes, double nowSince1970);

    // nullopt for empty or unparsable bytes, a root of another shape, or elements none of which is a
    // valid cookie; an empty array gives an empty list. Cookies expired at nowSince1970 are dropped.
    static std::optional<std::vector<HTTPCookie>> decodeCookies(std::string_view bytes, double nowSince1970);
};

}  // namespace ostrel
