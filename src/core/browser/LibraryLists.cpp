/*
 * Keeps the user's bookmarks, folders, deletion records and history, and carries each edit from
 * memory to disk. A bookmark edit first records or clears a tombstone, then replaces the published
 * list with the one LibraryPolicy returns, and ends in persistAndSyncBookmarks, which saves and
 * announces what is published at that moment; so the lists must be assigned before that call.
 * History takes a shorter road with its own save. Background file work uses copies of the lists on
 * fileQueue_ and comes back through the scheduler, where an import is merged only if the lists
 * have not moved on.
 */
#include "core/browser/LibraryLists.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Uuid.h"
#include "core/library/BookmarkFileEncoding.h"
#include "core/library/BookmarkHTMLTransfer.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryText.h"
#include "core/common/URLPolicy.h"

#include <algorithm>
#include <unordered_set>

namespace ostrel {

namespace {

constexpr const char* kUngroupedFolderName = "未分组";

// Lowercasing both sides makes "News" and "news" the same folder name.
bool sameFolderName(const std::string& a, const std::string& b) {
    return librarytext::canonicallyEqual(librarytext::lowercased(a), librarytext::lowercased(b));
}

// The key tombstones are matched by: the comparison key of the address's input form.
std::string tombstoneKey(const std::string& url) {
    return LibraryPolicy::normalizeComparableURL(LibraryPolicy::normalizeBookmarkURLInput(url));
}

// A bookmark file's text, or nothing when it cannot be read as UTF-8 text.
std::optional<std::string> readBookmarkFile(const std::string& path) {
    auto bytes = fileio::readFile(path);
    if (!bytes) return std::nullopt;
    // Files exported by other browsers come in GB18030, GBK or UTF-16 as well as UTF-8.
    std::string text = BookmarkHTMLTransfer::textFromFileData(*bytes);
    // The converted text is tested once more, so that a file which could not be turned into proper
    // text is refused here and does not reach the parser.
    if (!bookmarkfile::isValidUTF8(text)) return std::nullopt;
    return text;
}

// Three added and none left out gives "已导入 3 个书签"; the part about the limit is appended only when
// something was left out.
std::string importOutcome(int64_t added, int64_t leftOut) {
    std::string line = "已导入 " + std::to_string(added) + " 个书签";
    if (leftOut > 0)
        line += "；书签已达上限（" + std::to_string(LibraryPolicy::maxBookmarkCount) + " 个），另有 " +
                std::to_string(leftOut) + " 个未导入";
    return line;
}

}  // namespace

// The store and the scheduler are held by reference and must outlive this object. The callback may
// be empty; announceBookmarks tests for that.
LibraryLists::LibraryLists(LibraryStore& store, Scheduler& scheduler, BookmarksSaved bookmarksSaved)
    : store_(store), scheduler_(scheduler), bookmarksSaved_(std::move(bookmarksSaved)) {}

LibraryLists::~LibraryLists() = default;

double LibraryLists::now() const { return scheduler_.wallNow(); }

void LibraryLists::load() {
    auto initial = store_.loadInitialLibrary();
    bookmarkFolders = std::move(initial.bookmarksAndFolders.folders);
    bookmarks = std::move(initial.bookmarksAndFolders.bookmarks);
    // With persistence off, folders and bookmarks are still taken from the store, while tombstones
    // and history stay as they were.
    if (store_.isPersistenceEnabled()) {
        tombstones = std::move(initial.tombstones);
        auto loaded = std::move(initial.history);
        size_t before = loaded.size();
        std::erase_if(loaded, [](const HistoryEntry& e) { return URLPolicy::isBlankURL(e.url); });
        // A change in size tells whether blank pages were dropped. Without one the history is not
        // written back.
        bool dropped = loaded.size() != before;
        history = loaded;
        if (dropped) store_.saveHistory(history.get());
    }
}

void LibraryLists::announceBookmarks() {
    if (bookmarksSaved_) bookmarksSaved_(bookmarkFolders.get(), bookmarks.get());
}

void LibraryLists::recordHistory(const std::string& url, const std::string& title) {
    history = LibraryPolicy::recordHistory(history.get(), url, title, now());
    store_.saveHistory(history.get());
}

void LibraryLists::toggleBookmark(const std::string& url, const std::string& title) {
    size_t evicted = 0;
    // The two branches treat tombstones in opposite ways: removing leaves one, so that a sync
    // carries the deletion on, and adding clears it, so that an old deletion does not take the new
    // bookmark away again.
    if (LibraryPolicy::isBookmarked(bookmarks.get(), url)) {
        // Named by the address key: every bookmark of the page goes.
        recordBookmarkTombstone(std::nullopt, url);
        bookmarks = LibraryPolicy::removeBookmarkByUrl(bookmarks.get(), url);
    } else {
        clearBookmarkTombstone(url);
        auto added = LibraryPolicy::addBookmark(bookmarks.get(), url, title, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, now());
        bookmarks = std::move(added.bookmarks);
        evicted = added.evicted.size();
    }
    persistAndSyncBookmarks();
    noteBookmarksLeftOutByTheCap(evicted);
}

// No id and an id that matches no folder give the same answer, nothing. Callers such as
// ungroupedBookmarks rely on that.
std::optional<BookmarkFolder> LibraryLists::folder(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& f : bookmarkFolders.get())
        if (librarytext::canonicallyEqual(f.id, *id)) return f;
    return std::nullopt;
}

