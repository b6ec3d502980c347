/*
 * Derives what the library screens show from lists the caller passes in: the filter runs first,
 * the search narrows its result, and sorting comes last. The libraryview functions keep no state
 * and return copies, so a caller asks again after the library changes. Selections are sets of ids,
 * checked against the rows shown. StatusBanner is the stateful part: it holds the current message
 * and the ids of its timers, and reports through onChange.
 */
#include "core/library/LibraryViewModel.h"

#include <ctime>
#include <unordered_map>

#include "core/common/URLPolicy.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryText.h"

namespace ostrel {
namespace libraryview {

// Blank text gives an empty query, which the list functions take as no search.
std::string searchQuery(std::string_view searchText) { return librarytext::lowercased(librarytext::trim(searchText)); }

std::string folderName(const std::vector<BookmarkFolder>& folders, const std::optional<std::string>& id) {
    if (id)
        for (const auto& f : folders)
            if (f.id == *id) return f.name;
    return std::string(kUngroupedName);
}

// An id that matches no folder counts as ungrouped too, so a bookmark whose folder is gone can
// still be found in the sidebar.
bool isUngrouped(const BookmarkEntry& b, const std::vector<BookmarkFolder>& folders) {
    if (!b.folderID) return true;
    for (const auto& f : folders)
        if (f.id == *b.folderID) return false;
    return true;
}

namespace {

bool inFilter(const BookmarkEntry& b, const std::vector<BookmarkFolder>& folders, const BookmarkSidebarFilter& filter) {
    switch (filter.kind) {
        case BookmarkSidebarFilter::Kind::all: return true;
        // Tests the stored id itself: a pinned bookmark with an id no folder has is listed as
        // ungrouped, not here.
        case BookmarkSidebarFilter::Kind::startPage: return !b.folderID && b.isPinnedToStartPage;
        case BookmarkSidebarFilter::Kind::ungrouped: return isUngrouped(b, folders);
        case BookmarkSidebarFilter::Kind::folder: return b.folderID && *b.folderID == filter.folderID;
    }
    return false;
}

// The query must already be lower-cased, as searchQuery returns it; only the text is mapped here.
bool contains(std::string_view text, const std::string& query) {
    return librarytext::lowercased(text).find(query) != std::string::npos;
}

}  // namespace

std::vector<BookmarkEntry> filteredBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                             const std::vector<BookmarkFolder>& folders,
                                             const BookmarkSidebarFilter& filter, std::string_view searchText) {
    const std::string query = searchQuery(searchText);
    // Folder names are looked up once per folder, not once per bookmark.
    std::unordered_map<std::string, bool> folderMatches;
    bool ungroupedMatches = false;
    if (!query.empty()) {
        // For a repeated id emplace keeps the first folder, the same one folderName would return.
        for (const auto& f : folders) folderMatches.emplace(f.id, contains(f.name, query));
        ungroupedMatches = contains(kUngroupedName, query);
    }
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks) {
        if (!inFilter(b, folders, filter)) continue;
        if (!query.empty()) {
            bool match = contains(b.title, query) || contains(b.url, query);
            if (!match) {
                auto it = b.folderID ? folderMatches.find(*b.folderID) : folderMatches.end();
                // A bookmark without a known folder is searched under the ungrouped name, so
                // typing that name finds it just as a folder's name finds its contents.
                match = it != folderMatches.end() ? it->second : ungroupedMatches;
            }
            if (!match) continue;
        }
        out.push_back(b);
    }
    return out;
}

std::vector<BookmarkEntry> displayedBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                              const std::vector<BookmarkFolder>& folders,
                                              const BookmarkSidebarFilter& filter, std::string_view searchText,
                                              BookmarkSortOrder order) {
    return LibraryPolicy::sortBookmarks(filteredBookmarks(bookmarks, folders, filter, searchText), order);
}

std::vector<HistoryEntry> filteredHistory(const std::vector<HistoryEntry>& history, std::string_view searchText) {
    const std::string query = searchQuery(searchText);
    if (query.empty()) return history;
    std::vector<HistoryEntry> out;
    for (const auto& e : history)
        if (contains(e.title, query) || contains(e.url, query)) out.push_back(e);
    return out;
}

size_t countFor(const std::vector<BookmarkEntry>& bookmarks, const std::vector<BookmarkFolder>& folders,
                const BookmarkSidebarFilter& filter) {
    size_t n = 0;
    for (const auto& b : bookmarks)
        if (inFilter(b, folders, filter)) ++n;
    return n;
}

std::string headerTitle(const BookmarkSidebarFilter& filter, const std::vector<BookmarkFolder>& folders) {
    switch (filter.kind) {
        case BookmarkSidebarFilter::Kind::all: return "所有书签";
        case BookmarkSidebarFilter::Kind::startPage: return "主页个人收藏";
        case BookmarkSidebarFilter::Kind::ungrouped: return "未分组书签";
        case BookmarkSidebarFilter::Kind::folder: return folderName(folders, filter.folderID);
    }
    return {};
}

bool isWholeListSelected(const std::set<std::string>& selected, const std::vector<BookmarkEntry>& shown) {
    // An empty list would otherwise pass the loop below and count as fully selected.
    if (shown.empty()) return false;
    for (const auto& b : shown)
        if (!selected.count(b.id)) return false;
    return true;
}

