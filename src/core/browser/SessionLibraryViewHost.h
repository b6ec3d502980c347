/*
 * Binds the LibraryViewHost interface to one browser session, so the views depend on the interface
 * alone. The object holds nothing but a reference, so several adapters over the same session would
 * show the same lists and panel flags.
 */
#pragma once
// The session's library and panels as the library views see them.
#include "core/browser/LibraryViewHost.h"

namespace ostrel {

// Declared only, which keeps the session's header out of files that include this one; the method
// bodies need the full class and therefore sit in the source file.
class BrowserSession;

class SessionLibraryViewHost final : public LibraryViewHost {
public:
    // Only binds the reference and calls nothing on the session.
    explicit SessionLibraryViewHost(BrowserSession& session) : session_(session) {}

    LibraryLists& lists() const override;
    const PublishedValue<bool>& isShowingLibraryManager() const override;
    const PublishedValue<int>& librarySelectedTab() const override;
    void setShowingLibraryManager(bool shown) override;
    void setLibrarySelectedTab(int tabIndex) override;
    const PublishedValue<bool>& isShowingBookmarkManager() const override;
    const PublishedValue<std::optional<std::string>>& bookmarkManagerSelectedFolderID() const override;
    void setShowingBookmarkManager(bool shown) override;
    void setBookmarkManagerSelectedFolderID(const std::optional<std::string>& folderID) override;
    void openBookmarkManager(const std::optional<std::string>& selectingFolderID) override;
    std::optional<BookmarkEntry> addBookmark(const std::string& url, const std::string& title,
                                             const std::optional<std::string>& folderID,
                                             std::optional<bool> isPinnedToStartPage) override;
    void removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks) override;
    std::optional<BrowserTab> activeTab() const override;
    void openInActiveTab(const std::string& url) override;
    void openInNewTab(const std::string& url) override;
    void openAllBookmarks(const std::optional<std::string>& folderID) override;
    void importBookmarksFromPanel(std::function<void(int64_t)> completion) override;
    void exportBookmarksToPanel(std::function<void(bool)> completion) override;

private:
    // Not owned, and it cannot be pointed at another session later. It must outlive this object
    // and the references its getters hand out.
    BrowserSession& session_;
};

}  // namespace ostrel
