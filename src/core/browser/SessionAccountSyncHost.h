/*
 * Adapts a browser session to the AccountSyncHost interface, so that code written against the
 * interface can work without the session's full definition.
 */
#pragma once
// The browser session as the account's sync cycle sees it.
#include "core/account/AccountSyncHost.h"

namespace ostrel {

// A forward declaration is enough for the reference kept below; the source file includes the full
// class to call it.
class BrowserSession;

class SessionAccountSyncHost : public AccountSyncHost {
public:
    explicit SessionAccountSyncHost(BrowserSession& session) : session_(session) {}

    std::vector<BookmarkFolder> syncBookmarkFolders() const override;
    std::vector<BookmarkEntry> syncBookmarks() const override;
    std::vector<BookmarkTombstone> syncTombstones() const override;
    void applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
                         std::vector<BookmarkTombstone> tombstones) override;
    void applyContentProtectionSettingsToAllTabs() override;
    void enforceMemoryBudget() override;

private:
    // Not owned: the session must outlive this object.
    BrowserSession& session_;
};

}  // namespace ostrel
