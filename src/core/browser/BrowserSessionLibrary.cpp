// BrowserSession: the library lists as the session publishes them, the website data and the
// library panels. The lists and their rules are LibraryLists'; the session adds what touches tabs,
// pages and panels.
#include "core/browser/BrowserSession.h"

#include "core/foundation/RuntimeEnvironment.h"
#include "core/library/LibraryPolicy.h"
#include "core/startpage/FavoritesManager.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "core/tabs/TabServices.h"
#include "platform/WebsiteDataStore.h"

namespace ostrel {

// This and the lookups below return copies, so a caller may keep or change a result without
// touching the published lists.
std::optional<BookmarkFolder> BrowserSession::folder(const std::optional<std::string>& id) const {
    return library_.folder(id);
}
std::string BrowserSession::folderName(const std::optional<std::string>& id) const { return library_.folderName(id); }
std::vector<BookmarkEntry> BrowserSession::bookmarksInFolder(const std::optional<std::string>& folderID) const {
    return library_.bookmarksInFolder(folderID);
}
std::vector<BookmarkEntry> BrowserSession::ungroupedBookmarks() const { return library_.ungroupedBookmarks(); }
std::vector<BookmarkEntry> BrowserSession::startPagePinnedBookmarks() const {
    return library_.startPagePinnedBookmarks();
}
std::optional<BookmarkEntry> BrowserSession::bookmarkForID(const std::string& id) const {
    return library_.bookmarkForID(id);
}
std::optional<BookmarkEntry> BrowserSession::bookmarkForURL(const std::string& url) const {
    return library_.bookmarkForURL(url);
}
bool BrowserSession::isBookmarked(const std::string& url) const { return library_.isBookmarked(url); }

// MARK: Bookmark edits

std::optional<BookmarkEntry> BrowserSession::addBookmark(const std::string& url, const std::string& title,
                                                         const std::optional<std::string>& folderID,
                                                         std::optional<bool> isPinnedToStartPage,
                                                         const std::optional<std::string>& iconName,
                                                         const std::optional<std::string>& iconLetter,
                                                         const std::optional<std::string>& colorHex) {
    auto added = library_.addBookmark(url, title, folderID, isPinnedToStartPage, iconName, iconLetter, colorHex);
    // The list works on the address as given, while the icon request needs it normalized to a page
    // address first. Unit tests skip the request, so adding a bookmark there starts no fetch.
    if (!RuntimeEnvironment::isRunningUnitTests()) requestSiteIcon(LibraryPolicy::normalizeBookmarkURLInput(url), "");
    return added;
}

void BrowserSession::addBookmark(const std::string& url, const std::string& title) {
    // Goes through the full form, so the icon is requested here too; the empty optionals leave
    // folder, pin and appearance for the library to decide.
    addBookmark(url, title, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void BrowserSession::updateBookmark(const std::string& id, const std::string& title, const std::string& url) {
    library_.updateBookmark(id, title, url);
}

void BrowserSession::updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                                    const std::optional<std::string>& folderID,
                                    std::optional<bool> isPinnedToStartPage) {
    library_.updateBookmark(id, title, url, folderID, isPinnedToStartPage);
}

void BrowserSession::moveBookmark(const std::string& id, const std::optional<std::string>& toFolderID) {
    library_.moveBookmark(id, toFolderID);
}

void BrowserSession::moveBookmarks(const std::set<std::string>& ids, const std::optional<std::string>& toFolderID) {
    library_.moveBookmarks(ids, toFolderID);
}

void BrowserSession::togglePinBookmarkToStartPage(const std::string& id) { library_.togglePinBookmarkToStartPage(id); }
void BrowserSession::removeBookmark(const std::string& id) { library_.removeBookmark(id); }
void BrowserSession::removeBookmarks(const std::set<std::string>& ids) { library_.removeBookmarks(ids); }
void BrowserSession::removeBookmarkByUrl(const std::string& url) { library_.removeBookmarkByUrl(url); }

// Does nothing without an active tab or on the home page. The toggle goes straight to the library,
// which decides between adding and removing, so it does not pass through addBookmark() and its
// icon request.
void BrowserSession::toggleBookmarkForActiveTab() {
    auto active = activeTab();
    if (!active || active->isHome()) return;
    library_.toggleBookmark(active->url, active->title);
}

// Returns the active page's bookmark, adding one only if its address has none yet. Calling it
// again is therefore harmless: an existing bookmark comes back as it is, with its folder and pin
// untouched by defaultFolderID. The result is empty on the home page, without an active tab, or
// when the add itself returns nothing.
std::optional<BookmarkEntry> BrowserSession::ensureActiveTabBookmarked(
    const std::optional<std::string>& defaultFolderID) {
    auto active = activeTab();
    if (!active || active->isHome()) return std::nullopt;
    if (auto existing = bookmarkForURL(active->url)) return existing;
    // The pin is the opposite of having a folder: with folder "f1" the bookmark is filed there and
    // passed as unpinned; without a folder it is passed as pinned to the start page.
    return addBookmark(active->url, active->title, defaultFolderID, !defaultFolderID.has_value(), std::nullopt,
                       std::nullopt, std::nullopt);
}

// MARK: Folders

std::optional<BookmarkFolder> BrowserSession::createBookmarkFolder(const std::string& name,
                                                                   const std::string& iconName) {
    return library_.createBookmarkFolder(name, iconName);
}

void BrowserSession::renameBookmarkFolder(const std::string& id, const std::string& newName) {
    library_.renameBookmarkFolder(id, newName);
}

void BrowserSession::moveBookmarkFolder(const std::string& id, int direction) {
    library_.moveBookmarkFolder(id, direction);
}

void BrowserSession::removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) {
    library_.removeBookmarkFolder(id, deleteContainedBookmarks);
    // Drops the manager's selection if it named this folder, so the panel is not left pointing at
    // a removed one. An empty selection never equals an id, and a selection of another folder
    // stays.
    if (bookmarkManagerSelectedFolderID.get() == id) bookmarkManagerSelectedFolderID = std::nullopt;
}

// MARK: Tombstones and sync

void BrowserSession::recordBookmarkTombstone(const std::optional<std::string>& id,
                                             const std::optional<std::string>& url) {
    library_.recordBookmarkTombstone(id, url);
}
void BrowserSession::recordFolderTombstone(const std::string& id) { library_.recordFolderTombstone(id); }
void BrowserSession::clearBookmarkTombstone(const std::string& url) { library_.clearBookmarkTombstone(url); }
void BrowserSession::clearFolderTombstone(const std::string& id) { library_.clearFolderTombstone(id); }

void BrowserSession::applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarkList,
                                     std::vector<BookmarkTombstone> tombstoneList) {
    // The lists come in by value and are moved on, so a large merged library is not copied again
    // here.
    library_.applySyncResult(std::move(folders), std::move(bookmarkList), std::move(tombstoneList));
}

