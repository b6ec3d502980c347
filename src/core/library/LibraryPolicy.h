#pragma once
// The library's rules as pure functions: comparison keys, history recording, bookmark and folder
// edits, tombstones and the bookmark sync merge. Each takes the current arrays and the time (seconds
// since 1970) and returns new arrays; nothing here keeps state or reads the clock.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/library/LibraryRecords.h"

namespace ostrel {

// addBookmark's outcome. A bookmark that the cap pushes out of the list is listed in `evicted`, so
// that the user can be told. Dropping it is this machine's housekeeping, not a deletion: it leaves no
// tombstone, and a sync never deletes it anywhere else.
struct BookmarkAddResult {
    std::vector<BookmarkEntry> bookmarks;
    std::vector<BookmarkEntry> evicted;
    std::optional<std::string> bookmarkID;  // the added or refreshed bookmark; none when unchanged
    bool isNewBookmark = false;             // a bookmark was added rather than refreshed

    bool operator==(const BookmarkAddResult&) const = default;
};

struct FolderRemovalResult {
    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;

    bool operator==(const FolderRemovalResult&) const = default;
};

struct BookmarkSyncMergeResult {
    std::vector<BookmarkFolder> mergedFolders;
    std::vector<BookmarkEntry> mergedBookmarks;
    std::vector<BookmarkTombstone> mergedTombstones;

    bool operator==(const BookmarkSyncMergeResult&) const = default;
};

struct RemoteBookmarksPayload {
    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;
    std::vector<BookmarkTombstone> tombstones;

    bool operator==(const RemoteBookmarksPayload&) const = default;
};

struct LibraryPolicy {
    static constexpr size_t maxHistoryCount = 500;
    static constexpr size_t maxBookmarkCount = 300;
    static constexpr double tombstoneRetentionSeconds = 5184000.0;  // 60 days
    static constexpr int64_t bookmarksPayloadVersion = 2;
    // Times read from or written to a sync payload are kept within [0, this] (31 Dec 9999), so that
    // converting them to milliseconds cannot overflow.
    static constexpr double maxSyncTimeSeconds = 253402300799.0;
    static constexpr std::array<std::string_view, 8> defaultColorPalette = {"#2563EB", "#7C3AED", "#059669", "#EA580C",
                                                                            "#DB2777", "#0284C7", "#4F46E5", "#0D9488"};

    // MARK: Keys

    // Palette colour of a text: the sum of its code points modulo the palette size.
    static std::string colorHex(std::string_view text);
    // The one key for sameness of addresses: trimmed, one final "/" dropped, lower-cased.
    static std::string normalizeComparableURL(std::string_view url);
    // Typed bookmark address to stored form: trimmed; "https://" put in front unless it holds "://".
    static std::string normalizeBookmarkURLInput(std::string_view text);

    // MARK: History

    // Newest first, one entry per comparison key, at most maxHistoryCount.
    static std::vector<HistoryEntry> recordHistory(const std::vector<HistoryEntry>& history, std::string_view url,
                                                   std::string_view title, double now);
    static std::vector<HistoryEntry> removeHistoryItem(const std::vector<HistoryEntry>& history, std::string_view id);

    // MARK: Bookmarks