std::string LibraryLists::folderName(const std::optional<std::string>& id) const {
    auto found = folder(id);
    return found ? found->name : std::string(kUngroupedFolderName);
}

std::vector<BookmarkEntry> LibraryLists::bookmarksInFolder(const std::optional<std::string>& folderID) const {
    return LibraryPolicy::bookmarks(folderID, bookmarks.get());
}

// Goes by whether the folder exists, not by whether an id is set. If the only folder is A, a
// bookmark with no folder is listed, and so is one that still names a folder B.
std::vector<BookmarkEntry> LibraryLists::ungroupedBookmarks() const {
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks.get())
        if (!folder(b.folderID)) out.push_back(b);
    return out;
}

// Stricter than ungroupedBookmarks: a bookmark naming a folder that no longer exists is not shown
// here, even when pinned.
std::vector<BookmarkEntry> LibraryLists::startPagePinnedBookmarks() const {
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks.get())
        if (!b.folderID && b.isPinnedToStartPage) out.push_back(b);
    return out;
}

std::optional<BookmarkEntry> LibraryLists::bookmarkForID(const std::string& id) const {
    for (const auto& b : bookmarks.get())
        if (librarytext::canonicallyEqual(b.id, id)) return b;
    return std::nullopt;
}

std::optional<BookmarkEntry> LibraryLists::bookmarkForURL(const std::string& url) const {
    const std::string key = LibraryPolicy::normalizeComparableURL(url);
    // An address without a comparison key matches nothing; otherwise it would be taken for the
    // first bookmark whose key is empty too.
    if (key.empty()) return std::nullopt;
    for (const auto& b : bookmarks.get())
        if (LibraryPolicy::normalizeComparableURL(b.url) == key) return b;
    return std::nullopt;
}

bool LibraryLists::isBookmarked(const std::string& url) const {
    return LibraryPolicy::isBookmarked(bookmarks.get(), url);
}

std::optional<BookmarkEntry> LibraryLists::addBookmark(const std::string& url, const std::string& title,
                                                       const std::optional<std::string>& folderID,
                                                       std::optional<bool> isPinnedToStartPage,
                                                       const std::optional<std::string>& iconName,
                                                       const std::optional<std::string>& iconLetter,
                                                       const std::optional<std::string>& colorHex) {
    clearBookmarkTombstone(url);
    auto added = LibraryPolicy::addBookmark(bookmarks.get(), url, title, folderID, isPinnedToStartPage, iconName,
                                            iconLetter, colorHex, now());
    bookmarks = std::move(added.bookmarks);
    persistAndSyncBookmarks();
    noteBookmarksLeftOutByTheCap(added.evicted.size());
    // Looked up by the input form, as the text typed may differ from the address that was stored.
    // The copy is taken from the list after the cap was applied.
    return bookmarkForURL(LibraryPolicy::normalizeBookmarkURLInput(url));
}

