/*
 * Holds the rules for changing the history and bookmark lists. The operations take a list by const
 * reference and return a new one, so the caller has to store the result for a change to last; the
 * current time is passed in as well. Addresses are matched through normalizeComparableURL, and
 * bookmarks and visits are recognised by that key rather than by their exact spelling.
 * recordHistory and addBookmark put the touched record at the front and cap the length, while the
 * editing functions keep the order and change records in place within the copy.
 */
#include "core/library/LibraryPolicy.h"

#include <algorithm>
#include <cstdlib>

#include <unicode/utf8.h>

#include "core/common/URLPolicy.h"
#include "core/foundation/Url.h"
#include "core/foundation/Uuid.h"
#include "core/library/LibraryText.h"

namespace ostrel {

namespace {

// Matches the id byte for byte, unlike sameID, which compares through canonicallyEqual. The
// functions that take a set of ids use this one.
bool containsID(const std::set<std::string>& ids, const std::string& id) { return ids.find(id) != ids.end(); }

bool sameID(const std::string& a, std::string_view b) { return librarytext::canonicallyEqual(a, b); }

// The list without the records whose id is the given one.
template <typename Record>
std::vector<Record> withoutID(const std::vector<Record>& records, std::string_view id) {
    // Keeps the order of the remaining records. An id that matches nothing gives a full copy of
    // the list.
    std::vector<Record> out;
    for (const auto& r : records)
        if (!sameID(r.id, id)) out.push_back(r);
    return out;
}

}  // namespace

// MARK: Keys

std::string LibraryPolicy::colorHex(std::string_view text) {
    // Sums the code points and takes the remainder by 8 as the palette index, so equal text gets
    // equal colour. "AB" is 65 + 66 = 131, and 131 % 8 picks entry 3; empty text picks entry 0.
    // The palette needs at least eight entries.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int64_t sum = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i forward itself, even over a broken sequence, so the loop ends.
        U8_NEXT(s, i, length, c);
        sum += c < 0 ? 0xFFFD : c;  // a broken byte sequence reads as the replacement character
    }
    return std::string(defaultColorPalette[static_cast<size_t>(std::llabs(sum) % 8)]);
}

std::string LibraryPolicy::normalizeComparableURL(std::string_view url) {
    std::string s = librarytext::trim(url);
    if (!s.empty() && s.back() == '/') s.pop_back();
    // Nearly every address is plain ASCII, where the full case mapping changes A-Z alone; the ICU round
    // trip is kept for the rest (it also turns broken bytes into U+FFFD).
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    return librarytext::lowercased(s);
}

std::string LibraryPolicy::normalizeBookmarkURLInput(std::string_view text) {
    std::string s = librarytext::trim(text);
    if (s.empty()) return {};
    if (s.find("://") != std::string::npos) return s;
    return "https://" + s;
}

// MARK: History

std::vector<HistoryEntry> LibraryPolicy::recordHistory(const std::vector<HistoryEntry>& history, std::string_view url,
                                                       std::string_view title, double now) {
    // The home page and blank pages are not recorded as visits; the list comes back unchanged.
    if (url.empty() || url == URLPolicy::homeURL || URLPolicy::isBlankURL(url)) return history;
    const std::string key = normalizeComparableURL(url);

    // The first entry with the same key lends its id, title and count to the new visit. Further
    // entries with that key are left out of others, so duplicates collapse into one. The pointers
    // refer to the caller's list, which is not changed here.
    const HistoryEntry* existing = nullptr;
    std::vector<const HistoryEntry*> others;
    others.reserve(history.size());
    for (const auto& entry : history) {
        if (normalizeComparableURL(entry.url) == key) {
            if (!existing) existing = &entry;
        } else {
            others.push_back(&entry);
        }
    }

    HistoryEntry visit;
    visit.id = existing ? existing->id : makeUUIDString();
    // A visit reported without a title keeps the title known from before, and falls back to the
    // address on a first visit.
    visit.title = !title.empty() ? std::string(title) : existing ? existing->title : std::string(url);
    visit.url = std::string(url);
    visit.visitedAt = now;
    visit.visitCount = existing ? existing->visitCount + 1 : 1;

    std::vector<HistoryEntry> out;
    out.reserve(std::min(others.size() + 1, maxHistoryCount));
    out.push_back(std::move(visit));
    for (const auto* entry : others) {
        // The new visit is already in out and counts toward the limit, so the entries at the end
        // of the old list are the ones that drop off.
        if (out.size() >= maxHistoryCount) break;
        out.push_back(*entry);
    }
    return out;
}

