/*
 * Turns a list of cookies into property-list bytes and back, with libplist doing the parsing and
 * serialising. Writing filters out cookies with invalid UTF-8, then builds one dictionary per
 * cookie under a root array. Reading parses the bytes, picks one of two root shapes, and sends
 * every cookie dictionary through the same check, which yields a cookie or adds to a count of
 * expired or unusable ones. The older keyed shape is first rebuilt into plain dictionaries, so
 * both shapes share that check. No state is kept between calls; the current time is passed in by
 * the caller.
 */
#include "core/cookies/CookieArchive.h"

#include "core/foundation/TextTrim.h"
#include "core/foundation/Time.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <strings.h>

namespace ostrel {

namespace {

// Frees a whole node tree, so it may own only a root or a detached node. Nodes got from a
// dictionary or array getter still belong to their parent and stay raw plist_t.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Maps a null node to PLIST_NONE, so the result of a lookup for an absent key can be tested
// without a separate null check.
plist_type typeOf(plist_t node) { return node ? plist_get_node_type(node) : PLIST_NONE; }

// Gives nullopt for an absent node or one of another type, and an empty string for a string node
// without text. Callers rely on that difference: an empty cookie value is accepted, a missing one
// is not.
std::optional<std::string> stringValue(plist_t node) {
    if (typeOf(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text) return std::string();
    return std::string(text, static_cast<size_t>(length));
}

// Property-list dates count from 1 January 2001.
plist_t makeDate(double since1970) {
    double since2001 = timeutil::since1970ToReferenceDate(since1970);
    // Both limits are applied before the casts below, because converting a double outside the
    // int32_t range is undefined. A far-future expiry is thus stored as the latest date that fits.
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (since2001 < lo) since2001 = lo;
    if (since2001 > hi) since2001 = hi;
    // Floor, not truncation, keeps the microseconds non-negative for dates before 2001: -1.25
    // becomes -2 seconds and 750000 microseconds, which dateSince1970 adds back to -1.25.
    double seconds = std::floor(since2001);
    auto micros = static_cast<int32_t>(std::llround((since2001 - seconds) * 1e6));
    // Rounding can reach a full second: a fraction of 0.9999996 gives 1000000, which is carried
    // into the seconds.
    if (micros >= 1'000'000) {
        micros = 0;
        seconds += 1;
    }
    return plist_new_date(static_cast<int32_t>(seconds), micros);
}

// The inverse of makeDate, to the microsecond. The caller checks that the node is a date first.
double dateSince1970(plist_t node) {
    int32_t seconds = 0, micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    return timeutil::referenceDateToSince1970(static_cast<double>(seconds) + static_cast<double>(micros) / 1e6);
}

// A flag as the platform stores it: the string "TRUE" (any case), or a true boolean or number.
bool flagValue(plist_t node) {
    switch (typeOf(node)) {
        case PLIST_STRING: {
            auto s = stringValue(node);
            return s && ::strcasecmp(s->c_str(), "TRUE") == 0;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b != 0;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return v != 0;
        }
        default: return false;
    }
}

bool hasOnlyUTF8Text(const HTTPCookie& cookie) {
    return text::isValidUTF8(cookie.name) && text::isValidUTF8(cookie.value) && text::isValidUTF8(cookie.domain) &&
           text::isValidUTF8(cookie.path);
}

// The caller owns the returned dictionary until it is put into a container. Strings are expected
// to have passed hasOnlyUTF8Text already.
plist_t encodeCookie(const HTTPCookie& cookie) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, CookieArchive::kName, plist_new_string(cookie.name.c_str()));
    plist_dict_set_item(dict, CookieArchive::kValue, plist_new_string(cookie.value.c_str()));
    plist_dict_set_item(dict, CookieArchive::kDomain, plist_new_string(cookie.domain.c_str()));
    plist_dict_set_item(dict, CookieArchive::kPath, plist_new_string(cookie.path.c_str()));
    // The platform names a policy only when there is one; "none" is the absence of the key.
    if (cookie.sameSite != CookieSameSitePolicy::none) {
        plist_dict_set_item(dict, CookieArchive::kSameSite, plist_new_string(toString(cookie.sameSite).c_str()));
    }
    if (cookie.httpOnly) plist_dict_set_item(dict, CookieArchive::kHttpOnly, plist_new_string("TRUE"));
    if (cookie.secure) plist_dict_set_item(dict, CookieArchive::kSecure, plist_new_string("TRUE"));
    if (cookie.isSessionOnly()) {
        plist_dict_set_item(dict, CookieArchive::kDiscard, plist_new_string("TRUE"));
    } else {
        // Relies on isSessionOnly() being true whenever expires is empty, since the optional is
        // dereferenced unchecked.
        plist_dict_set_item(dict, CookieArchive::kExpires, makeDate(*cookie.expires));
    }
    return dict;
}

enum class Verdict { cookie, expired, unusable };

// One cookie from its property dictionary; expired, or unusable when it lacks what a cookie needs (a
// name, a value and a domain) or holds text that is not UTF-8.
Verdict makeCookie(plist_t dict, double now, HTTPCookie& out) {
    plist_t expiresNode = plist_dict_get_item(dict, CookieArchive::kExpires);
    std::optional<double> expires;
    if (typeOf(expiresNode) == PLIST_DATE) {
        expires = dateSince1970(expiresNode);
        // Expiry is judged before anything else, so an expired dictionary that also lacks a name
        // counts as expired, not unusable. An expiry equal to now is already past.
        if (*expires <= now) return Verdict::expired;
    }
    auto name = stringValue(plist_dict_get_item(dict, CookieArchive::kName));
    auto value = stringValue(plist_dict_get_item(dict, CookieArchive::kValue));
    auto domain = stringValue(plist_dict_get_item(dict, CookieArchive::kDomain));
    // An empty name or value passes here; only the domain must have text.
    if (!name || !value || !domain || domain->empty()) return Verdict::unusable;

    HTTPCookie cookie;
    cookie.name = std::move(*name);
    cookie.value = std::move(*value);
    cookie.domain = std::move(*domain);
    if (auto path = stringValue(plist_dict_get_item(dict, CookieArchive::kPath)); path && !path->empty()) {
        cookie.path = std::move(*path);
    }
    // Discard wins over a date: a cookie carrying both becomes a session cookie. Its date has
    // still been tested above, so a past one drops it.
    if (!flagValue(plist_dict_get_item(dict, CookieArchive::kDiscard))) cookie.expires = expires;
    cookie.secure = flagValue(plist_dict_get_item(dict, CookieArchive::kSecure));
    cookie.httpOnly = flagValue(plist_dict_get_item(dict, CookieArchive::kHttpOnly));
    if (auto policy = stringValue(plist_dict_get_item(dict, CookieArchive::kSameSite))) {
        // Any other policy text leaves the default in place.
        if (::strcasecmp(policy->c_str(), "lax") == 0) cookie.sameSite = CookieSameSitePolicy::lax;
        if (::strcasecmp(policy->c_str(), "strict") == 0) cookie.sameSite = CookieSameSitePolicy::strict;
    }
    // Checked before out is assigned, so the caller's cookie is changed only when the verdict is
    // Verdict::cookie.
    if (!hasOnlyUTF8Text(cookie)) return Verdict::unusable;
    out = std::move(cookie);
    return Verdict::cookie;
}

// Each dictionary ends up in exactly one place: the list or one of the two counters. decodeCookies
// needs this to tell an empty archive from one with nothing to keep.
void collect(plist_t dict, double now, CookieArchive::Decoded& into) {
    HTTPCookie cookie;
    switch (makeCookie(dict, now, cookie)) {
        case Verdict::cookie: into.cookies.push_back(std::move(cookie)); break;
        case Verdict::unusable: ++into.skippedCount; break;
        case Verdict::expired: ++into.expiredCount; break;
    }
}

// A keyed archive's object reference: a UID, or its XML spelling {"CF$UID": n}, which libplist keeps
// as a dictionary.
std::optional<uint64_t> keyedArchiverUIDIndex(plist_t node) {
    uint64_t index = 0;
    if (typeOf(node) == PLIST_UID) {
        plist_get_uid_val(node, &index);
        return index;
    }
    // Exactly one entry is required, so a larger dictionary that happens to hold this key is not
    // taken for a reference. The index is not range-checked here; the caller does that.
    if (typeOf(node) == PLIST_DICT && plist_dict_get_size(node) == 1) {
        plist_t inner = plist_dict_get_item(node, "CF$UID");
        if (typeOf(inner) != PLIST_UINT) return std::nullopt;
        plist_get_uint_val(inner, &index);
        return index;
    }
    return std::nullopt;
}

// Containers, raw data and references are refused, so a rebuilt dictionary holds no unresolved
// UID.
bool isArchivedScalar(plist_t node) {
    switch (typeOf(node)) {
        case PLIST_STRING:
        case PLIST_UINT:
        case PLIST_REAL:
        case PLIST_BOOLEAN:
        case PLIST_DATE: return true;
        default: return false;
    }
}

// The archived dictionaries of "$objects" that look like cookies, rebuilt as plain dictionaries.
std::vector<PlistPtr> extractLegacyArchivedCookieDictionaries(plist_t objects) {
    std::vector<PlistPtr> out;
    uint32_t count = plist_array_get_size(objects);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t element = plist_array_get_item(objects, i);
        if (typeOf(element) != PLIST_DICT || plist_dict_get_size(element) == 0) continue;
        plist_t keys = plist_dict_get_item(element, "NS.keys");
        plist_t values = plist_dict_get_item(element, "NS.objects");
        if (typeOf(keys) != PLIST_ARRAY || typeOf(values) != PLIST_ARRAY) continue;
        uint32_t pairs = plist_array_get_size(keys);
        // Keys and values are parallel arrays, paired by position; with unequal lengths the
        // pairing is unknown and the element is passed over.
        if (pairs != plist_array_get_size(values)) continue;

        PlistPtr result(plist_new_dict());
        for (uint32_t p = 0; p < pairs; ++p) {
            auto keyIndex = keyedArchiverUIDIndex(plist_array_get_item(keys, p));
            auto valueIndex = keyedArchiverUIDIndex(plist_array_get_item(values, p));
            // A bad reference loses only its own pair. The range is tested on the 64-bit index,
            // before the cast below: 4294967297 would otherwise shrink to 1 and name the wrong
            // object.
            if (!keyIndex || !valueIndex || *keyIndex >= count || *valueIndex >= count) continue;
            auto key = stringValue(plist_array_get_item(objects, static_cast<uint32_t>(*keyIndex)));
            plist_t value = plist_array_get_item(objects, static_cast<uint32_t>(*valueIndex));
            if (!key || !isArchivedScalar(value)) continue;
            // The copy is needed because the new dictionary takes ownership of its items, while
            // the original still belongs to the parsed root and may be referenced by several
            // cookies.
            plist_dict_set_item(result.get(), key->c_str(), plist_copy(value));
        }
        // Only presence is tested, which sorts out other archived dictionaries; types are left to
        // makeCookie.
        if (plist_dict_get_item(result.get(), CookieArchive::kName) &&
            plist_dict_get_item(result.get(), CookieArchive::kDomain) &&
            plist_dict_get_item(result.get(), CookieArchive::kValue)) {
            out.push_back(std::move(result));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> CookieArchive::encodeCookies(const std::vector<HTTPCookie>& cookies) {
    if (cookies.empty()) return std::nullopt;
    PlistPtr root(plist_new_array());
    for (const auto& cookie : cookies) {
        if (hasOnlyUTF8Text(cookie)) plist_array_append_item(root.get(), encodeCookie(cookie));
    }
    // Reached with a count of zero when every cookie was filtered out above.
    if (plist_array_get_size(root.get()) == 0) return std::nullopt;
    char* bytes = nullptr;  // libplist writes nothing unless this starts out null
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes) return std::nullopt;
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

std::optional<CookieArchive::Decoded> CookieArchive::decodeArchive(std::string_view bytes, double now) {
    // The upper bound protects the cast below, as libplist takes a 32-bit length.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    PlistPtr root(parsed);
    if (!root) return std::nullopt;

    if (typeOf(root.get()) == PLIST_ARRAY) {
        uint32_t count = plist_array_get_size(root.get());
        Decoded out;
        for (uint32_t i = 0; i < count; ++i) {
            plist_t element = plist_array_get_item(root.get(), i);
            // A non-dictionary element rejects the whole archive, unlike a dictionary that makes
            // no cookie, which is merely counted.
            if (typeOf(element) != PLIST_DICT) return std::nullopt;
            collect(element, now, out);
        }
        return out;
    }

    if (typeOf(root.get()) == PLIST_DICT && plist_dict_get_size(root.get()) > 0) {
        auto archiver = stringValue(plist_dict_get_item(root.get(), "$archiver"));
        plist_t objects = plist_dict_get_item(root.get(), "$objects");
        if (archiver && *archiver == "NSKeyedArchiver" && typeOf(objects) == PLIST_ARRAY) {
            Decoded out;
            auto dicts = extractLegacyArchivedCookieDictionaries(objects);
            for (const auto& dict : dicts) collect(dict.get(), now, out);
            // An archive of this form holds at least one cookie.
            if (dicts.empty()) return std::nullopt;
            return out;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<HTTPCookie>> CookieArchive::decodeCookies(std::string_view bytes, double now) {
    auto decoded = decodeArchive(bytes, now);
    if (!decoded) return std::nullopt;
    // Elements were there, yet none is a cookie to keep.
    if (decoded->cookies.empty() && decoded->skippedCount + decoded->expiredCount > 0) return std::nullopt;
    // With two expired cookies and no others the sum above is 2 and the result is nullopt; an
    // empty root array has a sum of 0 and gives an empty list here.
    return std::move(decoded->cookies);
}

}  // namespace ostrel