    // Adds a bookmark for the address (or refreshes the existing one, moving it to the front); at
    // most maxBookmarkCount are kept (a list a sync merge made longer is cut back to it), and those
    // pushed out are listed in `evicted`.
    static BookmarkAddResult addBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view url,
                                         std::string_view title, const std::optional<std::string>& folderID,
                                         std::optional<bool> isPinnedToStartPage,
                                         const std::optional<std::string>& iconName,
                                         const std::optional<std::string>& iconLetter,
                                         const std::optional<std::string>& colorHex, double now);
    // Title (when not blank; always clears shortTitle) and address (when not empty).
    static std::vector<BookmarkEntry> updateBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view id,
                                                     std::string_view title, std::string_view url, double now);
    // As above, but a short title survives an unchanged title; folderID is always set (none = top
    // level, which also pins when no pin flag is given and the bookmark was in a folder).
    static std::vector<BookmarkEntry> updateBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view id,
                                                     std::string_view title, std::string_view url,
                                                     const std::optional<std::string>& folderID,
                                                     std::optional<bool> isPinnedToStartPage, double now);
    // Moving to the top level (none) also pins to the start page.
    static std::vector<BookmarkEntry> moveBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view id,
                                                   const std::optional<std::string>& toFolderID, double now);
    static std::vector<BookmarkEntry> moveBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                                    const std::set<std::string>& ids,
                                                    const std::optional<std::string>& toFolderID, double now);
    static std::vector<BookmarkEntry> togglePinToStartPage(const std::vector<BookmarkEntry>& bookmarks,
                                                           std::string_view id, double now);
    static std::vector<BookmarkEntry> removeBookmark(const std::vector<BookmarkEntry>& bookmarks, std::string_view id);
    static std::vector<BookmarkEntry> removeBookmarks(const std::vector<BookmarkEntry>& bookmarks,
                                                      const std::set<std::string>& ids);
    // Drops every bookmark whose comparison key equals that of `url`, in every folder.
    static std::vector<BookmarkEntry> removeBookmarkByUrl(const std::vector<BookmarkEntry>& bookmarks,
                                                          std::string_view url);
    static bool isBookmarked(const std::vector<BookmarkEntry>& bookmarks, std::string_view url);
    // Bookmarks whose folderID equals the given one (none selects the ungrouped ones), in list order.
    static std::vector<BookmarkEntry> bookmarks(const std::optional<std::string>& inFolderID,
                                                const std::vector<BookmarkEntry>& from);
    static std::vector<BookmarkEntry> sortBookmarks(const std::vector<BookmarkEntry>& bookmarks, BookmarkSortOrder by);

    // MARK: Folders

    // Appends a folder unless the trimmed name is blank or already used (ignoring case).
    static std::vector<BookmarkFolder> createFolder(const std::vector<BookmarkFolder>& folders, std::string_view name,
                                                    std::string_view iconName, bool isPinnedToStartPage, double now);
    static std::vector<BookmarkFolder> renameFolder(const std::vector<BookmarkFolder>& folders, std::string_view id,
                                                    std::string_view newName, double now);
    // Swaps the folder with its neighbour in the direction's sign, then renumbers all folders.
    static std::vector<BookmarkFolder> moveFolder(const std::vector<BookmarkFolder>& folders, std::string_view id,
                                                  int64_t direction, double now);
    // Without the folder; its bookmarks deleted, or ungrouped and pinned.
    static FolderRemovalResult removeFolder(const std::vector<BookmarkFolder>& folders,
                                            const std::vector<BookmarkEntry>& bookmarks, std::string_view folderID,
                                            bool deleteContainedBookmarks);

    // MARK: Tombstones and sync

    static std::vector<BookmarkTombstone> cleanStaleTombstones(const std::vector<BookmarkTombstone>& tombstones,
                                                               double now);
    // Retention first, then the new tombstone replaces those with its id (or, for a bookmark, its
    // address key) and goes last.
    static std::vector<BookmarkTombstone> appendTombstone(const std::vector<BookmarkTombstone>& tombstones,
                                                          const BookmarkTombstone& tombstone, double now);
    // The tombstone recorded when a bookmark is deleted: its id and the key of its address.
    static BookmarkTombstone bookmarkTombstone(const BookmarkEntry& bookmark, double deletedAt);

    // Seconds since 1970 to sync milliseconds: non-finite counts as 0, the value is kept within
    // [0, maxSyncTimeSeconds] and truncated toward zero.
    static int64_t syncMilliseconds(double seconds);

    // The version-2 "bookmarks" object of a push.
    static nlohmann::json encodeBookmarksPayload(const std::vector<BookmarkFolder>& folders,
                                                 const std::vector<BookmarkEntry>& bookmarks,
                                                 const std::vector<BookmarkTombstone>& tombstones, double now);
    // Reads the "bookmarks" value of a pull (null when there was none). Never fails; unusable records
    // are skipped one by one. Remote times are kept within [0, now]; a missing or unusable change
    // time counts as old rather than as `now`, and a tombstone without a usable time is skipped.
    static RemoteBookmarksPayload parseRemoteBookmarksPayload(const nlohmann::json& payload, double now);

    static BookmarkSyncMergeResult mergeSync(const std::vector<BookmarkFolder>& localFolders,
                                             const std::vector<BookmarkEntry>& localBookmarks,
                                             const std::vector<BookmarkTombstone>& localTombstones,
                                             const std::vector<BookmarkFolder>& remoteFolders,
                                             const std::vector<BookmarkEntry>& remoteBookmarks,
                                             const std::vector<BookmarkTombstone>& remoteTombstones, double now);
};

}  // namespace ostrel
