/*
 * Carries the library views' calls to the browser session, which holds all the state. Reads of the
 * panel flags return references to the session's own published values, while edits and page
 * operations become session calls with some arguments fixed here. No call checks its input first,
 * so whatever a view passes reaches the session unchanged.
 */
#include "core/browser/SessionLibraryViewHost.h"

#include "core/browser/BrowserSession.h"

namespace ostrel {

// Const covers only this adapter: the reference member still gives access to a session that can be
// changed, so a caller can edit through the returned lists.
LibraryLists& SessionLibraryViewHost::lists() const { return session_.libraryLists(); }

// The session's own published object, not a copy: a caller that keeps the reference sees later
// values, but must drop it before the session goes away.
const PublishedValue<bool>& SessionLibraryViewHost::isShowingLibraryManager() const {
    return session_.isShowingLibraryManager;
}
const PublishedValue<int>& SessionLibraryViewHost::librarySelectedTab() const { return session_.librarySelectedTab; }
void SessionLibraryViewHost::setShowingLibraryManager(bool shown) { session_.setShowingLibraryManager(shown); }
void SessionLibraryViewHost::setLibrarySelectedTab(int tabIndex) { session_.setLibrarySelectedTab(tabIndex); }

const PublishedValue<bool>& SessionLibraryViewHost::isShowingBookmarkManager() const {
    return session_.isShowingBookmarkManager;
}
// Reading does not clear the folder; a caller that has used it must reset it through the setter.
const PublishedValue<std::optional<std::string>>& SessionLibraryViewHost::bookmarkManagerSelectedFolderID() const {
    return session_.bookmarkManagerSelectedFolderID;
}
void SessionLibraryViewHost::setShowingBookmarkManager(bool shown) { session_.setShowingBookmarkManager(shown); }
void SessionLibraryViewHost::setBookmarkManagerSelectedFolderID(const std::optional<std::string>& folderID) {
    session_.setBookmarkManagerSelectedFolderID(folderID);
}
void SessionLibraryViewHost::openBookmarkManager(const std::optional<std::string>& selectingFolderID) {
    session_.openBookmarkManager(selectingFolderID);
}

std::optional<BookmarkEntry> SessionLibraryViewHost::addBookmark(const std::string& url, const std::string& title,
                                                                 const std::optional<std::string>& folderID,
                                                                 std::optional<bool> isPinnedToStartPage) {
    // The last three arguments have no counterpart in the view interface, so they are passed as
    // absent.
    return session_.addBookmark(url, title, folderID, isPinnedToStartPage, std::nullopt, std::nullopt, std::nullopt);
}

void SessionLibraryViewHost::removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) {
    session_.removeBookmarkFolder(id, deleteContainedBookmarks);
}

// Returned by value: altering the result does not alter the session's tab.
std::optional<BrowserTab> SessionLibraryViewHost::activeTab() const { return session_.activeTab(); }
void SessionLibraryViewHost::openInActiveTab(const std::string& url) { session_.navigate(url); }
// Both flags are fixed here, so a view cannot vary how its new tab is created.
void SessionLibraryViewHost::openInNewTab(const std::string& url) { session_.createTab(url, false, true); }
void SessionLibraryViewHost::openAllBookmarks(const std::optional<std::string>& folderID) {
    session_.openAllBookmarks(folderID);
}
void SessionLibraryViewHost::importBookmarksFromPanel(std::function<void(int64_t)> completion) {
    // The callback is moved on and is empty or unspecified afterwards, so it must not be called
    // here.
    session_.importBookmarksFromPanel(std::move(completion));
}
void SessionLibraryViewHost::exportBookmarksToPanel(std::function<void(bool)> completion) {
    session_.exportBookmarksToPanel(std::move(completion));
}

}  // namespace ostrel
