// BrowserSession: the bookmark library (bookmarks, folders, deletion tombstones), the history, the
// website data and the library panels. Each bookmark edit applies a LibraryPolicy rule, publishes the
// result, saves all three lists and rebuilds the start-page tiles.
#include "core/browser/BrowserSession.h"

#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/Uuid.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryText.h"
#include "core/startpage/FavoritesManager.h"
#include "core/tabs/CookieSessionStore.h"
#include "core/tabs/WebSessionStorageStore.h"
#include "platform/WebsiteDataStore.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr const char* kUngroupedFolderName = "未分组";

bool sameFolderName(const std::string& a, const std::string& b) {
    return librarytext::canonicallyEqual(librarytext::lowercased(a), librarytext::lowercased(b));
}

// The key tombstones are matched by: the comparison key of the address's input form.
std::string tombstoneKey(const std::string& url) {
    return LibraryPolicy::normalizeComparableURL(LibraryPolicy::normalizeBookmarkURLInput(url));
}

}  // namespace

// MARK: Lookups

std::optional<BookmarkFolder> BrowserSession::folder(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& f : bookmarkFolders.get())
        if (librarytext::canonicallyEqual(f.id, *id)) return f;
    return std::nullopt;
}

std::string BrowserSession::folderName(const std::optional<std::string>& id) const {
    auto found = folder(id);
    return found ? found->name : std::string(kUngroupedFolderName);
}

std::vector<BookmarkEntry> BrowserSession::bookmarksInFolder(const std::optional<std::string>& folderID) const {
    return LibraryPolicy::bookmarks(folderID, bookmarks.get());
}

std::vector<BookmarkEntry> BrowserSession::ungroupedBookmarks() const {
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks.get())
        if (!folder(b.folderID)) out.push_back(b);
    return out;
}

std::vector<BookmarkEntry> BrowserSession::startPagePinnedBookmarks() const {
    std::vector<BookmarkEntry> out;
    for (const auto& b : bookmarks.get())
        if (!b.folderID && b.isPinnedToStartPage) out.push_back(b);
    return out;
}

std::optional<BookmarkEntry> BrowserSession::bookmarkForID(const std::string& id) const {
    for (const auto& b : bookmarks.get())
        if (librarytext::canonicallyEqual(b.id, id)) return b;
    return std::nullopt;
}

std::optional<BookmarkEntry> BrowserSession::bookmarkForURL(const std::string& url) const {
    const std::string key = LibraryPolicy::normalizeComparableURL(url);
    if (key.empty()) return std::nullopt;
    for (const auto& b : bookmarks.get())
        if (LibraryPolicy::normalizeComparableURL(b.url) == key) return b;
    return std::nullopt;
}

bool BrowserSession::isBookmarked(const std::string& url) const {
    return LibraryPolicy::isBookmarked(bookmarks.get(), url);
}

// MARK: Bookmark edits

std::optional<BookmarkEntry> BrowserSession::addBookmark(const std::string& url, const std::string& title,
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

    const std::string address = LibraryPolicy::normalizeBookmarkURLInput(url);
    if (!RuntimeEnvironment::isRunningUnitTests()) requestSiteIcon(address, "");
    return bookmarkForURL(address);
}

// Bookmarks the cap pushed out are gone from this machine only (no tombstone: a sync deletes nothing
// elsewhere), and the user hears how many.
void BrowserSession::noteBookmarksLeftOutByTheCap(size_t count) {
    if (count == 0) return;
    libraryNotice = "书签已达上限（" + std::to_string(LibraryPolicy::maxBookmarkCount) + " 个），有 " +
                    std::to_string(count) + " 个较早的书签未在本机保留";
}

void BrowserSession::dismissLibraryNotice() { libraryNotice.setIfChanged(std::nullopt); }