// MARK: Bookmark manager

void BrowserSession::openAllBookmarks(const std::optional<std::string>& folderID) {
    // The loop runs over a copy of the folder's bookmarks, so opening tabs cannot disturb it.
    // Entries without an address are skipped, and each new tab is ordinary and asks to be
    // selected, which leaves the last one in front: of three bookmarks with the second lacking an
    // address, two tabs open and the third bookmark's is active.
    for (const auto& b : bookmarksInFolder(folderID))
        if (!b.url.empty()) createTab(b.url, false, true);
}

void BrowserSession::openBookmarkManager(const std::optional<std::string>& selectingFolderID) {
    // Without a folder the earlier selection is kept, so the manager reopens where it was.
    if (selectingFolderID) bookmarkManagerSelectedFolderID = selectingFolderID;
    // The other two library panels close before the manager is shown, so an observer of these
    // flags does not see them open together.
    isShowingLibraryManager = false;
    isShowingOmniboxBookmarkPopover = false;
    isShowingBookmarkManager = true;
}

// MARK: History

void BrowserSession::recordHistory(const std::string& url, const std::string& title) {
    library_.recordHistory(url, title);
}

void BrowserSession::removeHistoryItem(const std::string& id) { library_.removeHistoryItem(id); }
void BrowserSession::clearHistory() { library_.clearHistory(); }

void BrowserSession::openHistoryEntry(const HistoryEntry& entry) {
    // Reuses the active tab when there is one; only with no active tab does the entry get a new,
    // ordinary tab, selected at once.
    if (activeTab()) navigate(entry.url);
    else createTab(entry.url, false, true);
}

// MARK: Website data

void BrowserSession::clearWebsiteData(bool clearCookies, bool clearCache, std::function<void()> completion) {
    std::vector<WebsiteDataType> types;
    if (clearCache) {
        types.push_back(WebsiteDataType::diskCache);
        types.push_back(WebsiteDataType::memoryCache);
    }
    // The cookie flag covers local and session storage as well, so a site's stored state goes
    // together with its cookies.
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
        tabServices_.cookies.clearArchive();
        tabServices_.sessionStorage.clearAll();
        // Live pages get fresh bootstrap scripts, so none of them puts the cleared storage back.
        applyContentProtectionSettingsToAllTabs(false);
    }
    // The closure takes the scheduler pointer by value instead of the session, so a removal that
    // ends late does not reach back into the session; the scheduler must still exist by then.
    Scheduler* scheduler = scheduler_;
    // Mutable because the completion is moved out when posted, so this closure is meant to run
    // once. Posting brings the completion to the scheduler's thread wherever the engine calls back
    // from.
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
    // The tab is set before the panel is shown, so whoever reacts to the panel opening already
    // reads the right tab.
    librarySelectedTab = tabIndex;
    isShowingLibraryManager = true;
}

// Without an index it flips the panel and keeps the last tab. With one, it closes the panel only
// if that tab is already showing; otherwise it switches to the tab and leaves the panel open. Open
// on tab 1, a toggle of 2 switches to 2, a second toggle of 2 closes the panel, and a toggle
// without an index opens it on 2 again.
void BrowserSession::toggleLibrary(std::optional<int> tabIndex) {
    if (!tabIndex) {
        isShowingLibraryManager = !isShowingLibraryManager.get();
        return;
    }
    // Both conditions are needed: librarySelectedTab keeps its value while the panel is closed, so
    // a matching index alone does not mean the tab is visible.
    if (isShowingLibraryManager.get() && librarySelectedTab.get() == *tabIndex) {
        isShowingLibraryManager = false;
        return;
    }
    librarySelectedTab = *tabIndex;
    isShowingLibraryManager = true;
}

}  // namespace ostrel
