/*
 * Passes the sync cycle's calls straight to the browser session and keeps no data of its own. The
 * getters return copies of the published lists, so changing a returned list leaves the session as
 * it was until the result comes back through applySyncResult.
 */
#include "core/browser/SessionAccountSyncHost.h"

#include "core/browser/BrowserSession.h"

namespace ostrel {

std::vector<BookmarkFolder> SessionAccountSyncHost::syncBookmarkFolders() const {
    return session_.bookmarkFolders.get();
}
std::vector<BookmarkEntry> SessionAccountSyncHost::syncBookmarks() const { return session_.bookmarks.get(); }
std::vector<BookmarkTombstone> SessionAccountSyncHost::syncTombstones() const { return session_.tombstones.get(); }

void SessionAccountSyncHost::applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
                                             std::vector<BookmarkTombstone> tombstones) {
    // The parameters are given up here and must not be read after this call.
    session_.applySyncResult(std::move(folders), std::move(bookmarks), std::move(tombstones));
}

void SessionAccountSyncHost::applyContentProtectionSettingsToAllTabs() {
    session_.applyContentProtectionSettingsToAllTabs(true);
}

void SessionAccountSyncHost::enforceMemoryBudget() { session_.enforceMemoryBudget(); }

}  // namespace ostrel
