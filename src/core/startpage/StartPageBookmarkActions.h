#pragma once
// What the start page's popovers do with their fields, decided here and carried out through the
// session's bookmark operations (the views keep only what is typed).
#include <optional>
#include <string>

#include "core/startpage/FavoriteChild.h"

namespace ostrel {

// The session's library operations the start page uses; the window adapts the session to it.
class StartPageBookmarkOperations {
public:
    virtual ~StartPageBookmarkOperations() = default;
    virtual void addBookmark(const std::string& url, const std::string& title,
                             const std::optional<std::string>& folderID, bool isPinnedToStartPage) = 0;
    virtual void createBookmarkFolder(const std::string& name, const std::string& iconName) = 0;
    virtual void updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                                const std::optional<std::string>& folderID, bool isPinnedToStartPage) = 0;
    virtual void removeBookmark(const std::string& id) = 0;
    virtual void moveBookmark(const std::string& id, const std::optional<std::string>& folderID) = 0;
    virtual void renameBookmarkFolder(const std::string& id, const std::string& name) = 0;
    // The bookmark's title as stored; nullopt when it is gone.
    virtual std::optional<std::string> storedTitle(const std::string& bookmarkID) const = 0;
};

namespace startpageactions {

// The confirming buttons are enabled exactly when these hold.
bool canAddBookmark(const std::string& url);
bool canCreateFolder(const std::string& name);

// Each returns true when its popover (or row, or form) closes.
bool addBookmark(StartPageBookmarkOperations& ops, const std::string& title, const std::string& url,
                 const std::optional<std::string>& folderID);
bool createFolder(StartPageBookmarkOperations& ops, const std::string& name);
void saveRootBookmark(StartPageBookmarkOperations& ops, const std::string& id, const std::string& title,
                      const std::string& url, const std::optional<std::string>& folderID);
// A folder row's edit card: its name field starts with the shown name, which may differ from the
// stored one (a blank stored title shows the host); an unchanged field keeps the stored title.
void saveFolderChild(StartPageBookmarkOperations& ops, const FavoriteChild& child, const std::string& editTitle,
                     const std::string& editURL, const std::optional<std::string>& editFolderID);
bool renameFolder(StartPageBookmarkOperations& ops, const std::string& folderID, const std::string& newName);
bool addToFolder(StartPageBookmarkOperations& ops, const std::string& folderID, const std::string& title,
                 const std::string& url);

}  // namespace startpageactions
}  // namespace ostrel