// Bookmarks the cap pushed out are gone from this machine only (no tombstone: a sync deletes nothing
// elsewhere), and the user hears how many.
void LibraryLists::noteBookmarksLeftOutByTheCap(size_t count) {
    // Nothing evicted leaves an earlier notice standing.
    if (count == 0) return;
    libraryNotice = "书签已达上限（" + std::to_string(LibraryPolicy::maxBookmarkCount) + " 个），有 " +
                    std::to_string(count) + " 个较早的书签未在本机保留";
}

void LibraryLists::dismissLibraryNotice() { libraryNotice.setIfChanged(std::nullopt); }

void LibraryLists::updateBookmark(const std::string& id, const std::string& title, const std::string& url) {
    // Copied before the list is replaced, because the old address is needed afterwards to compare
    // keys and to write its tombstone.
    const auto before = bookmarkForID(id);
    clearBookmarkTombstone(url);
    bookmarks = LibraryPolicy::updateBookmark(bookmarks.get(), id, title, url, now());
    settleChangedBookmarkAddress(id, before);
    persistAndSyncBookmarks();
}

void LibraryLists::updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                                  const std::optional<std::string>& folderID, std::optional<bool> isPinnedToStartPage) {
    const auto before = bookmarkForID(id);
    clearBookmarkTombstone(url);
    bookmarks = LibraryPolicy::updateBookmark(bookmarks.get(), id, title, url, folderID, isPinnedToStartPage, now());
    settleChangedBookmarkAddress(id, before);
    persistAndSyncBookmarks();
}

// An edited address leaves one bookmark per key: another bookmark of the new address merges into the
// edited one. The old address gets a tombstone under an id of its own (the bookmark's id lives on), so
// the next sync does not bring the old address back as a second bookmark.
void LibraryLists::settleChangedBookmarkAddress(const std::string& id, const std::optional<BookmarkEntry>& before) {
    const auto after = bookmarkForID(id);
    // One of them is missing when the id is unknown, and then there is no address change to
    // settle.
    if (!before || !after) return;
    const std::string oldKey = LibraryPolicy::normalizeComparableURL(before->url);
    const std::string newKey = LibraryPolicy::normalizeComparableURL(after->url);
    // An edit of the title alone, or a respelling with the same key, stops here: nothing is merged
    // and no tombstone is written.
    if (oldKey == newKey) return;
    std::vector<BookmarkEntry> kept;
    kept.reserve(bookmarks.get().size());
    // The edited bookmark now has the new key itself, so its id is tested first to keep it. Say A
    // is edited from address x to y and B already has y: B is dropped, A stays, and x gets a
    // tombstone.
    for (const auto& b : bookmarks.get())
        if (b.id == id || LibraryPolicy::normalizeComparableURL(b.url) != newKey) kept.push_back(b);
    // The list is published again only if a bookmark was really dropped.
    if (kept.size() != bookmarks.get().size()) bookmarks = std::move(kept);
    if (!oldKey.empty()) recordBookmarkTombstone(makeUUIDString(), before->url);
}

// The address stays in the library, so a move needs no tombstone.
void LibraryLists::moveBookmark(const std::string& id, const std::optional<std::string>& toFolderID) {
    bookmarks = LibraryPolicy::moveBookmark(bookmarks.get(), id, toFolderID, now());
    persistAndSyncBookmarks();
}

void LibraryLists::moveBookmarks(const std::set<std::string>& ids, const std::optional<std::string>& toFolderID) {
    bookmarks = LibraryPolicy::moveBookmarks(bookmarks.get(), ids, toFolderID, now());
    persistAndSyncBookmarks();
}

void LibraryLists::togglePinBookmarkToStartPage(const std::string& id) {
    bookmarks = LibraryPolicy::togglePinToStartPage(bookmarks.get(), id, now());
    persistAndSyncBookmarks();
}