void BrowserSession::addBookmark(const std::string& url, const std::string& title) {
    addBookmark(url, title, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void BrowserSession::updateBookmark(const std::string& id, const std::string& title, const std::string& url) {
    const auto before = bookmarkForID(id);
    clearBookmarkTombstone(url);
    bookmarks = LibraryPolicy::updateBookmark(bookmarks.get(), id, title, url, now());
    settleChangedBookmarkAddress(id, before);
    persistAndSyncBookmarks();
}

void BrowserSession::updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                                    const std::optional<std::string>& folderID,
                                    std::optional<bool> isPinnedToStartPage) {
    const auto before = bookmarkForID(id);
    clearBookmarkTombstone(url);
    bookmarks = LibraryPolicy::updateBookmark(bookmarks.get(), id, title, url, folderID, isPinnedToStartPage, now());
    settleChangedBookmarkAddress(id, before);
    persistAndSyncBookmarks();
}

// An edited address leaves one bookmark per key: another bookmark of the new address merges into the
// edited one. The old address gets a tombstone under an id of its own (the bookmark's id lives on), so
// the next sync does not bring the old address back as a second bookmark.
void BrowserSession::settleChangedBookmarkAddress(const std::string& id, const std::optional<BookmarkEntry>& before) {
    const auto after = bookmarkForID(id);
    if (!before || !after) return;
    const std::string oldKey = LibraryPolicy::normalizeComparableURL(before->url);
    const std::string newKey = LibraryPolicy::normalizeComparableURL(after->url);
    if (oldKey == newKey) return;
    std::vector<BookmarkEntry> kept;
    kept.reserve(bookmarks.get().size());
    for (const auto& b : bookmarks.get())
        if (b.id == id || LibraryPolicy::normalizeComparableURL(b.url) != newKey) kept.push_back(b);
    if (kept.size() != bookmarks.get().size()) bookmarks = std::move(kept);
    if (!oldKey.empty()) recordBookmarkTombstone(makeUUIDString(), before->url);
}

void BrowserSession::moveBookmark(const std::string& id, const std::optional<std::string>& toFolderID) {
    bookmarks = LibraryPolicy::moveBookmark(bookmarks.get(), id, toFolderID, now());
    persistAndSyncBookmarks();
}

void BrowserSession::moveBookmarks(const std::set<std::string>& ids, const std::optional<std::string>& toFolderID) {
    bookmarks = LibraryPolicy::moveBookmarks(bookmarks.get(), ids, toFolderID, now());
    persistAndSyncBookmarks();
}

void BrowserSession::togglePinBookmarkToStartPage(const std::string& id) {
    bookmarks = LibraryPolicy::togglePinToStartPage(bookmarks.get(), id, now());
    persistAndSyncBookmarks();
}

void BrowserSession::removeBookmark(const std::string& id) {
    if (auto existing = bookmarkForID(id)) recordBookmarkTombstone(existing->id, existing->url);
    bookmarks = LibraryPolicy::removeBookmark(bookmarks.get(), id);
    persistAndSyncBookmarks();
}

void BrowserSession::removeBookmarks(const std::set<std::string>& ids) {
    for (const auto& id : ids)
        if (auto existing = bookmarkForID(id)) recordBookmarkTombstone(existing->id, existing->url);
    bookmarks = LibraryPolicy::removeBookmarks(bookmarks.get(), ids);
    persistAndSyncBookmarks();
}

void BrowserSession::removeBookmarkByUrl(const std::string& url) {
    if (auto existing = bookmarkForURL(url))
        recordBookmarkTombstone(existing->id, existing->url);
    else
        recordBookmarkTombstone(std::nullopt, url);
    bookmarks = LibraryPolicy::removeBookmarkByUrl(bookmarks.get(), url);
    persistAndSyncBookmarks();
}

void BrowserSession::toggleBookmarkForActiveTab() {
    auto active = activeTab();
    if (!active || active->isHome()) return;
    size_t evicted = 0;
    if (LibraryPolicy::isBookmarked(bookmarks.get(), active->url)) {
        // Named by the address key: every bookmark of the page goes.
        recordBookmarkTombstone(std::nullopt, active->url);
        bookmarks = LibraryPolicy::removeBookmarkByUrl(bookmarks.get(), active->url);
    } else {
        clearBookmarkTombstone(active->url);
        auto added = LibraryPolicy::addBookmark(bookmarks.get(), active->url, active->title, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, now());
        bookmarks = std::move(added.bookmarks);
        evicted = added.evicted.size();
    }
    persistAndSyncBookmarks();
    noteBookmarksLeftOutByTheCap(evicted);
}

std::optional<BookmarkEntry> BrowserSession::ensureActiveTabBookmarked(const std::optional<std::string>& defaultFolderID) {
    auto active = activeTab();
    if (!active || active->isHome()) return std::nullopt;
    if (auto existing = bookmarkForURL(active->url)) return existing;
    return addBookmark(active->url, active->title, defaultFolderID, !defaultFolderID.has_value(), std::nullopt,
                       std::nullopt, std::nullopt);
}

// MARK: Folders

std::optional<BookmarkFolder> BrowserSession::createBookmarkFolder(const std::string& name,
                                                                   const std::string& iconName) {
    const std::string trimmed = librarytext::trim(name);
    if (trimmed.empty()) return std::nullopt;
    bookmarkFolders = LibraryPolicy::createFolder(bookmarkFolders.get(), trimmed, iconName, true, now());
    auto namesake = [&]() -> std::optional<BookmarkFolder> {
        for (const auto& f : bookmarkFolders.get())
            if (sameFolderName(f.name, trimmed)) return f;
        return std::nullopt;
    };
    if (auto existing = namesake()) clearFolderTombstone(existing->id);
    persistAndSyncBookmarks();
    return namesake();
}

void BrowserSession::renameBookmarkFolder(const std::string& id, const std::string& newName) {
    clearFolderTombstone(id);
    bookmarkFolders = LibraryPolicy::renameFolder(bookmarkFolders.get(), id, newName, now());
    persistAndSyncBookmarks();
}

void BrowserSession::moveBookmarkFolder(const std::string& id, int direction) {
    bookmarkFolders = LibraryPolicy::moveFolder(bookmarkFolders.get(), id, direction, now());
    persistAndSyncBookmarks();
}

void BrowserSession::removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) {
    recordFolderTombstone(id);
    if (deleteContainedBookmarks) {
        for (const auto& b : bookmarks.get())
            if (b.folderID && librarytext::canonicallyEqual(*b.folderID, id)) recordBookmarkTombstone(b.id, b.url);
    }
    auto removed = LibraryPolicy::removeFolder(bookmarkFolders.get(), bookmarks.get(), id, deleteContainedBookmarks);
    bookmarkFolders = std::move(removed.folders);
    bookmarks = std::move(removed.bookmarks);
    if (bookmarkManagerSelectedFolderID.get() == id) bookmarkManagerSelectedFolderID = std::nullopt;
    persistAndSyncBookmarks();
}