std::set<std::string> toggledSelectAll(const std::set<std::string>& selected, const std::vector<BookmarkEntry>& shown) {
    // The result replaces the selection instead of adding to it: with a and b shown and {a, z}
    // selected, the first call gives {a, b} and the next gives none. The hidden z is dropped.
    if (isWholeListSelected(selected, shown) || shown.empty()) return {};
    return idsOf(shown);
}

std::vector<BookmarkEntry> batchTargets(const std::set<std::string>& selected,
                                        const std::vector<BookmarkEntry>& shown) {
    // Walking the shown rows keeps their order and leaves out selected ids that a filter or search
    // now hides, so a batch action cannot touch a row the user does not see.
    std::vector<BookmarkEntry> out;
    for (const auto& b : shown)
        if (selected.count(b.id)) out.push_back(b);
    return out;
}

std::set<std::string> idsOf(const std::vector<BookmarkEntry>& bookmarks) {
    std::set<std::string> ids;
    for (const auto& b : bookmarks) ids.insert(b.id);
    return ids;
}

// True means the count is above what opens without asking: 20 gives false, 21 gives true.
bool opensTooManyTabsToAskNot(size_t count) { return count > kOpenTabsWithoutAsking; }

namespace {
// The pointer leads into the caller's list and holds only while that list is unchanged.
const BookmarkEntry* byID(const std::vector<BookmarkEntry>& list, const std::string& id) {
    for (const auto& b : list)
        if (b.id == id) return &b;
    return nullptr;
}
}  // namespace

size_t removedCount(const std::set<std::string>& ids, const std::vector<BookmarkEntry>& before,
                    const std::vector<BookmarkEntry>& after) {
    size_t n = 0;
    // Counts what really went, not what was asked for: ids {a, b, x} with a and b before and only
    // b after give 1, as x was never there.
    for (const auto& id : ids)
        if (byID(before, id) && !byID(after, id)) ++n;
    return n;
}

size_t movedCount(const std::set<std::string>& ids, const std::vector<BookmarkEntry>& before,
                  const std::vector<BookmarkEntry>& after) {
    size_t n = 0;
    for (const auto& id : ids) {
        const BookmarkEntry* b = byID(before, id);
        const BookmarkEntry* a = byID(after, id);
        // Both sides are optional, so moving into or out of no folder counts as well; a bookmark
        // already in the target folder, or missing from either list, does not.
        if (b && a && b->folderID != a->folderID) ++n;
    }
    return n;
}

std::string movedBanner(size_t count, const std::optional<std::string>& folderName) {
    if (!folderName) return "已将 " + std::to_string(count) + " 条书签移至「未分组」";
    return "已将 " + std::to_string(count) + " 条书签移动到「" + *folderName + "」";
}

std::string deletedBanner(size_t count) { return "已批量删除 " + std::to_string(count) + " 条书签"; }

std::string importedBanner(int64_t count) { return "已成功导入 " + std::to_string(count) + " 条书签"; }

std::string formattedTime(double visitedAt, double now) {
    auto local = [](double t) {
        std::time_t s = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&s, &tm);
        return tm;
    };
    const std::tm visit = local(visitedAt);
    const std::tm today = local(now);
    // The day of the year repeats every year, so the year has to match too.
    auto sameDay = [](const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; };
    char buf[16];
    if (sameDay(visit, today)) {
        std::strftime(buf, sizeof buf, "%H:%M", &visit);
        return buf;
    }
    // Yesterday: noon of today minus a day lands on yesterday's date whatever the DST shift.
    std::tm noon = today;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    // Minus one lets mktime work out whether daylight saving applies at noon, instead of reusing
    // the flag of the current time.
    noon.tm_isdst = -1;
    // Taking a day from the current time could miss: at 00:30 after a 23-hour day it gives 23:30
    // two days back. From noon, a one-hour shift still lands between 11:00 and 13:00 yesterday.
    const std::tm yesterday = local(static_cast<double>(std::mktime(&noon)) - 86400.0);
    if (sameDay(visit, yesterday)) return "昨天";
    // Visits dated after today also end up here; the year is not shown.
    std::strftime(buf, sizeof buf, "%m-%d", &visit);
    return buf;
}

bool isBookmarkableAddress(std::string_view text) {
    // The same rule the library applies when it adds.
    const std::string address = LibraryPolicy::normalizeBookmarkURLInput(text);
    // The start page is compared after normalising, so any spelling that normalises to its address
    // is refused too.
    return !address.empty() && address != URLPolicy::homeURL;
}

}  // namespace libraryview

StatusBanner::~StatusBanner() {
    // The queued callbacks capture this object, so none may be left to run after it is gone.
    for (auto id : pending_) scheduler_.cancel(id);
}

void StatusBanner::show(const std::string& message) {
    setMessage(message);
    pending_.push_back(scheduler_.postAfter(Scheduler::Duration(kSeconds), [this, message] {
        // All timers have the same delay, so the one firing is taken to be the oldest, whose id is
        // at the front.
        if (!pending_.empty()) pending_.erase(pending_.begin());
        // A timer clears only its own text: with A shown at 0 s and B at 1 s, A's timer at 2.6 s
        // leaves B alone, and B goes at 3.6 s.
        if (message_ && *message_ == message) setMessage(std::nullopt);
    }));
}

// Timers stay queued; one that fires while no message is set only drops its id.
void StatusBanner::close() { setMessage(std::nullopt); }

void StatusBanner::setMessage(std::optional<std::string> m) {
    message_ = std::move(m);
    // Called after the message is stored, so the listener reads the new value; it is also called
    // when the value did not change.
    if (onChange) onChange();
}

}  // namespace ostrel
