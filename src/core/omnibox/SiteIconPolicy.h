#pragma once
// Pure rules of the site-icon service: which addresses may hold a page's icon and in which order,
// how the icons a page declares in its HTML are found and ranked, the cache file of a host, how
// long a cached icon stays fresh, and the byte limits of downloads. No state, no I/O.
#include "core/foundation/Url.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct SiteIconRequest {
    std::string url;         // the page address
    bool isPrivate = false;  // the page belongs to a private tab
    bool operator==(const SiteIconRequest&) const = default;
};

struct SiteIconPolicy {
    SiteIconPolicy() = delete;

    static constexpr double cacheTTL = 1'209'600.0;  // 14 days, in seconds
    static constexpr std::size_t maximumIconBytes = 262'144;
    static constexpr std::size_t maximumPageBytes = 524'288;
    // Link tags are looked for in at most this much HTML, and a tag longer than this is not read:
    // keeps the scan linear and bounded whatever a page sends.
    static constexpr std::size_t maximumScannedHTMLBytes = maximumPageBytes;
    static constexpr std::size_t maximumLinkTagBytes = 16'384;
    static constexpr std::size_t maximumMetadataCandidates = 8;

    // Icon addresses to try, best first, without duplicates: the page's declared link icons (when
    // HTML is given), the declared icon, then the three usual root paths.
    static std::vector<Url> candidates(std::string_view pageURL, const std::optional<std::string>& declaredURL,
                                       const std::optional<std::string>& html);
    // At most eight icon addresses declared by the page's <link> tags, best first.
    static std::vector<Url> metadataCandidates(std::string_view html, const Url& pageURL);
    // The parsed URL when it is http or https with a non-empty host.
    static std::optional<Url> webURL(std::string_view text);
    // The trimmed reference resolved against base, when that gives an http or https URL with a host.
    static std::optional<Url> resolvedWebURL(std::string_view reference, const Url& base);
    // The value of the first `name = value` in the tag (quoted or bare), or "".
    static std::string attribute(std::string_view name, std::string_view tag);
    // The largest min(width, height) over the "WxH" pairs of a sizes value; 0 when none.
    static int64_t declaredSize(std::string_view sizes);
    // A collision-free file name for the host's cached icon (hex SHA-256 of the lower-cased host
    // plus ".icon"); "" for an empty host.
    static std::string cacheFileName(std::string_view host);
    // Both times in seconds since 1970.
    static bool isCacheFresh(double modifiedAt, double now);
    // One public request per host, first met first, in input order.
    static std::vector<SiteIconRequest> targets(const std::vector<SiteIconRequest>& requests);
};

}  // namespace ostrel