std::vector<HistoryEntry> LibraryPolicy::removeHistoryItem(const std::vector<HistoryEntry>& history,
                                                           std::string_view id) {
    return withoutID(history, id);
}

// MARK: Bookmarks

BookmarkAddResult LibraryPolicy::addBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view url,
                                             std::string_view title, const std::optional<std::string>& folderID,
                                             std::optional<bool> isPinnedToStartPage,
                                             const std::optional<std::string>& iconName,
                                             const std::optional<std::string>& iconLetter,
                                             const std::optional<std::string>& colorHex, double now) {
    // Until an entry is built, the result is the unchanged list without a bookmarkID. Callers
    // recognise a refused address, empty or the home page, by that missing id.
    BookmarkAddResult result;
    result.bookmarks = bookmarks;

    const std::string address = normalizeBookmarkURLInput(url);
    if (address.empty() || address == URLPolicy::homeURL) return result;

    std::string resolvedTitle = librarytext::trim(title);
    if (resolvedTitle.empty()) {
        auto parsed = Url::parse(address);
        resolvedTitle = parsed && parsed->hasAuthority() ? parsed->host() : address;
    }

    const std::string key = normalizeComparableURL(address);
    const BookmarkEntry* existing = nullptr;
    // A record in the requested folder is preferred; failing that, the first one with the same key
    // anywhere is reused. Adding an address to folder B that exists only in folder A therefore
    // moves the record to B instead of making a second one.
    if (folderID) {
        for (const auto& b : bookmarks)
            if (b.folderID == folderID && normalizeComparableURL(b.url) == key) {
                existing = &b;
                break;
            }
    }
    if (!existing) {
        for (const auto& b : bookmarks)
            if (normalizeComparableURL(b.url) == key) {
                existing = &b;
                break;
            }
    }

    // No folder given means "leave it where it is" for a known bookmark and "no folder" for a new
    // one.
    const std::optional<std::string> folder = folderID ? folderID : existing ? existing->folderID : std::nullopt;
    // An explicit choice wins, then the existing state; a new bookmark is pinned only if it has no
    // folder.
    const bool pinned = isPinnedToStartPage ? *isPinnedToStartPage
                        : existing          ? existing->isPinnedToStartPage
                                            : !folder.has_value();
    std::string letter = iconLetter ? *iconLetter
                         : existing ? existing->iconLetter
                                    : librarytext::uppercased(librarytext::firstCharacter(resolvedTitle));
    // The qualified name is needed because the parameter colorHex hides the function of that name.
    std::string colour = colorHex ? *colorHex : existing ? existing->colorHex : LibraryPolicy::colorHex(resolvedTitle);

    // A known bookmark keeps its id, short title, creation time and sort order. Title and address
    // are taken from this call, and the first now is used as creation time only for a new record.
    BookmarkEntry entry = BookmarkEntry::make(existing ? existing->id : makeUUIDString(), resolvedTitle,
                                              existing ? existing->shortTitle : std::nullopt, address, folder,
                                              existing ? existing->createdAt : now, now, pinned,
                                              iconName   ? *iconName
                                              : existing ? existing->iconName
                                                         : std::string(),
                                              std::move(letter), std::move(colour), existing ? existing->sortOrder : 0);

    std::vector<const BookmarkEntry*> rest;
    rest.reserve(bookmarks.size());
    // Drops only the reused record, by id. Records with the same address in other folders stay.
    for (const auto& b : bookmarks)
        if (!existing || !sameID(b.id, existing->id)) rest.push_back(&b);

    result.isNewBookmark = existing == nullptr;
    // The id has to be copied before entry is moved into the list below.
    result.bookmarkID = entry.id;
    result.bookmarks.clear();
    result.bookmarks.reserve(std::min(rest.size() + 1, maxBookmarkCount));
    result.bookmarks.push_back(std::move(entry));
    // What no longer fits is reported in evicted rather than silently lost. In a full list a new
    // address pushes out the last record; a known address frees its own place first, so nothing is
    // evicted. The bookmark importer relies on this to refuse such an add.
    for (const auto* b : rest) {
        if (result.bookmarks.size() < maxBookmarkCount) result.bookmarks.push_back(*b);
        else result.evicted.push_back(*b);
    }
    return result;
}

