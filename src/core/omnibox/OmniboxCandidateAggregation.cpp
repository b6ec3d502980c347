// Merging history and bookmarks into the site and page pools, and the memo that spares every
// keystroke the merge while the library stays the same.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/common/URLPolicy.h"
#include "core/foundation/TextTrim.h"
#include "core/library/LibraryPolicy.h"
#include "core/omnibox/OmniboxAddressText.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

namespace ostrel {

using namespace omniboxtext;

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

class PoolBuilder {
public:
    void ingest(std::string_view id, std::string_view rawURL, std::string_view title, std::string_view iconName,
                bool isHistory, bool isBookmark, int64_t visitCount, double timestamp);
    OmniboxCandidatePools finish();

private:
    // One history visit or bookmark, its address cleaned and taken apart.
    struct Entry {
        std::string_view id;
        std::string url;
        std::string rawHost;
        std::string authority;
        std::string bareHost;
        std::string scheme;
        bool isRoot = false;
        bool formsSite = false;
        std::string_view title;       // the caller's, trimmed; it outlives the entry
        bool titleIsAddress = false;  // the title was the address with its user information
        std::string meaningfulTitle;  // empty when the title only repeats the address or host
        std::optional<std::string> icon;
        bool isHistory = false;
        bool isBookmark = false;
        int64_t visitCount = 0;
        double timestamp = 0;
        // A view of url is made when asked: the entry moves, and a short string moves its bytes.
        std::string_view givenTitle() const { return titleIsAddress ? std::string_view(url) : title; }
    };
    static std::optional<Entry> parse(std::string_view rawURL, std::string_view title);
    void addSite(const Entry& e);
    void mergeSite(AggregatedHostCandidate& site, const Entry& e);
    void addPage(Entry e);
    static void mergePage(AggregatedFullLinkCandidate& page, const Entry& e);

