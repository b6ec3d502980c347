#pragma once
// What the sync cycle needs of the browser session: its current library lists, a place to hand the
// merged lists back, and the two follow-ups of a settings change that touch open tabs. The session
// implements it; tests give a small fake.
#include "core/library/LibraryRecords.h"

#include <vector>

namespace ostrel {

class AccountSyncHost {
public:
    virtual ~AccountSyncHost() = default;

    virtual std::vector<BookmarkFolder> syncBookmarkFolders() const = 0;
    virtual std::vector<BookmarkEntry> syncBookmarks() const = 0;
    virtual std::vector<BookmarkTombstone> syncTombstones() const = 0;
    virtual void applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
                                 std::vector<BookmarkTombstone> tombstones) = 0;

    // After remote settings changed the ad-block or cosmetic-cleanup switches.
    virtual void applyContentProtectionSettingsToAllTabs() = 0;
    // After remote settings changed the live-page budget or tab hibernation.
    virtual void enforceMemoryBudget() = 0;
};

}  // namespace ostrel