std::vector<BookmarkEntry> LibraryPolicy::updateBookmark(const std::vector<BookmarkEntry>& bookmarks,
                                                         std::string_view id, std::string_view title,
                                                         std::string_view url, double now) {
    const std::string newTitle = librarytext::trim(title);
    const std::string newURL = normalizeBookmarkURLInput(url);
    std::vector<BookmarkEntry> out = bookmarks;
    for (auto& b : out) {
        if (!sameID(b.id, id)) continue;
        // An empty title or address means "keep the old one". The short title belonged to the
        // former title, so it is cleared here whenever a title is given, even the same one.
        if (!newTitle.empty()) {
            b.title = newTitle;
            b.shortTitle.reset();
        }
        if (!newURL.empty()) b.url = newURL;
        b.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::updateBookmark(const std::vector<BookmarkEntry>& bookmarks,
                                                         std::string_view id, std::string_view title,
                                                         std::string_view url,
                                                         const std::optional<std::string>& folderID,
                                                         std::optional<bool> isPinnedToStartPage, double now) {
    const std::string newTitle = librarytext::trim(title);
    const std::string newURL = normalizeBookmarkURLInput(url);
    std::vector<BookmarkEntry> out = bookmarks;
    for (auto& b : out) {
        if (!sameID(b.id, id)) continue;
        if (!newTitle.empty()) {
            // Compares with the old title, so this has to come before the assignment. The short
            // title survives an edit that leaves the title as it was.
            if (b.shortTitle && !librarytext::canonicallyEqual(newTitle, b.title)) b.shortTitle.reset();
            b.title = newTitle;
        }
        if (!newURL.empty()) b.url = newURL;
        // Tests the folder the bookmark is in now, so it must run before folderID is overwritten.
        // Without an explicit choice, a bookmark taken out of its folder becomes pinned.
        if (isPinnedToStartPage) b.isPinnedToStartPage = *isPinnedToStartPage;
        else if (!folderID && b.folderID) b.isPinnedToStartPage = true;
        // Here an empty folderID removes the bookmark from its folder, whereas in addBookmark it
        // leaves a known one in place.
        b.folderID = folderID;
        b.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::moveBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view id,
                                                       const std::optional<std::string>& toFolderID, double now) {
    std::vector<BookmarkEntry> out = bookmarks;
    for (auto& b : out) {
        if (!sameID(b.id, id)) continue;
        // The target id is stored as given, as no folder list is at hand to check it against.
        b.folderID = toFolderID;
        // A bookmark taken out of its folder is pinned to the start page; moving one into a folder
        // leaves the pin as it was.
        if (!toFolderID) b.isPinnedToStartPage = true;
        b.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::moveBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                                        const std::set<std::string>& ids,
                                                        const std::optional<std::string>& toFolderID, double now) {
    // With nothing selected the list comes back as it is, and no updatedAt changes.
    if (ids.empty()) return bookmarks;
    std::vector<BookmarkEntry> out = bookmarks;
    for (auto& b : out) {
        if (!containsID(ids, b.id)) continue;
        b.folderID = toFolderID;
        if (!toFolderID) b.isPinnedToStartPage = true;
        b.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::togglePinToStartPage(const std::vector<BookmarkEntry>& bookmarks,
                                                               std::string_view id, double now) {
    std::vector<BookmarkEntry> out = bookmarks;
    for (auto& b : out) {
        if (!sameID(b.id, id)) continue;
        b.isPinnedToStartPage = !b.isPinnedToStartPage;
        // The time is renewed on each toggle, so two toggles restore the pin but not the old
        // updatedAt.
        b.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::removeBookmark(const std::vector<BookmarkEntry>& bookmarks,
                                                         std::string_view id) {
    return withoutID(bookmarks, id);
}

std::vector<BookmarkEntry> LibraryPolicy::removeBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                                          const std::set<std::string>& ids) {
    // An empty selection removes nothing, so the filter is skipped.
    if (ids.empty()) return bookmarks;
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks)
        if (!containsID(ids, b.id)) out.push_back(b);
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::removeBookmarkByUrl(const std::vector<BookmarkEntry>& bookmarks,
                                                              std::string_view url) {
    const std::string key = normalizeComparableURL(url);
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks)
        if (normalizeComparableURL(b.url) != key) out.push_back(b);
    return out;
}

bool LibraryPolicy::isBookmarked(const std::vector<BookmarkEntry>& bookmarks, std::string_view url) {
    // addBookmark refuses these two as well, so the answer is no without a search.
    if (url.empty() || url == URLPolicy::homeURL) return false;
    const std::string key = normalizeComparableURL(url);
    return std::any_of(bookmarks.begin(), bookmarks.end(),
                       [&](const BookmarkEntry& b) { return normalizeComparableURL(b.url) == key; });
}

// Optionals compare equal when both are empty, so an empty inFolderID selects the bookmarks that
// have no folder. The order of the list is kept.
std::vector<BookmarkEntry> LibraryPolicy::bookmarks(const std::optional<std::string>& inFolderID,
                                                    const std::vector<BookmarkEntry>& from) {
    std::vector<BookmarkEntry> out;
    for (const auto& b : from)
        if (b.folderID == inFolderID) out.push_back(b);
    return out;
}

std::vector<BookmarkEntry> LibraryPolicy::sortBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                                        BookmarkSortOrder by) {
    // Manual order is the order of the list itself.
    if (by == BookmarkSortOrder::manual) return bookmarks;
    // Holds the sort texts of one bookmark, so they are worked out once instead of at each
    // comparison. Entries are pointed to, not copied, until the order is settled.
    struct Keyed {
        const BookmarkEntry* entry;
        std::string title;
        std::string host;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(bookmarks.size());
    // The domain order needs titles too, as the tie-breaker between bookmarks of one host.
    const bool needsTitle = by == BookmarkSortOrder::titleAscending || by == BookmarkSortOrder::domainAscending;
    for (const auto& b : bookmarks)
        keyed.push_back({&b, needsTitle ? b.displayTitle() : std::string(),
                         by == BookmarkSortOrder::domainAscending ? b.hostDisplay() : std::string()});

    auto before = [by](const Keyed& a, const Keyed& b) {
        switch (by) {
            case BookmarkSortOrder::newestFirst: return a.entry->createdAt > b.entry->createdAt;
            case BookmarkSortOrder::oldestFirst: return a.entry->createdAt < b.entry->createdAt;
            case BookmarkSortOrder::titleAscending:
                return librarytext::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
            case BookmarkSortOrder::domainAscending: {
                // Groups by host first; titles decide only within the same host.
                int byHost = librarytext::localizedCaseInsensitiveCompare(a.host, b.host);
                if (byHost != 0) return byHost < 0;
                return librarytext::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
            }
            // Returned early above, so this case only completes the switch.
            case BookmarkSortOrder::manual: break;
        }
        return false;
    };
    // Stable, so bookmarks that compare equal, such as two with the same creation time, keep their
    // order from the list.
    std::stable_sort(keyed.begin(), keyed.end(), before);

    std::vector<BookmarkEntry> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.entry);
    return out;
}

}  // namespace ostrel
