#pragma once
// What the bookmark manager and the library popover show, worked out without any toolkit: the lists
// for a filter and a search, the batch selection, the status banner, the visit-time text.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/LibraryRecords.h"
#include "platform/Scheduler.h"

namespace ostrel {

// The manager's sidebar selection; the popover's chips use all, ungrouped and folder.
struct BookmarkSidebarFilter {
    enum class Kind { all, startPage, ungrouped, folder };
    Kind kind = Kind::all;
    std::string folderID;  // only for folder

    static BookmarkSidebarFilter all() { return {}; }
    static BookmarkSidebarFilter startPage() { return {Kind::startPage, {}}; }
    static BookmarkSidebarFilter ungrouped() { return {Kind::ungrouped, {}}; }
    static BookmarkSidebarFilter folder(std::string id) { return {Kind::folder, std::move(id)}; }
    std::optional<std::string> folderIDIfAny() const {
        return kind == Kind::folder ? std::optional<std::string>(folderID) : std::nullopt;
    }
    bool operator==(const BookmarkSidebarFilter& o) const {
        return kind == o.kind && (kind != Kind::folder || folderID == o.folderID);
    }
};

namespace libraryview {

inline constexpr std::string_view kUngroupedName = "未分组";
inline constexpr size_t kOpenTabsWithoutAsking = 20;

// Trimmed of white space and line breaks, lower-cased.
std::string searchQuery(std::string_view searchText);
// The folder's name, or "未分组" when there is no id or no folder has it.
std::string folderName(const std::vector<BookmarkFolder>& folders, const std::optional<std::string>& id);
bool isUngrouped(const BookmarkEntry& b, const std::vector<BookmarkFolder>& folders);

// The filter's bookmarks in library order, narrowed by the search (title, address, folder name).
std::vector<BookmarkEntry> filteredBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                             const std::vector<BookmarkFolder>& folders,
                                             const BookmarkSidebarFilter& filter, std::string_view searchText);
// As filteredBookmarks, then sorted: the manager's list as shown.
std::vector<BookmarkEntry> displayedBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                              const std::vector<BookmarkFolder>& folders,
                                              const BookmarkSidebarFilter& filter, std::string_view searchText,
                                              BookmarkSortOrder order);
std::vector<HistoryEntry> filteredHistory(const std::vector<HistoryEntry>& history, std::string_view searchText);

// Counts of the sidebar and the chips, over the whole library.
size_t countFor(const std::vector<BookmarkEntry>& bookmarks, const std::vector<BookmarkFolder>& folders,
                const BookmarkSidebarFilter& filter);

std::string headerTitle(const BookmarkSidebarFilter& filter, const std::vector<BookmarkFolder>& folders);

// MARK: Batch selection: every rule looks at the rows shown, by id.

// Every row shown is selected (and there is at least one).
bool isWholeListSelected(const std::set<std::string>& selected, const std::vector<BookmarkEntry>& shown);
// Select all shown rows, or, when they all are, none.
std::set<std::string> toggledSelectAll(const std::set<std::string>& selected, const std::vector<BookmarkEntry>& shown);
// The selected rows that are shown, in the order shown: what a batch action acts on.
std::vector<BookmarkEntry> batchTargets(const std::set<std::string>& selected, const std::vector<BookmarkEntry>& shown);
std::set<std::string> idsOf(const std::vector<BookmarkEntry>& bookmarks);
bool opensTooManyTabsToAskNot(size_t count);

// How many of the ids name a bookmark in `before` that `after` no longer holds.
size_t removedCount(const std::set<std::string>& ids, const std::vector<BookmarkEntry>& before,
                    const std::vector<BookmarkEntry>& after);
// How many of the ids name a bookmark whose folder differs between before and after.
size_t movedCount(const std::set<std::string>& ids, const std::vector<BookmarkEntry>& before,
                  const std::vector<BookmarkEntry>& after);

std::string movedBanner(size_t count, const std::optional<std::string>& folderName);
std::string deletedBanner(size_t count);
std::string importedBanner(int64_t count);

// "HH:mm" today, "昨天" yesterday, else "MM-dd", in the local time zone.
std::string formattedTime(double visitedAt, double now);

// True when the text can become a bookmark (not blank, not the start page).
bool isBookmarkableAddress(std::string_view text);

}  // namespace libraryview

// The manager's status banner: shown for 2.6 s unless a different text replaced it meanwhile.
class StatusBanner {
public:
    static constexpr double kSeconds = 2.6;
    explicit StatusBanner(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~StatusBanner();
    StatusBanner(const StatusBanner&) = delete;
    StatusBanner& operator=(const StatusBanner&) = delete;

    void show(const std::string& message);
    void close();
    const std::optional<std::string>& message() const { return message_; }
    std::function<void()> onChange;

private:
    void setMessage(std::optional<std::string> m);
    Scheduler& scheduler_;
    std::optional<std::string> message_;
    std::vector<Scheduler::TaskId> pending_;
};

}  // namespace ostrel
