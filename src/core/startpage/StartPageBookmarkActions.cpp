/*
 * Turns the text typed into the start page's forms into bookmark operations, trimming addresses
 * and names first and refusing to add or create anything from a blank one. A bookmark without a
 * folder is pinned to the start page, while one in a folder is not.
 */
#include "core/startpage/StartPageBookmarkActions.h"

#include "core/foundation/TextTrim.h"

namespace ostrel::startpageactions {

namespace {
std::string trimmed(const std::string& s) { return std::string(text::trimWhitespaceAndNewlines(s)); }
}  // namespace

// Uses the same trimming as addBookmark, so an enabled button never leads to a refusal.
bool canAddBookmark(const std::string& url) { return !trimmed(url).empty(); }
bool canCreateFolder(const std::string& name) { return !trimmed(name).empty(); }

bool addBookmark(StartPageBookmarkOperations& ops, const std::string& title, const std::string& url,
                 const std::optional<std::string>& folderID) {
    const std::string address = trimmed(url);
    if (address.empty()) return false;
    ops.addBookmark(address, title, folderID, !folderID.has_value());
    return true;
}

bool createFolder(StartPageBookmarkOperations& ops, const std::string& name) {
    const std::string n = trimmed(name);
    if (n.empty()) return false;
    ops.createBookmarkFolder(n, "folder.fill");
    return true;
}

void saveRootBookmark(StartPageBookmarkOperations& ops, const std::string& id, const std::string& title,
                      const std::string& url, const std::optional<std::string>& folderID) {
    ops.updateBookmark(id, title, url, folderID, !folderID.has_value());
}

void saveFolderChild(StartPageBookmarkOperations& ops, const FavoriteChild& child, const std::string& editTitle,
                     const std::string& editURL, const std::optional<std::string>& editFolderID) {
    std::string title = editTitle;
    // An unchanged field may hold a display name, so the stored title is sent instead and the
    // display name is not saved over it. If the bookmark is gone, the field's text is used.
    if (editTitle == child.title)
        if (auto stored = ops.storedTitle(child.id)) title = *stored;
    ops.updateBookmark(child.id, title, editURL, editFolderID, !editFolderID.has_value());
}

bool renameFolder(StartPageBookmarkOperations& ops, const std::string& folderID, const std::string& newName) {
    const std::string n = trimmed(newName);
    // A blank name keeps the old one, yet the form still closes.
    if (!n.empty()) ops.renameBookmarkFolder(folderID, n);
    return true;
}

bool addToFolder(StartPageBookmarkOperations& ops, const std::string& folderID, const std::string& title,
                 const std::string& url) {
    const std::string address = trimmed(url);
    if (address.empty()) return false;
    // The target folder is always given here, so the bookmark is never pinned.
    ops.addBookmark(address, title, folderID, false);
    return true;
}

}  // namespace ostrel::startpageactions