// MARK: Tombstones and sync

void BrowserSession::recordBookmarkTombstone(const std::optional<std::string>& id,
                                             const std::optional<std::string>& url) {
    std::optional<std::string> key;
    if (url) key = tombstoneKey(*url);
    BookmarkTombstone t;
    t.id = id ? *id : key ? *key : makeUUIDString();
    t.url = key;
    t.isFolder = false;
    t.deletedAt = now();
    tombstones = LibraryPolicy::appendTombstone(tombstones.get(), t, t.deletedAt);
}

void BrowserSession::recordFolderTombstone(const std::string& id) {
    BookmarkTombstone t;
    t.id = id;
    t.isFolder = true;
    t.deletedAt = now();
    tombstones = LibraryPolicy::appendTombstone(tombstones.get(), t, t.deletedAt);
}

void BrowserSession::clearBookmarkTombstone(const std::string& url) {
    const std::string key = tombstoneKey(url);
    if (key.empty()) return;
    auto kept = tombstones.get();
    std::erase_if(kept, [&](const BookmarkTombstone& t) {
        return !t.isFolder && t.url && LibraryPolicy::normalizeComparableURL(*t.url) == key;
    });
    tombstones.setIfChanged(std::move(kept));
}

void BrowserSession::clearFolderTombstone(const std::string& id) {
    auto kept = tombstones.get();
    std::erase_if(kept, [&](const BookmarkTombstone& t) { return t.isFolder && t.id == id; });
    tombstones.setIfChanged(std::move(kept));
}

