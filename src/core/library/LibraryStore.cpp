/*
 * Loads the library's four lists from separate JSON files in one directory and queues whole-file
 * rewrites of them. Loading runs on the calling thread or, after prefetchInitialLibrary, as a job
 * on ioQueue_ whose result loadInitialLibrary collects. A list must be loaded before its first
 * save is queued, because loading may move or copy a bad file aside. If such a move fails,
 * writeBlocked_ makes later writes of that file do nothing. With persistence off the disk is left
 * alone.
 */
#include "core/library/LibraryStore.h"

#include <system_error>
#include <unordered_set>

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/Time.h"
#include "core/library/LibraryPolicy.h"
#include "core/foundation/SharedInstance.h"

namespace ostrel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// A function-local static is built on first use, and C++ makes that thread-safe. shared,
// installShared and resetShared all work on this one slot.
SharedInstance<LibraryStore>& sharedSlot() {
    static SharedInstance<LibraryStore> slot;
    return slot;
}
}  // namespace

LibraryStore& LibraryStore::shared() {
    // Lives as long as the process unless reset. The termination flush waits on it.
    return sharedSlot().get([] {
        // Persistence is off under unit tests, so the shared store then neither creates the
        // directory nor reads or writes the user's files.
        return std::make_unique<LibraryStore>(paths::applicationSupportDirectory(),
                                              !RuntimeEnvironment::isRunningUnitTests());
    });
}

void LibraryStore::installShared(std::unique_ptr<LibraryStore> store) { sharedSlot().install(std::move(store)); }
void LibraryStore::resetShared() { sharedSlot().reset(); }

LibraryStore::LibraryStore(fs::path directory, bool isPersistenceEnabled, DefaultSeed defaultSeed)
    : isPersistenceEnabled_(isPersistenceEnabled),
      defaultSeed_(std::move(defaultSeed)),
      directoryURL_(std::move(directory)) {
    if (!isPersistenceEnabled_) return;
    // A folder that cannot be made shows up later as quietly failing writes.
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, so creation is
    // then attempted.
    if (!fs::exists(directoryURL_, ec)) fileio::ensureDirectory(directoryURL_, fileio::kPrivateDirectoryMode);
    // Before any write of ours: what interrupted writes left behind.
    for (int file = 0; file < fileCount; ++file) fileio::removeLeftoverTemporaryFiles(fileURL(FileIndex(file)));
}

// Queued jobs hold this, so they must finish before the members go away.
LibraryStore::~LibraryStore() { ioQueue_.drain(); }

fs::path LibraryStore::fileURL(FileIndex file) const {
    switch (file) {
        case bookmarksFile: return directoryURL_ / kBookmarksFileName;
        case foldersFile: return directoryURL_ / kBookmarkFoldersFileName;
        case tombstonesFile: return directoryURL_ / kTombstonesFileName;
        case historyFile: return directoryURL_ / kHistoryFileName;
        // fileCount is the loop bound and array size, not a file, and gives an empty path.
        case fileCount: break;
    }
    return {};
}

// Tells three outcomes apart. A missing file is normal and returns out untouched; "[]" is decoded;
// a failed read, invalid JSON or JSON of another shape such as "{}" is damaged and set aside.
LibraryStore::RawRead LibraryStore::readArray(FileIndex file) {
    RawRead out;
    const fs::path path = fileURL(file);
    auto read = fileio::readFileAtMost(path, kMaxFileBytes);
    if (read.status == fileio::BoundedRead::Status::missing) return out;
    if (read.status == fileio::BoundedRead::Status::read) {
        // With exceptions off, bad input comes back as a discarded value, tested next.
        json parsed = json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded() && parsed.is_array()) {
            out.status = RawRead::Status::decoded;
            out.array = std::move(parsed);
            return out;
        }
    }
    out.status = RawRead::Status::damaged;
    setAside(file);
    return out;
}

// If the move fails, the damaged file is still in place, and the block stops scheduleWrite from
// replacing it.
void LibraryStore::setAside(FileIndex file) {
    // Runs before any write of this file is queued, so the unreadable bytes survive as "<name>.corrupt".
    if (!fileio::moveAsideCorrupt(fileURL(file))) writeBlocked_[file].store(true);
}

