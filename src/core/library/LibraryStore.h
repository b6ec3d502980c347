#pragma once
// The library on disk: four JSON array files in the application folder, read once at start and
// rewritten as whole files on the store's own serial queue after every change.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/SerialQueue.h"
#include "core/library/LibraryRecords.h"

namespace ostrel {

class LibraryStore {
public:
    struct FoldersAndBookmarks {
        std::vector<BookmarkFolder> folders;
        std::vector<BookmarkEntry> bookmarks;
    };
    // The library a first start begins with; its builder (the start page's defaults) is handed in by
    // whoever makes the store, so the library knows nothing of the start page.
    using DefaultSeed = std::function<FoldersAndBookmarks()>;

    // The instance the application installed; without one, a store in the application folder under
    // the user's data folder with no default seed, persistence off under the test harness.
    static LibraryStore& shared();
    static void installShared(std::unique_ptr<LibraryStore> store);
    static void resetShared();

    // Nothing is read, written, deleted or created when persistence is off. Without a seed a first
    // start begins empty.
    LibraryStore(std::filesystem::path directory, bool isPersistenceEnabled, DefaultSeed defaultSeed = {});
    // Writes everything still queued before the store goes away.
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    bool isPersistenceEnabled() const { return isPersistenceEnabled_; }
    const std::filesystem::path& directoryURL() const { return directoryURL_; }

    // The folders and bookmarks on disk; the default library (also written) when there is none yet.
    // An unreadable file is never seeded over: it is set aside and reads as empty.
    FoldersAndBookmarks loadInitialBookmarksAndFolders();

    // What a session reads at start: the folders and bookmarks as above, the tombstones, the history.
    struct InitialLibrary {
        FoldersAndBookmarks bookmarksAndFolders;
        std::vector<BookmarkTombstone> tombstones;
        std::vector<HistoryEntry> history;
    };
    // Starts that read on the store's queue, while the rest of the program starts; writes asked for
    // later run after it. Does nothing when persistence is off or a read is already under way.
    void prefetchInitialLibrary();
    // The prefetched read once it is done, else a read on the calling thread.
    InitialLibrary loadInitialLibrary();

    // Each reads its file on the calling thread. A file that cannot be read, is too large or is not a
    // JSON array is moved aside as "<name>.corrupt" and reads as empty; a record that does not decode
    // is skipped, and the file is then copied aside before anything rewrites it.
    std::vector<BookmarkEntry> loadBookmarks();
    std::vector<BookmarkFolder> loadBookmarkFolders();
    std::vector<BookmarkTombstone> loadTombstones();
    std::vector<HistoryEntry> loadHistory();

    // Each takes its own copy of the whole list and schedules the atomic rewrite (mode 0600) of its
    // file; returns at once. A failed write is dropped and the old file stays.
    void saveBookmarks(std::vector<BookmarkEntry> bookmarks);
    void saveBookmarkFolders(std::vector<BookmarkFolder> folders);
    void saveTombstones(std::vector<BookmarkTombstone> tombstones);
    void saveHistory(std::vector<HistoryEntry> history);
    // Schedules the deletion of the history file.
    void clearHistory();

    // Returns once every write and deletion asked for so far is on disk (the termination flush).
    void flushSynchronously();
    // The same wait, for callers that only need the queue to be idle.
    void drain();

    static constexpr const char* kBookmarksFileName = "bookmarks.json";
    static constexpr const char* kBookmarkFoldersFileName = "bookmark_folders.json";
    static constexpr const char* kTombstonesFileName = "bookmark_tombstones.json";
    static constexpr const char* kHistoryFileName = "history.json";
    static constexpr const char* kQueueLabel = "com.tamsvik.ostrelbrowser.mac.library-io";
    // Far above what the caps leave (500 history entries, 300 bookmarks, more after a sync merge), so
    // a larger file is not ours: it is kept aside unread.
    static constexpr uint64_t kMaxFileBytes = 64ull << 20;

private:
    enum FileIndex { bookmarksFile, foldersFile, tombstonesFile, historyFile, fileCount };

    struct RawRead {
        enum class Status { missing, decoded, damaged } status = Status::missing;
        nlohmann::json array;  // the decoded array when status is decoded
        size_t elementCount() const { return status == Status::decoded ? array.size() : 0; }
    };

    std::filesystem::path fileURL(FileIndex file) const;
    RawRead readArray(FileIndex file);
    void setAside(FileIndex file);
    template <typename T>
    std::vector<T> keepingSkipped(FileIndex file, DecodedList<T> decoded);
    template <typename T>
    void scheduleWrite(FileIndex file, std::vector<T> records);
    InitialLibrary readInitialLibrary();

    bool isPersistenceEnabled_;
    DefaultSeed defaultSeed_;
    std::filesystem::path directoryURL_;
    // Set when an unreadable file could not be moved aside: its writes are dropped so that the
    // unreadable content is never replaced.
    std::atomic<bool> writeBlocked_[fileCount] = {};
    // The start-up read started by prefetchInitialLibrary, until loadInitialLibrary takes it.
    std::future<InitialLibrary> prefetched_;
    // Declared last so that it goes first: its destructor runs what is still queued.
    SerialQueue ioQueue_{kQueueLabel};
};

}  // namespace ostrel