void LibraryLists::removeBookmark(const std::string& id) {
    // The lookup has to come before the removal, since the address for the tombstone is found in
    // the bookmark itself. An unknown id records nothing.
    if (auto existing = bookmarkForID(id)) recordBookmarkTombstone(existing->id, existing->url);
    bookmarks = LibraryPolicy::removeBookmark(bookmarks.get(), id);
    persistAndSyncBookmarks();
}

void LibraryLists::removeBookmarks(const std::set<std::string>& ids) {
    for (const auto& id : ids)
        if (auto existing = bookmarkForID(id)) recordBookmarkTombstone(existing->id, existing->url);
    bookmarks = LibraryPolicy::removeBookmarks(bookmarks.get(), ids);
    persistAndSyncBookmarks();
}

void LibraryLists::removeBookmarkByUrl(const std::string& url) {
    // When the bookmark is found, the tombstone carries its id and stored address. When it is not,
    // one is recorded all the same, under the address key alone.
    if (auto existing = bookmarkForURL(url)) recordBookmarkTombstone(existing->id, existing->url);
    else recordBookmarkTombstone(std::nullopt, url);
    bookmarks = LibraryPolicy::removeBookmarkByUrl(bookmarks.get(), url);
    persistAndSyncBookmarks();
}

// --- folders ---

std::optional<BookmarkFolder> LibraryLists::createBookmarkFolder(const std::string& name, const std::string& iconName) {
    const std::string trimmed = librarytext::trim(name);
    // A name of nothing but blanks creates no folder and saves nothing.
    if (trimmed.empty()) return std::nullopt;
    bookmarkFolders = LibraryPolicy::createFolder(bookmarkFolders.get(), trimmed, iconName, true, now());
    // Reads the published folders afresh at each call. It finds the folder by name because the
    // policy returns a list, not the folder; the match may be one that had this name before.
    auto namesake = [&]() -> std::optional<BookmarkFolder> {
        for (const auto& f : bookmarkFolders.get())
            if (sameFolderName(f.name, trimmed)) return f;
        return std::nullopt;
    };
    if (auto existing = namesake()) clearFolderTombstone(existing->id);
    persistAndSyncBookmarks();
    return namesake();
}

void LibraryLists::renameBookmarkFolder(const std::string& id, const std::string& newName) {
    // A folder being renamed is in use, so a deletion recorded under its id must not reach the
    // next sync.
    clearFolderTombstone(id);
    bookmarkFolders = LibraryPolicy::renameFolder(bookmarkFolders.get(), id, newName, now());
    persistAndSyncBookmarks();
}

void LibraryLists::moveBookmarkFolder(const std::string& id, int direction) {
    bookmarkFolders = LibraryPolicy::moveFolder(bookmarkFolders.get(), id, direction, now());
    persistAndSyncBookmarks();
}

void LibraryLists::removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) {
    recordFolderTombstone(id);
    if (deleteContainedBookmarks) {
        // Recorded while the bookmarks still carry their folder id; after removeFolder there would
        // be nothing left to tell which ones went with it. Bookmarks that outlive their folder get
        // no tombstone.
        for (const auto& b : bookmarks.get())
            if (b.folderID && librarytext::canonicallyEqual(*b.folderID, id)) recordBookmarkTombstone(b.id, b.url);
    }
    auto removed = LibraryPolicy::removeFolder(bookmarkFolders.get(), bookmarks.get(), id, deleteContainedBookmarks);
    bookmarkFolders = std::move(removed.folders);
    bookmarks = std::move(removed.bookmarks);
    persistAndSyncBookmarks();
}

// --- tombstones and the cloud sync ---