void BrowserSession::applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarkList,
                                     std::vector<BookmarkTombstone> tombstoneList) {
    bookmarkFolders = std::move(folders);
    bookmarks = std::move(bookmarkList);
    tombstones = std::move(tombstoneList);
    persistAndSyncBookmarks();
}

void BrowserSession::persistAndSyncBookmarks() {
    libraryStore_->saveBookmarkFolders(bookmarkFolders.get());
    libraryStore_->saveBookmarks(bookmarks.get());
    libraryStore_->saveTombstones(tombstones.get());
    syncFavoritesManager();
}

void BrowserSession::syncFavoritesManager() {
    // The session lives on the main thread, where the tiles are published, so the rebuild runs here.
    FavoritesManager::shared().sync(bookmarkFolders.get(), bookmarks.get());
}

// MARK: Bookmark manager

void BrowserSession::openAllBookmarks(const std::optional<std::string>& folderID) {
    for (const auto& b : bookmarksInFolder(folderID))
        if (!b.url.empty()) createTab(b.url, false, true);
}

void BrowserSession::openBookmarkManager(const std::optional<std::string>& selectingFolderID) {
    if (selectingFolderID) bookmarkManagerSelectedFolderID = selectingFolderID;
    isShowingLibraryManager = false;
    isShowingOmniboxBookmarkPopover = false;
    isShowingBookmarkManager = true;
}

// MARK: History

void BrowserSession::removeHistoryItem(const std::string& id) {
    history = LibraryPolicy::removeHistoryItem(history.get(), id);
    libraryStore_->saveHistory(history.get());
}

void BrowserSession::clearHistory() {
    history = std::vector<HistoryEntry>();
    libraryStore_->clearHistory();
}

void BrowserSession::openHistoryEntry(const HistoryEntry& entry) {
    if (activeTab())
        navigate(entry.url);
    else
        createTab(entry.url, false, true);
}

// MARK: Website data

void BrowserSession::clearWebsiteData(bool clearCookies, bool clearCache, std::function<void()> completion) {
    std::vector<WebsiteDataType> types;
    if (clearCache) {
        types.push_back(WebsiteDataType::diskCache);
        types.push_back(WebsiteDataType::memoryCache);
    }
    if (clearCookies) {
        types.push_back(WebsiteDataType::cookies);
        types.push_back(WebsiteDataType::localStorage);
        types.push_back(WebsiteDataType::sessionStorage);
    }
    if (types.empty()) {
        if (completion) completion();
        return;
    }
    // The program's own copies go first; otherwise the next launch would put back what the engine
    // just removed. They belong to the default store: a unit-test session without one leaves the
    // shared stores alone. Private tabs keep nothing on disk and are not touched.
    if (clearCookies && (defaultDataStore_ || !RuntimeEnvironment::isRunningUnitTests())) {
        CookieSessionStore::shared().clearArchive();
        WebSessionStorageStore::shared().clearAll();
        // Live pages get fresh bootstrap scripts, so none of them puts the cleared storage back.
        applyContentProtectionSettingsToAllTabs(false);
    }
    Scheduler* scheduler = scheduler_;
    auto finish = [scheduler, completion = std::move(completion)]() mutable {
        if (completion) scheduler->post(std::move(completion));
    };
    // Without a store (the unit-test harness) there is nothing on disk to remove.
    if (!defaultDataStore_) {
        finish();
        return;
    }
    defaultDataStore_->removeAllData(types, std::move(finish));
}

// MARK: Library popover

void BrowserSession::openLibrary(int tabIndex) {
    librarySelectedTab = tabIndex;
    isShowingLibraryManager = true;
}

void BrowserSession::toggleLibrary(std::optional<int> tabIndex) {
    if (!tabIndex) {
        isShowingLibraryManager = !isShowingLibraryManager.get();
        return;
    }
    if (isShowingLibraryManager.get() && librarySelectedTab.get() == *tabIndex) {
        isShowingLibraryManager = false;
        return;
    }
    librarySelectedTab = *tabIndex;
    isShowingLibraryManager = true;
}

}  // namespace ostrel