template <typename T>
std::vector<T> LibraryStore::keepingSkipped(FileIndex file, DecodedList<T> decoded) {
    // Runs before any write of this file is queued, so the records that did not decode survive it.
    if (decoded.skippedCount > 0) fileio::copyAsideCorrupt(fileURL(file));
    // A member of a parameter is not moved implicitly; without std::move the vector would be
    // copied.
    return std::move(decoded.items);
}

// Missing and damaged files both give an empty list, so the caller cannot tell them apart. The
// next three loaders do the same.
std::vector<BookmarkEntry> LibraryStore::loadBookmarks() {
    if (!isPersistenceEnabled_) return {};
    auto raw = readArray(bookmarksFile);
    if (raw.status != RawRead::Status::decoded) return {};
    return keepingSkipped(bookmarksFile, decodeBookmarkEntryList(raw.array, timeutil::wallClockSince1970()));
}

std::vector<BookmarkFolder> LibraryStore::loadBookmarkFolders() {
    if (!isPersistenceEnabled_) return {};
    auto raw = readArray(foldersFile);
    if (raw.status != RawRead::Status::decoded) return {};
    return keepingSkipped(foldersFile, decodeBookmarkFolderList(raw.array, timeutil::wallClockSince1970()));
}

std::vector<BookmarkTombstone> LibraryStore::loadTombstones() {
    if (!isPersistenceEnabled_) return {};
    auto raw = readArray(tombstonesFile);
    if (raw.status != RawRead::Status::decoded) return {};
    // Tombstones have no defaulted times, so no clock value is passed.
    return keepingSkipped(tombstonesFile, decodeList<BookmarkTombstone>(raw.array));
}

std::vector<HistoryEntry> LibraryStore::loadHistory() {
    if (!isPersistenceEnabled_) return {};
    auto raw = readArray(historyFile);
    if (raw.status != RawRead::Status::decoded) return {};
    return keepingSkipped(historyFile, decodeList<HistoryEntry>(raw.array));
}

LibraryStore::FoldersAndBookmarks LibraryStore::loadInitialBookmarksAndFolders() {
    if (!isPersistenceEnabled_) {
        // The seed is handed out without being saved.
        return defaultSeed_ ? defaultSeed_() : FoldersAndBookmarks{};
    }
    const double now = timeutil::wallClockSince1970();

    // Both files are read before anything is decided, because seeding depends on the state of the
    // two together.
    RawRead rawBookmarks = readArray(bookmarksFile);
    RawRead rawFolders = readArray(foldersFile);
    FoldersAndBookmarks read;
    if (rawBookmarks.status == RawRead::Status::decoded)
        read.bookmarks = keepingSkipped(bookmarksFile, decodeBookmarkEntryList(rawBookmarks.array, now));
    if (rawFolders.status == RawRead::Status::decoded)
        read.folders = keepingSkipped(foldersFile, decodeBookmarkFolderList(rawFolders.array, now));

    // A library that could not be read is still a library: never seed over it.
    if (rawBookmarks.status == RawRead::Status::damaged || rawFolders.status == RawRead::Status::damaged) return read;
    // Records that fail to decode still count as content: seeding would write over them.
    const bool foldersFileExists = rawFolders.status == RawRead::Status::decoded;
    // An empty folders file with one bookmark counts as a library and is returned. Without a
    // folders file the same bookmark goes on to seeding and is merged below.
    if (foldersFileExists && (rawFolders.elementCount() > 0 || rawBookmarks.elementCount() > 0)) return read;

    if (!defaultSeed_) return read;
    auto seed = defaultSeed_();
    // Comparing normalised keys catches a stored bookmark whose address is merely written
    // differently from a default one.
    std::unordered_set<std::string> defaultKeys;
    for (const auto& b : seed.bookmarks) defaultKeys.insert(LibraryPolicy::normalizeComparableURL(b.url));
    FoldersAndBookmarks seeded;
    seeded.folders = std::move(seed.folders);
    // The default wins over a stored bookmark with the same key. Stored A and B with defaults B
    // and C give A, then the default B, then C; the kept ones are also pinned to the start page.
    for (auto& b : read.bookmarks) {
        if (defaultKeys.count(LibraryPolicy::normalizeComparableURL(b.url))) continue;
        b.isPinnedToStartPage = true;
        seeded.bookmarks.push_back(std::move(b));
    }
    for (auto& b : seed.bookmarks) seeded.bookmarks.push_back(std::move(b));
    // These saves are only queued, so the result is returned without waiting for the disk.
    saveBookmarkFolders(seeded.folders);
    saveBookmarks(seeded.bookmarks);
    return seeded;
}