void LibraryLists::recordBookmarkTombstone(const std::optional<std::string>& id,
                                           const std::optional<std::string>& url) {
    std::optional<std::string> key;
    if (url) key = tombstoneKey(*url);
    BookmarkTombstone t;
    // The id given comes first, then the address key, then a fresh UUID. toggleBookmark passes no
    // id, so there the key serves as both id and url, and deleting the same address again yields
    // the same id.
    t.id = id ? *id : key ? *key : makeUUIDString();
    t.url = key;
    t.isFolder = false;
    t.deletedAt = now();
    tombstones = LibraryPolicy::appendTombstone(tombstones.get(), t, t.deletedAt);
}

void LibraryLists::recordFolderTombstone(const std::string& id) {
    BookmarkTombstone t;
    t.id = id;
    t.isFolder = true;
    t.deletedAt = now();
    tombstones = LibraryPolicy::appendTombstone(tombstones.get(), t, t.deletedAt);
}

void LibraryLists::clearBookmarkTombstone(const std::string& url) {
    const std::string key = tombstoneKey(url);
    if (key.empty()) return;
    auto kept = tombstones.get();
    std::erase_if(kept, [&](const BookmarkTombstone& t) {
        // The stored address is normalized again so that both sides are compared in the same form.
        // Folder tombstones and those without an address are left alone.
        return !t.isFolder && t.url && LibraryPolicy::normalizeComparableURL(*t.url) == key;
    });
    tombstones.setIfChanged(std::move(kept));
}

void LibraryLists::clearFolderTombstone(const std::string& id) {
    auto kept = tombstones.get();
    std::erase_if(kept, [&](const BookmarkTombstone& t) { return t.isFolder && t.id == id; });
    tombstones.setIfChanged(std::move(kept));
}

// The three lists are replaced whole, with no merging here, so the caller's lists must already
// contain the local edits that are to survive. They are saved and announced like a user's edit.
void LibraryLists::applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarkList,
                                   std::vector<BookmarkTombstone> tombstoneList) {
    bookmarkFolders = std::move(folders);
    bookmarks = std::move(bookmarkList);
    tombstones = std::move(tombstoneList);
    persistAndSyncBookmarks();
}

// Writes the three lists together, so a tombstone and the removal it stands for are saved in the
// same call. The callback comes last and sees lists that were already handed to the store.
void LibraryLists::persistAndSyncBookmarks() {
    store_.saveBookmarkFolders(bookmarkFolders.get());
    store_.saveBookmarks(bookmarks.get());
    store_.saveTombstones(tombstones.get());
    announceBookmarks();
}

// --- history ---

void LibraryLists::removeHistoryItem(const std::string& id) {
    history = LibraryPolicy::removeHistoryItem(history.get(), id);
    store_.saveHistory(history.get());
}

void LibraryLists::clearHistory() {
    history = std::vector<HistoryEntry>();
    store_.clearHistory();
}

int64_t LibraryLists::importBookmarksHTML(std::string_view text) {
    return applyBookmarkImport(BookmarkHTMLTransfer::importHTML(text, bookmarkFolders.get(), bookmarks.get(), now()));
}

// Existing ids are gathered before the lists are replaced. With 10 bookmarks in the library and 12
// in the merged result, 10 of them under known ids, the answer is 2. The merged lists must be
// built on the current ones, because they take their place whole.
int64_t LibraryLists::applyBookmarkImport(BookmarkHTMLImportResult merged) {
    // Counted from the lists themselves: a link that only refreshed an existing bookmark, or that a
    // full library left out, adds nothing.
    std::unordered_set<std::string> existingIDs;
    for (const auto& b : bookmarks.get()) existingIDs.insert(b.id);
    int64_t added = 0;
    for (const auto& b : merged.bookmarks)
        if (!existingIDs.count(b.id)) ++added;

    // Whatever is in the library after the import is no longer deleted.
    for (const auto& b : merged.bookmarks) clearBookmarkTombstone(b.url);
    for (const auto& f : merged.folders) clearFolderTombstone(f.id);
    bookmarkFolders = std::move(merged.folders);
    bookmarks = std::move(merged.bookmarks);
    persistAndSyncBookmarks();
    return added;
}

std::string LibraryLists::exportBookmarksHTML() const {
    return BookmarkHTMLTransfer::exportHTML(bookmarkFolders.get(), bookmarks.get());
}