    std::vector<AggregatedHostCandidate> hosts_;
    std::vector<AggregatedFullLinkCandidate> links_;
    std::unordered_map<std::string, size_t> hostIndex_;
    std::unordered_map<std::string, size_t> linkIndex_;
};

std::optional<PoolBuilder::Entry> PoolBuilder::parse(std::string_view rawURL, std::string_view title) {
    std::string_view trimmedURL = text::trimWhitespaceAndNewlines(rawURL);
    if (URLPolicy::isHomeURL(trimmedURL)) return std::nullopt;
    Entry e;
    // A user name or password typed into an address once must never be listed, ranked or
    // completed afterwards, so the address is cleaned before anything is taken from it.
    e.url = stripUserInfo(trimmedURL);
    e.rawHost = URLPolicy::rawHost(e.url);
    if (e.rawHost.empty()) return std::nullopt;
    e.authority = extractAuthority(e.url).value_or(e.rawHost);
    e.bareHost = std::string(stripWWW(e.authority));
    auto typedScheme = explicitScheme(e.url);
    // A site opens over the scheme its visits used: a server that only speaks http shows nothing
    // when its row opens https.
    e.scheme = typedScheme ? std::string(*typedScheme) : "https";
    e.isRoot = isRootHostURL(e.url);
    // Only web addresses form sites: for another scheme the "authority" would be the scheme's
    // own name and the site row an address that opens nothing. Their pages still take part.
    e.formsSite = typedScheme.has_value() || e.url.find("://") == std::string::npos;

    // A visit without a page title stores the address as its title; with user information in
    // it, that title would show the credentials again.
    e.title = text::trimWhitespaceAndNewlines(title);
    e.titleIsAddress = e.url.size() != trimmedURL.size() && equalsIgnoringCase(e.title, trimmedURL);
    std::string titleLowered = lowercased(e.givenTitle());
    if (titleLowered != lowercased(e.url) && titleLowered != e.rawHost && titleLowered != e.bareHost) {
        e.meaningfulTitle = std::string(e.givenTitle());
    }
    return e;
}

void PoolBuilder::ingest(std::string_view id, std::string_view rawURL, std::string_view title,
                         std::string_view iconName, bool isHistory, bool isBookmark, int64_t visitCount,
                         double timestamp) {
    auto e = parse(rawURL, title);
    if (!e) return;
    e->id = id;
    if (!iconName.empty()) e->icon = std::string(iconName);
    e->isHistory = isHistory;
    e->isBookmark = isBookmark;
    e->visitCount = visitCount;
    e->timestamp = timestamp;
    if (e->formsSite) addSite(*e);
    addPage(std::move(*e));
}

void PoolBuilder::addSite(const Entry& e) {
    auto [it, inserted] = hostIndex_.try_emplace(e.bareHost, hosts_.size());
    if (!inserted) return mergeSite(hosts_[it->second], e);
    AggregatedHostCandidate site;
    site.authority = e.authority;
    site.rawHost = e.rawHost;
    site.bareHost = e.bareHost;
    site.scheme = e.scheme;
    if (e.isRoot) {
        site.rootTitle = e.meaningfulTitle;
        site.iconName = e.icon;
    }
    site.fallbackTitle = e.meaningfulTitle;
    site.isFromHistory = e.isHistory;
    site.isFromBookmark = e.isBookmark;
    site.visitCount = e.visitCount;
    site.latestTimestamp = e.timestamp;
    hosts_.push_back(std::move(site));
}

void PoolBuilder::mergeSite(AggregatedHostCandidate& site, const Entry& e) {
    if (e.isRoot && e.isBookmark) {
        site.authority = e.authority;
        site.rawHost = e.rawHost;
        site.scheme = e.scheme;
    } else if (site.scheme == "https" || e.scheme == "https") {
        site.scheme = "https";
    }
    if (e.isRoot && !e.meaningfulTitle.empty() && (site.rootTitle.empty() || e.isBookmark)) {
        site.rootTitle = e.meaningfulTitle;
    } else if (site.fallbackTitle.empty() && !e.meaningfulTitle.empty()) {
        site.fallbackTitle = e.meaningfulTitle;
    }
    if (e.icon && e.isRoot && !site.iconName) site.iconName = e.icon;
    site.isFromHistory = site.isFromHistory || e.isHistory;
    site.isFromBookmark = site.isFromBookmark || e.isBookmark;
    site.visitCount = saturatingAdd(site.visitCount, e.visitCount);
    if (e.timestamp > site.latestTimestamp) site.latestTimestamp = e.timestamp;
}

void PoolBuilder::addPage(Entry e) {
    std::string key = LibraryPolicy::normalizeComparableURL(e.url);
    if (key.empty()) return;
    auto [it, inserted] = linkIndex_.try_emplace(key, links_.size());
    if (!inserted) return mergePage(links_[it->second], e);
    AggregatedFullLinkCandidate page;
    page.id = std::string(e.id);
    page.normalizedKey = std::move(key);
    if (!e.meaningfulTitle.empty()) {
        page.title = std::move(e.meaningfulTitle);
    } else {
        page.title = e.isRoot ? e.authority : std::string(e.givenTitle());
    }
    page.url = std::move(e.url);  // after the title, which may be a view of it
    page.rawHost = std::move(e.rawHost);
    page.bareHost = std::move(e.bareHost);
    page.isRootHostURL = e.isRoot;
    page.iconName = e.icon;
    page.isFromHistory = e.isHistory;
    page.isFromBookmark = e.isBookmark;
    page.visitCount = e.visitCount;
    page.latestTimestamp = e.timestamp;
    links_.push_back(std::move(page));
}

void PoolBuilder::mergePage(AggregatedFullLinkCandidate& page, const Entry& e) {
    if (!e.meaningfulTitle.empty() && (page.title.empty() || e.isBookmark)) page.title = e.meaningfulTitle;
    if (!page.iconName && e.icon) page.iconName = e.icon;
    page.isFromHistory = page.isFromHistory || e.isHistory;
    page.isFromBookmark = page.isFromBookmark || e.isBookmark;
    page.visitCount = saturatingAdd(page.visitCount, e.visitCount);
    if (e.timestamp > page.latestTimestamp) page.latestTimestamp = e.timestamp;
}

OmniboxCandidatePools PoolBuilder::finish() {
    for (auto& site : hosts_) {
        site.rootTitleLowercased = lowercased(site.rootTitle);
        site.bareHostCharacterCount = characterCount(site.bareHost);
    }
    for (auto& page : links_) {
        page.urlLowercased = lowercased(page.url);
        page.titleLowercased = lowercased(page.title);
        std::string_view s1 = stripScheme(page.urlLowercased);
        std::string_view s2 = stripWWW(s1);
        page.schemeLength = page.urlLowercased.size() - s1.size();
        page.wwwLength = s1.size() - s2.size();
        page.urlCharacterCount = characterCount(page.url);
    }
    return OmniboxCandidatePools{std::move(hosts_), std::move(links_)};
}

// The fields of a bookmark that the aggregation reads (the display title derives from title and url).
struct BookmarkInputs {
    std::string id;
    std::string title;
    std::string url;
    std::string iconName;
    double updatedAt = 0;
};

// The memo keeps the very inputs it was built from, so a hit means that no entry changed in any
// field the pools depend on: an edit anywhere in the lists, not only at their ends, rebuilds them.
struct CandidateMemo {
    std::vector<HistoryEntry> history;
    std::vector<BookmarkInputs> bookmarks;
    OmniboxCandidatePools pools;
};

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool isBuiltFrom(const CandidateMemo& memo, const std::vector<HistoryEntry>& history,
                 const std::vector<BookmarkEntry>& bookmarks) {
    if (memo.history.size() != history.size() || memo.bookmarks.size() != bookmarks.size()) return false;
    for (size_t i = 0; i < history.size(); ++i) {
        const HistoryEntry& a = memo.history[i];
        const HistoryEntry& b = history[i];
        if (a.visitCount != b.visitCount || !sameBits(a.visitedAt, b.visitedAt) || a.url != b.url ||
            a.title != b.title || a.id != b.id)
            return false;
    }
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        const BookmarkInputs& a = memo.bookmarks[i];
        const BookmarkEntry& b = bookmarks[i];
        if (!sameBits(a.updatedAt, b.updatedAt) || a.url != b.url || a.title != b.title || a.iconName != b.iconName ||
            a.id != b.id)
            return false;
    }
    return true;
}

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