LibraryStore::InitialLibrary LibraryStore::readInitialLibrary() {
    InitialLibrary read;
    read.bookmarksAndFolders = loadInitialBookmarksAndFolders();
    read.tombstones = loadTombstones();
    read.history = loadHistory();
    return read;
}

void LibraryStore::prefetchInitialLibrary() {
    // A second call does nothing while an earlier result is still uncollected.
    if (!isPersistenceEnabled_ || prefetched_.valid()) return;
    // std::promise cannot be copied, so sharing it keeps the lambda copyable and the promise alive
    // until the job has run.
    auto promise = std::make_shared<std::promise<InitialLibrary>>();
    prefetched_ = promise->get_future();
    // Ahead of every write: an unreadable file is set aside before anything rewrites it.
    ioQueue_.async([this, promise] {
        try {
            promise->set_value(readInitialLibrary());
        } catch (...) {
            // Hands the failure to whoever calls loadInitialLibrary, where get throws it again.
            promise->set_exception(std::current_exception());
        }
    });
}

LibraryStore::InitialLibrary LibraryStore::loadInitialLibrary() {
    // get waits for the job and leaves the future invalid, so a later call reads the files afresh
    // on the calling thread.
    if (prefetched_.valid()) return prefetched_.get();
    return readInitialLibrary();
}

template <typename T>
void LibraryStore::scheduleWrite(FileIndex file, std::vector<T> records) {
    if (!isPersistenceEnabled_) return;
    // The job owns its own list, so callers may go on changing theirs.
    ioQueue_.async([this, file, records = std::move(records)] {
        // Checked when the job runs, not when it is queued, so a block set or lifted in between
        // counts.
        if (writeBlocked_[file].load()) return;
        json array = records;
        // Text that is not valid UTF-8 is written with replacement characters rather than losing the save.
        std::string bytes = array.dump(-1, ' ', false, json::error_handler_t::replace);
        // An empty list is written as "[]", so the file then reads as decoded rather than missing.
        fileio::writeFileAtomically(fileURL(file), bytes, fileio::kPrivateFileMode);
    });
}

void LibraryStore::saveBookmarks(std::vector<BookmarkEntry> bookmarks) {
    scheduleWrite(bookmarksFile, std::move(bookmarks));
}

void LibraryStore::saveBookmarkFolders(std::vector<BookmarkFolder> folders) {
    scheduleWrite(foldersFile, std::move(folders));
}

void LibraryStore::saveTombstones(std::vector<BookmarkTombstone> tombstones) {
    scheduleWrite(tombstonesFile, std::move(tombstones));
}

void LibraryStore::saveHistory(std::vector<HistoryEntry> history) { scheduleWrite(historyFile, std::move(history)); }

void LibraryStore::clearHistory() {
    if (!isPersistenceEnabled_) return;
    // Removal is queued like the saves, not done at once on the calling thread.
    ioQueue_.async([this] {
        // The user asked for the history to go, unreadable or not; a missing file is fine.
        fileio::removeFile(fileURL(historyFile));
        // With the unreadable file gone there is nothing left to protect, so later history saves
        // may write again.
        writeBlocked_[historyFile].store(false);
    });
}

// Call it after the last save whose data must reach the disk.
void LibraryStore::flushSynchronously() { ioQueue_.drain(); }

void LibraryStore::drain() { ioQueue_.drain(); }

}  // namespace ostrel
