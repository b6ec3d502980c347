#pragma once
// What the library views (the toolbar's library popover and the bookmark manager) read and call:
// the library lists, the flags of the two panels, and the few operations that reach past the
// library to pages, tabs and file panels. SessionLibraryViewHost gives the session's.
#include "core/browser/LibraryLists.h"
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"
#include "core/library/LibraryRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class LibraryViewHost {
public:
    virtual ~LibraryViewHost() = default;

    // Bookmarks, folders and history with their lookups and the edits that touch nothing else.
    virtual LibraryLists& lists() const = 0;

    // --- the panels ---
    // The popover: whether it is open and which of its tabs (0 bookmarks, 1 history) it shows.
    virtual const PublishedValue<bool>& isShowingLibraryManager() const = 0;
    virtual const PublishedValue<int>& librarySelectedTab() const = 0;
    virtual void setShowingLibraryManager(bool shown) = 0;
    virtual void setLibrarySelectedTab(int tabIndex) = 0;
    // The manager: whether it is open and the folder it is to open on (used once).
    virtual const PublishedValue<bool>& isShowingBookmarkManager() const = 0;
    virtual const PublishedValue<std::optional<std::string>>& bookmarkManagerSelectedFolderID() const = 0;
    virtual void setShowingBookmarkManager(bool shown) = 0;
    virtual void setBookmarkManagerSelectedFolderID(const std::optional<std::string>& folderID) = 0;
    // Closes the popover and opens the manager, on that folder when one is given.
    virtual void openBookmarkManager(const std::optional<std::string>& selectingFolderID) = 0;

    // --- edits with more to them than the lists ---
    // An added bookmark also has its site icon fetched.
    virtual std::optional<BookmarkEntry> addBookmark(const std::string& url, const std::string& title,
                                                     const std::optional<std::string>& folderID,
                                                     std::optional<bool> isPinnedToStartPage) = 0;
    // A removed folder is no longer the one the manager opens on.
    virtual void removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) = 0;

    // --- pages, tabs and file panels ---
    virtual std::optional<BrowserTab> activeTab() const = 0;
    virtual void openInActiveTab(const std::string& url) = 0;
    virtual void openInNewTab(const std::string& url) = 0;
    virtual void openAllBookmarks(const std::optional<std::string>& folderID) = 0;
    virtual void importBookmarksFromPanel(std::function<void(int64_t)> completion) = 0;
    virtual void exportBookmarksToPanel(std::function<void(bool)> completion) = 0;
};

}  // namespace ostrel