// Replaced whole under the lock, never changed in place: a reader holds a memo whose inputs and
// pools belong together.
std::shared_ptr<const CandidateMemo>& cachedMemo() {
    static std::shared_ptr<const CandidateMemo> memo;
    return memo;
}

}  // namespace

std::string AggregatedHostCandidate::displaySubtitle() const {
    auto differs = [&](const std::string& title) {
        if (title.empty()) return false;
        std::string lowered = lowercased(title);
        return lowered != authority && lowered != bareHost;
    };
    if (differs(rootTitle)) return rootTitle;
    if (differs(fallbackTitle)) return fallbackTitle;
    return {};
}

OmniboxCandidatePools OmniboxSuggestionPolicy::buildCandidatePools(const std::vector<HistoryEntry>& history,
                                                                   const std::vector<BookmarkEntry>& bookmarks) {
    PoolBuilder builder;
    for (const auto& entry : history) {
        builder.ingest(entry.id, entry.url, entry.title, {}, true, false, std::max<int64_t>(1, entry.visitCount),
                       entry.visitedAt);
    }
    for (const auto& bookmark : bookmarks) {
        builder.ingest(bookmark.id, bookmark.url, bookmark.displayTitle(), bookmark.iconName, false, true, 1,
                       bookmark.updatedAt);
    }
    return builder.finish();
}

std::shared_ptr<const OmniboxCandidatePools> OmniboxSuggestionPolicy::aggregateCandidates(
    const std::vector<HistoryEntry>& history, const std::vector<BookmarkEntry>& bookmarks) {
    std::shared_ptr<const CandidateMemo> memo;
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        memo = cachedMemo();
    }
    // The memo is immutable, so comparing it needs no lock.
    if (memo && isBuiltFrom(*memo, history, bookmarks)) {
        return std::shared_ptr<const OmniboxCandidatePools>(memo, &memo->pools);
    }

    auto fresh = std::make_shared<CandidateMemo>();
    fresh->history = history;
    fresh->bookmarks.reserve(bookmarks.size());
    for (const auto& b : bookmarks) fresh->bookmarks.push_back({b.id, b.title, b.url, b.iconName, b.updatedAt});
    fresh->pools = buildCandidatePools(history, bookmarks);
    std::shared_ptr<const CandidateMemo> published = std::move(fresh);
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        cachedMemo() = published;
    }
    return std::shared_ptr<const OmniboxCandidatePools>(published, &published->pools);
}

}  // namespace ostrel
