#pragma once
// The library as the session publishes it: bookmarks, their folders, the deletion tombstones the
// cloud sync reads, the history, and a line for the user about the last add or import. Every edit
// applies a LibraryPolicy rule, publishes the result, saves all three bookmark lists and tells the
// start page. Main thread only; bookmark files are read and parsed on a queue of its own.
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "core/library/LibraryRecords.h"
#include "platform/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct BookmarkHTMLImportResult;
class LibraryStore;

class LibraryLists {
public:
    // Told the folders and bookmarks after each saved edit (the start-page tiles follow them).
    using BookmarksSaved = std::function<void(const std::vector<BookmarkFolder>&, const std::vector<BookmarkEntry>&)>;

    LibraryLists(LibraryStore& store, Scheduler& scheduler, BookmarksSaved bookmarksSaved);
    ~LibraryLists();
    LibraryLists(const LibraryLists&) = delete;
    LibraryLists& operator=(const LibraryLists&) = delete;

    Published<std::vector<BookmarkEntry>, LibraryLists> bookmarks;
    Published<std::vector<BookmarkFolder>, LibraryLists> bookmarkFolders;
    Published<std::vector<BookmarkTombstone>, LibraryLists> tombstones;
    Published<std::vector<HistoryEntry>, LibraryLists> history;
    Published<std::optional<std::string>, LibraryLists> libraryNotice;

    // Reads the lists from the store; history entries of blank pages are dropped (and saved so).
    void load();
    // Tells the start page the lists as they are.
    void announceBookmarks();

    // --- lookups ---
    std::optional<BookmarkFolder> folder(const std::optional<std::string>& id) const;
    std::string folderName(const std::optional<std::string>& id) const;  // "未分组" when none
    std::vector<BookmarkEntry> bookmarksInFolder(const std::optional<std::string>& folderID) const;
    std::vector<BookmarkEntry> ungroupedBookmarks() const;
    std::vector<BookmarkEntry> startPagePinnedBookmarks() const;
    std::optional<BookmarkEntry> bookmarkForID(const std::string& id) const;
    std::optional<BookmarkEntry> bookmarkForURL(const std::string& url) const;
    bool isBookmarked(const std::string& url) const;

    // --- bookmark edits ---
    // Returns the bookmark of the address as it is after the add.
    std::optional<BookmarkEntry> addBookmark(const std::string& url, const std::string& title,
                                             const std::optional<std::string>& folderID,
                                             std::optional<bool> isPinnedToStartPage,
                                             const std::optional<std::string>& iconName,
                                             const std::optional<std::string>& iconLetter,
                                             const std::optional<std::string>& colorHex);
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url);
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                        const std::optional<std::string>& folderID, std::optional<bool> isPinnedToStartPage);
    void moveBookmark(const std::string& id, const std::optional<std::string>& toFolderID);
    void moveBookmarks(const std::set<std::string>& ids, const std::optional<std::string>& toFolderID);
    void togglePinBookmarkToStartPage(const std::string& id);
    void removeBookmark(const std::string& id);
    void removeBookmarks(const std::set<std::string>& ids);
    void removeBookmarkByUrl(const std::string& url);
    // Bookmarks the page, or removes every bookmark of its address when it has one.
    void toggleBookmark(const std::string& url, const std::string& title);

    // --- folders ---
    std::optional<BookmarkFolder> createBookmarkFolder(const std::string& name, const std::string& iconName);
    void renameBookmarkFolder(const std::string& id, const std::string& newName);
    void moveBookmarkFolder(const std::string& id, int direction);  // <0 up, >0 down
    void removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks);

    // --- tombstones and the cloud sync; none of the four saves ---
    void recordBookmarkTombstone(const std::optional<std::string>& id, const std::optional<std::string>& url);
    void recordFolderTombstone(const std::string& id);
    void clearBookmarkTombstone(const std::string& url);
    void clearFolderTombstone(const std::string& id);
    void applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
                         std::vector<BookmarkTombstone> tombstones);

    // --- history ---
    void recordHistory(const std::string& url, const std::string& title);
    void removeHistoryItem(const std::string& id);
    void clearHistory();

    // --- bookmark files ---
    // The number of bookmarks really added.
    int64_t importBookmarksHTML(std::string_view text);
    std::string exportBookmarksHTML() const;
    // Nothing when the file cannot be read as UTF-8 text (the library is then left alone).
    std::optional<int64_t> importBookmarksFromFile(const std::string& path);
    bool exportBookmarksToFile(const std::string& path) const;
    // Reads and parses the file in the background, merges on the main thread, then runs the
    // completion; libraryNotice tells the outcome.
    void importBookmarksInBackground(std::string path, std::function<void(int64_t)> completion);
    // Writes the lists as they are now in the background; the completion runs on the main thread.
    void exportBookmarksInBackground(std::string path, std::function<void(bool)> completion);
    void drainFileWork() { fileQueue_.drain(); }

    void dismissLibraryNotice();

private:
    friend struct BrowserSessionTestAccess;
    template <typename T>
    static void assign(Published<T, LibraryLists>& property, T value) {
        property = std::move(value);
    }

    double now() const;
    void persistAndSyncBookmarks();
    void noteBookmarksLeftOutByTheCap(size_t count);
    void settleChangedBookmarkAddress(const std::string& id, const std::optional<BookmarkEntry>& before);
    int64_t applyBookmarkImport(BookmarkHTMLImportResult merged);
    void importInBackground(std::string path, std::shared_ptr<const std::string> text,
                            std::function<void(int64_t)> completion);

    LibraryStore& store_;
    Scheduler& scheduler_;
    BookmarksSaved bookmarksSaved_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue fileQueue_{"com.tamsvik.ostrelbrowser.bookmark-files"};
};

}  // namespace ostrel