// Reads and parses on the calling thread, unlike importBookmarksInBackground, and sets no notice;
// the result alone tells a file that could not be read from one that added 0 bookmarks.
std::optional<int64_t> LibraryLists::importBookmarksFromFile(const std::string& path) {
    auto text = readBookmarkFile(path);
    if (!text) return std::nullopt;
    return importBookmarksHTML(*text);
}

bool LibraryLists::exportBookmarksToFile(const std::string& path) const {
    // A document the user keeps, readable like the rest of their files.
    return fileio::writeFileAtomically(path, exportBookmarksHTML(), 0644);
}

void LibraryLists::exportBookmarksInBackground(std::string path, std::function<void(bool)> completion) {
    std::weak_ptr<bool> alive = alive_;
    Scheduler* scheduler = &scheduler_;
    // The HTML is made here, on the calling thread, so later edits do not reach the file and the
    // queue does not touch the lists. If this object is gone when the write ends, the file remains
    // and the completion is skipped.
    fileQueue_.async([alive, scheduler, path = std::move(path), html = exportBookmarksHTML(),
                      completion = std::move(completion)]() mutable {
        // A document the user keeps, readable like the rest of their files.
        const bool written = fileio::writeFileAtomically(path, html, 0644);
        scheduler->post([alive, written, completion = std::move(completion)] {
            if (!alive.expired() && completion) completion(written);
        });
    });
}

// The parse runs on a copy of the lists; when they changed before its result arrives, it runs again
// on the new ones, so an edit made meanwhile is never lost.
void LibraryLists::importBookmarksInBackground(std::string path, std::function<void(int64_t)> completion) {
    importInBackground(std::move(path), nullptr, std::move(completion));
}

// The first round comes with no text and reads the file. A repeated round is handed the text
// already read, so the file is not opened twice and may even have been moved meanwhile.
void LibraryLists::importInBackground(std::string path, std::shared_ptr<const std::string> text,
                                      std::function<void(int64_t)> completion) {
    std::weak_ptr<bool> alive = alive_;
    auto folders = bookmarkFolders.get();
    auto current = bookmarks.get();
    // Taken on the main thread with the copies, so the worker has no need to call into this
    // object.
    const double stamp = now();
    Scheduler* scheduler = &scheduler_;
    // Although this is captured, the worker part uses only its own copies. The object is touched
    // in the posted part, after the alive test.
    fileQueue_.async([this, alive, scheduler, path = std::move(path), text, folders = std::move(folders),
                      current = std::move(current), stamp, completion = std::move(completion)]() mutable {
        if (!text) {
            if (auto read = readBookmarkFile(path)) text = std::make_shared<const std::string>(std::move(*read));
        }
        std::shared_ptr<BookmarkHTMLImportResult> merged;
        if (text)
            merged = std::make_shared<BookmarkHTMLImportResult>(
                BookmarkHTMLTransfer::importHTML(*text, folders, current, stamp));
        scheduler->post([this, alive, path = std::move(path), text, folders = std::move(folders),
                         current = std::move(current), merged, completion = std::move(completion)]() mutable {
            if (alive.expired()) return;
            // No result means the file could not be read. The library stays as it is, the notice
            // says so, and the completion is not run.
            if (!merged) {
                libraryNotice = std::string("无法读取该书签文件");
                return;
            }
            // Compared by value with the copies the parse started from. If the user added a
            // bookmark in the meantime, applying this result would drop it, so the import starts
            // over from the lists as they are now.
            if (bookmarkFolders.get() != folders || bookmarks.get() != current) {
                importInBackground(std::move(path), text, std::move(completion));
                return;
            }
            // Read before the result is moved into applyBookmarkImport on the next line.
            const int64_t leftOut = merged->skippedForCapacityCount;
            const int64_t added = applyBookmarkImport(std::move(*merged));
            libraryNotice = importOutcome(added, leftOut);
            // Runs last, when lists and notice are already up to date, so it can read both.
            if (completion) completion(added);
        });
    });
}

}  // namespace ostrel
