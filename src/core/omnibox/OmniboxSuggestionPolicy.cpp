// Ranking typed text against the site and page pools.
#include "core/omnibox/OmniboxSuggestionPolicy.h"

#include <algorithm>
#include <unordered_set>

#include "core/foundation/TextTrim.h"
#include "core/library/LibraryPolicy.h"
#include "core/omnibox/OmniboxAddressText.h"

namespace ostrel {

using namespace omniboxtext;

namespace {

// The typed text in the forms that scoring and row building need, filled once per query by
// parseNeedles. Titles are searched for raw, addresses and hosts mainly for host and bare.
struct Needles {
    std::string trimmed;
    std::string raw;  // trimmed text, lower-cased
    std::optional<std::string_view> explicitScheme;
    std::string_view host;  // raw without "http://" or "https://"
    std::string_view bare;  // host without "www.", or host itself when that is all
    bool queryHasPath = false;

    // The views point into the strings above: a copy would point into the original.
    Needles() = default;
    Needles(const Needles&) = delete;
    Needles& operator=(const Needles&) = delete;
};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Adds a flat base for having been visited, plus a capped amount per visit. With 15 per visit, cap
// 150 and base 80, 4 visits give 60 + 80 = 140, and 10 or more give 230.
int64_t historyBonus(int64_t visitCount, int64_t perVisit, int64_t cap, int64_t base) {
    // Compared before multiplying: a huge count must not overflow.
    return (visitCount >= cap / perVisit ? cap : perVisit * visitCount) + base;
}

std::string preferredHostCompletionText(const AggregatedHostCandidate& site, const Needles& n) {
    bool useBare = !n.host.starts_with("www.") && std::string_view(site.bareHost).starts_with(n.bare) &&
                   !std::string_view(site.authority).starts_with(n.host);
    const std::string& base = useBare ? site.bareHost : site.authority;
    if (n.explicitScheme) return std::string(*n.explicitScheme) + "://" + base;
    return base;
}

// Does for a page what preferredHostCompletionText does for a site. Prefixes are tested on the
// lower-cased address, but the text returned is cut from page.url, so the path keeps its capitals.
std::string preferredFullLinkCompletionText(const AggregatedFullLinkCandidate& page, const Needles& n) {
    if (n.explicitScheme) return page.url;
    std::string_view s = stripScheme(page.url);
    std::string_view w = stripWWW(s);
    // Scheme and "www." are ASCII: they are as long in the lower-cased address as in the address.
    std::string_view lowerS = std::string_view(page.urlLowercased).substr(page.schemeLength);
    std::string_view lowerW = lowerS.substr(page.wwwLength);
    bool useW = !n.host.starts_with("www.") && lowerW.starts_with(n.bare) && !lowerS.starts_with(n.host);
    return std::string(useW ? w : s);
}

// Points into the candidate pool instead of copying the candidate, so a list of these is valid
// only while that pool is alive.
template <typename Candidate>
struct Scored {
    int64_t score;
    const Candidate* candidate;
};

}  // namespace

// Picks one base score from the strongest text match, then adds the bonuses. These total at most
// 230 + 90 = 320, so they can reorder the close pairs (10200 and 10000, 8200 and 8000) but cannot
// lift a site past the wider gaps. Typing "git" for "github.com" gives 8200; 12 visits and a
// bookmark make it 8520.
std::optional<int64_t> OmniboxSuggestionPolicy::scoreHostCandidate(const AggregatedHostCandidate& site,
                                                                   std::string_view rawNeedle,
                                                                   std::string_view hostNeedle,
                                                                   std::string_view bareNeedle) {
    std::string_view a = site.authority;  // lower-case already
    std::string_view b = site.bareHost;
    // Every text test below is equality, prefix or containment of one needle; the first
    // occurrence answers all three (at 0 = prefix, at 0 with equal length = equal), so each text
    // is searched once. Without "www." and with equal needles both searches are the same.
    const size_t inB = b.find(bareNeedle);
    const size_t inA = a.size() == b.size() && hostNeedle == bareNeedle ? inB : a.find(hostNeedle);
    constexpr size_t none = std::string_view::npos;
    int64_t score;
    if (inA == 0 && a.size() == hostNeedle.size()) score = 10200;
    else if (inB == 0 && b.size() == bareNeedle.size()) score = 10000;
    else if (inA == 0) score = 8200;
    else if (inB == 0) score = 8000;
    else if (inB != none && hasDotSegmentPrefix(b, bareNeedle)) score = 6000;
    else if (inB != none || inA != none) score = 4000;
    else {
        // Titles are the last resort and are searched for the whole typed text, scheme included. A
        // site without a root title counts as not matching.
        const size_t inTitle = site.rootTitle.empty() ? none : site.rootTitleLowercased.find(rawNeedle);
        if (inTitle == 0) score = 3200;
        else if (inTitle != none) score = 2400;
        else return std::nullopt;
    }
    if (site.isFromHistory) score += historyBonus(site.visitCount, 15, 150, 80);
    if (site.isFromBookmark) score += 90;
    return score;
}

// Works like scoreHostCandidate on the full address, but here the bonuses total at most 180 + 75 =
// 255, less than the smallest gap of 700 between base scores. Visits and bookmarks therefore order
// pages within one kind of match and never raise a page into a better one. A prefix match with 3
// visits scores 7500 + 96 = 7596.
std::optional<int64_t> OmniboxSuggestionPolicy::scoreFullLinkCandidate(const AggregatedFullLinkCandidate& page,
                                                                       std::string_view rawNeedle,
                                                                       std::string_view hostNeedle,
                                                                       std::string_view bareNeedle, bool queryHasPath) {
    // Text with a path asks for something below the root, so a bare site address is no answer even
    // if its title would match.
    if (queryHasPath && page.isRootHostURL) return std::nullopt;
    std::string_view u = page.urlLowercased;
    std::string_view s1 = u.substr(page.schemeLength);
    std::string_view s2 = s1.substr(page.wwwLength);
    std::string_view t = page.titleLowercased;
    std::string_view bareHost = page.bareHost;
    // As for sites: one search per text answers equality, prefix and containment.
    const size_t inS2 = s2.find(bareNeedle);
    const size_t inS1 = page.wwwLength == 0 && hostNeedle == bareNeedle ? inS2 : s1.find(hostNeedle);
    constexpr size_t none = std::string_view::npos;
    int64_t score;
    if ((inS2 == 0 && s2.size() == bareNeedle.size()) || (inS1 == 0 && s1.size() == hostNeedle.size()) ||
        u == rawNeedle)
        score = 9000;
    else if (inS2 == 0 || inS1 == 0 || u.starts_with(rawNeedle)) score = 7500;
    else if (!queryHasPath &&
             (bareHost.starts_with(bareNeedle) || std::string_view(page.rawHost).starts_with(hostNeedle)))
        score = 6200;
    else if (!queryHasPath && bareHost.find(bareNeedle) != none && hasDotSegmentPrefix(bareHost, bareNeedle))
        score = 5200;
    else if (inS2 != none || inS1 != none) score = 4200;
    else {
        const size_t inTitle = t.find(rawNeedle);  // an empty title contains no needle
        if (inTitle == 0) score = 3500;
        else if (inTitle != none) score = 2500;
        else return std::nullopt;
    }
    if (page.isFromHistory) score += historyBonus(page.visitCount, 12, 120, 60);
    if (page.isFromBookmark) score += 75;
    return score;
}

namespace {

// False when the text names nothing to look for.
bool parseNeedles(std::string_view text, Needles& n) {
    // Both strings must have their final value before the views are taken; assigning to either one
    // later would leave the views dangling.
    n.trimmed = std::string(text::trimWhitespaceAndNewlines(text));
    if (n.trimmed.empty()) return false;
    n.raw = lowercased(n.trimmed);
    n.explicitScheme = explicitScheme(n.trimmed);
    n.host = omniboxtext::stripScheme(n.raw);
    n.bare = omniboxtext::stripWWW(n.host);
    if (n.bare.empty()) n.bare = n.host;
    // An empty needle is found at position 0 of every string and would match every candidate as a
    // prefix, so such text is refused.
    if (n.bare.empty()) return false;
    n.queryHasPath = contains(n.host, "/");
    return true;
}

// Matching sites, best first: score, then the shorter host, the newer visit, the host's name.
std::vector<Scored<AggregatedHostCandidate>> rankedSites(const std::vector<AggregatedHostCandidate>& hosts,
                                                         const Needles& n) {
    std::vector<Scored<AggregatedHostCandidate>> sites;
    if (n.queryHasPath) return sites;  // a typed path asks for pages
    for (const auto& site : hosts) {
        if (auto score = OmniboxSuggestionPolicy::scoreHostCandidate(site, n.raw, n.host, n.bare))
            sites.push_back({*score, &site});
    }
    // The sort is stable, so sites equal in all four respects keep their order from the pool and
    // the list does not shuffle between calls.
    std::stable_sort(sites.begin(), sites.end(), [](const auto& x, const auto& y) {
        if (x.score != y.score) return x.score > y.score;
        const auto& a = *x.candidate;
        const auto& b = *y.candidate;
        if (a.bareHostCharacterCount != b.bareHostCharacterCount)
            return a.bareHostCharacterCount < b.bareHostCharacterCount;
        if (a.latestTimestamp != b.latestTimestamp) return a.latestTimestamp > b.latestTimestamp;
        return a.bareHost < b.bareHost;
    });
    return sites;
}

// Matching pages, best first: score, then the newer visit, the shorter address, the address.
std::vector<Scored<AggregatedFullLinkCandidate>> rankedPages(const std::vector<AggregatedFullLinkCandidate>& links,
                                                             const Needles& n) {
    std::vector<Scored<AggregatedFullLinkCandidate>> pages;
    for (const auto& page : links) {
        if (auto score = OmniboxSuggestionPolicy::scoreFullLinkCandidate(page, n.raw, n.host, n.bare, n.queryHasPath))
            pages.push_back({*score, &page});
    }
    std::stable_sort(pages.begin(), pages.end(), [](const auto& x, const auto& y) {
        if (x.score != y.score) return x.score > y.score;
        const auto& a = *x.candidate;
        const auto& b = *y.candidate;
        // Recency comes before length here, the reverse of the order used for sites.
        if (a.latestTimestamp != b.latestTimestamp) return a.latestTimestamp > b.latestTimestamp;
        if (a.urlCharacterCount != b.urlCharacterCount) return a.urlCharacterCount < b.urlCharacterCount;
        return a.url < b.url;
    });
    return pages;
}

// Sites may not crowd out every page that is more than a site's root.
size_t siteRowLimit(const std::vector<Scored<AggregatedFullLinkCandidate>>& pages, int maxCount) {
    const auto count = static_cast<size_t>(maxCount);
    size_t nonRootPages = static_cast<size_t>(
        std::count_if(pages.begin(), pages.end(), [](const auto& p) { return !p.candidate->isRootHostURL; }));
    // With no deeper page to protect, sites may fill the whole list.
    if (nonRootPages == 0) return count;
    // Lists of 6 or more rows hold back what exceeds 5, but no more than there are pages to use
    // it. For maxCount 8, ten such pages reserve 3 and leave 5 site rows; a single page reserves 1
    // and leaves 7. Below 6, the subtraction could wrap around as unsigned, so a fixed 1 is used.
    size_t reserve =
        maxCount < 6 ? 1 : std::min(count - OmniboxSuggestionPolicy::maxHostReserveWhenFullLinksExist, nonRootPages);
    // With maxCount 1 the reserve equals the whole list; the single row then still goes to a site.
    return count > reserve ? count - reserve : 1;
}

// The row opens with the typed scheme if there is one, otherwise with the scheme stored for the
// site.
OmniboxSuggestion siteRow(const AggregatedHostCandidate& site, const Needles& n) {
    OmniboxSuggestion row;
    row.id = "host-" + site.authority;
    row.kind = OmniboxSuggestionKind::host;
    row.source = site.source();
    row.title = site.authority;
    row.subtitle = site.displaySubtitle();
    row.url =
        std::string(n.explicitScheme ? *n.explicitScheme : std::string_view(site.scheme)) + "://" + site.authority;
    row.completionText = preferredHostCompletionText(site, n);
    row.host = site.rawHost;
    row.iconName = site.iconName;
    return row;
}

OmniboxSuggestion pageRow(const AggregatedFullLinkCandidate& page, const Needles& n) {
    OmniboxSuggestion row;
    row.id = "link-" + page.id;
    row.kind = page.kind();
    row.source = page.source();
    // A page without a title shows its address on both lines, so the row is never blank at the
    // top.
    row.title = page.title.empty() ? page.url : page.title;
    row.subtitle = page.url;
    row.url = page.url;
    row.completionText = preferredFullLinkCompletionText(page, n);
    row.host = page.rawHost;
    row.iconName = page.iconName;
    return row;
}

// Gives no row when no search address can be built. The query keeps the typed capitals, while the
// id uses the lower-cased text, so "Foo" and "foo" share one id.
std::optional<OmniboxSuggestion> searchRow(SearchEngine searchEngine, const Needles& n) {
    auto address = SearchEngines::searchURL(searchEngine, n.trimmed);
    if (!address) return std::nullopt;
    OmniboxSuggestion row;
    row.id = "search-" + n.raw;
    row.kind = OmniboxSuggestionKind::search;
    row.source = OmniboxSuggestionSource::searchEngine;
    row.title = n.trimmed;
    row.subtitle = "使用 " + SearchEngines::rawValue(searchEngine) + " 搜索";
    row.url = std::move(*address);
    row.completionText = n.trimmed;
    return row;
}

}  // namespace

// Parses the text once, ranks both pools against it, then fills the rows in order: sites up to
// their limit, pages while room remains, and the search row last. The two sets remember what is
// already listed, so that one destination does not take two rows.
std::vector<OmniboxSuggestion> OmniboxSuggestionPolicy::suggestions(std::string_view text,
                                                                    const std::vector<HistoryEntry>& history,
                                                                    const std::vector<BookmarkEntry>& bookmarks,
                                                                    SearchEngine searchEngine,
                                                                    bool includeSearchSuggestion, int maxCount) {
    std::vector<OmniboxSuggestion> rows;
    if (maxCount <= 0) return rows;
    Needles n;
    if (!parseNeedles(text, n)) return rows;
    const auto count = static_cast<size_t>(maxCount);

    // This shared pointer must stay in scope to the end: sites and pages hold plain pointers into
    // the pools, and it keeps them alive even if the memo moves on to newer ones.
    auto pools = aggregateCandidates(history, bookmarks);
    auto sites = rankedSites(pools->hosts, n);
    auto pages = rankedPages(pools->fullLinks, n);

    // Sites first, then pages that a site row does not already stand for.
    std::unordered_set<std::string> shownPageKeys;
    std::unordered_set<std::string> shownHosts;
    // Counted over all matching pages, before duplicates are dropped. The limit never exceeds
    // maxCount, so the site loop needs no separate check of the row count.
    const size_t hostLimit = siteRowLimit(pages, maxCount);
    for (size_t i = 0; i < sites.size() && i < hostLimit; ++i) {
        const auto& site = *sites[i].candidate;
        rows.push_back(siteRow(site, n));
        shownPageKeys.insert(LibraryPolicy::normalizeComparableURL(site.canonicalURL()));
        shownHosts.insert(site.rawHost);
        shownHosts.insert(site.bareHost);
    }
    for (const auto& scored : pages) {
        if (rows.size() >= count) break;
        const auto& page = *scored.candidate;
        // Only root pages are measured against the listed hosts; deeper pages of a listed site
        // still get rows. The root page of a site that fell beyond the limit can appear here too.
        if (page.isRootHostURL && (shownPageKeys.contains(page.normalizedKey) || shownHosts.contains(page.rawHost) ||
                                   shownHosts.contains(page.bareHost)))
            continue;
        // The insertion both tests and records the key, so of several pages with the same key the
        // best ranked one is kept.
        if (!shownPageKeys.insert(page.normalizedKey).second) continue;
        rows.push_back(pageRow(page, n));
    }

    // The search row never displaces a match: if sites and pages fill the list, it is left out.
    if (includeSearchSuggestion && rows.size() < count) {
        if (auto row = searchRow(searchEngine, n)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::optional<std::string> OmniboxSuggestionPolicy::extractExplicitScheme(std::string_view text) {
    auto scheme = explicitScheme(text);
    if (!scheme) return std::nullopt;
    return std::string(*scheme);
}

// The namespace must be spelled out. Inside this member the plain name finds the member itself,
// which would recurse without end; the same holds for the wrappers below.
std::string OmniboxSuggestionPolicy::stripScheme(std::string_view text) {
    return std::string(omniboxtext::stripScheme(text));
}

std::string OmniboxSuggestionPolicy::stripWWW(std::string_view text) {
    return std::string(omniboxtext::stripWWW(text));
}

std::optional<std::string> OmniboxSuggestionPolicy::extractAuthority(std::string_view text) {
    return omniboxtext::extractAuthority(text);
}

bool OmniboxSuggestionPolicy::isRootHostURL(std::string_view text) { return omniboxtext::isRootHostURL(text); }

}  // namespace ostrel
