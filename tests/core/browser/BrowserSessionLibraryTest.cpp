/*
 * Runs a BrowserSession on a LibraryStore that writes real files and compares the session's lists
 * in memory with what the store reads back from disk. A typical test seeds folders, bookmarks and
 * tombstones, edits them through the session's public calls, then looks at the lists, the saved
 * files and the start page tiles. Time comes from a manual clock: posted work runs when a test
 * pumps it, and deletion dates can be compared exactly. The tiles live in the process-wide
 * FavoritesManager, so they show the last library a session passed to it. Writes are queued, so
 * the store must be drained before its files are read or another session is built on it.
 */
#include "BrowserSessionTestSupport.h"
#include "core/browser/SessionAccountSyncHost.h"

#include "core/foundation/FileIO.h"
#include "core/library/LibraryPolicy.h"
#include "core/startpage/FavoritesManager.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "platform/WebsiteDataStore.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {

// Seconds, the unit of the wall clock that tombstone dates are measured on.
constexpr double kDay = 86400.0;

// Holds the engine's completion until the test releases it, and keeps the asked-for types.
class RecordingDataStore : public WebsiteDataStore {
public:
    bool isPersistent() const override { return true; }
    // Answers inside the call with no records, so code that waits for the fetch never stalls here.
    // Only removeAllData holds its completion back.
    void fetchDataRecords(const std::vector<WebsiteDataType>&,
                          std::function<void(std::vector<WebsiteDataRecord>)> done) override {
        done({});
    }
    void removeData(const std::vector<WebsiteDataType>&, const std::vector<WebsiteDataRecord>&,
                    std::function<void()> done) override {
        done();
    }
    // The hook runs while the engine is being asked, before the completion is queued, so a test
    // can see what the session had already done by then.
    void removeAllData(const std::vector<WebsiteDataType>& types, std::function<void()> done) override {
        removals.push_back(types);
        if (onRemoveAll) onRemoveAll();
        pending.push_back(std::move(done));
    }
    // The list is moved out before the loop, so a completion that asks for another removal appends
    // to the emptied list instead of disturbing the iteration. That new request then waits for the
    // next finishAll.
    void finishAll() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& done : waiting) done();
    }
    // One entry for each removeAllData call, with the types in the order the session listed them;
    // the tests compare that order too.
    std::vector<std::vector<WebsiteDataType>> removals;
    std::vector<std::function<void()>> pending;
    std::function<void()> onRemoveAll;
};

// The harness's session rebuilt on a library that writes its files, with a website data store.
struct LibrarySession {
    // savedStorage: the sessionStorage copies the session's tabs keep, else the harness's own.
    explicit LibrarySession(WebSessionStorageStore* savedStorage = nullptr)
        : libraryDir(h.dir / "Library"),
          library(std::make_unique<LibraryStore>(libraryDir, true, FavoritesManager::defaultLibrarySeed())) {
        // The tab services made here run on the harness's clock, so one runPending drives both the
        // tabs and the session.
        if (savedStorage) tabs = std::make_unique<fakes::FakeTabServices>(h.clock(), nullptr, nullptr, savedStorage);
        rebuild();
    }
    // The harness is the first member and would be destroyed last, leaving its session with raw
    // pointers to a store that is already gone. So the session is ended by hand first, then the
    // queued writes are flushed, and only then is the store released.
    ~LibrarySession() {
        h.session.reset();
        library->flushSynchronously();
        library.reset();
    }
    // Acts as a restart: the session is new, while the store, its folder and the data store stay.
    // The old session is dropped before the new one is made, so two sessions never work on the
    // same store. Call library->drain() first if the new session has to read back recent edits.
    void rebuild() {
        h.session.reset();
        BrowserSessionEnvironment env;
        env.settings = &h.settings;
        env.libraryStore = library.get();
        env.webViewFactory = &h.factory;
        env.workspace = &h.workspace;
        env.scheduler = &h.clock();
        env.defaultDataStore = &dataStore;
        env.tabServices = tabs ? &tabs->services : &h.tabs.services;
        // The start page's tiles, which tile() reads.
        env.bookmarksSaved = [](const auto& folders, const auto& bookmarks) {
            FavoritesManager::shared().sync(folders, bookmarks);
        };
        h.session = std::make_unique<BrowserSession>(h.stateStore, h.monitor, h.extensions, false, env);
    }
    BrowserSession& s() { return h.s(); }
    double now() { return h.clock().wallNow(); }

    // What is on disk once the queued writes are done.
    std::vector<BookmarkEntry> savedBookmarks() {
        library->drain();
        return library->loadBookmarks();
    }
    std::vector<BookmarkFolder> savedFolders() {
        library->drain();
        return library->loadBookmarkFolders();
    }
    std::vector<BookmarkTombstone> savedTombstones() {
        library->drain();
        return library->loadTombstones();
    }
    std::vector<HistoryEntry> savedHistory() {
        library->drain();
        return library->loadHistory();
    }
    std::filesystem::path file(const char* name) { return libraryDir / name; }

    // Replaces the library (the way a sync result does) so each test starts from a known one.
    // Lets a bookmark file read in the background arrive, parsed again as often as the lists changed.
    void finishFileWork() {
        // One round finishes the background job and then delivers its result on the manual clock.
        // A result for lists that have changed meanwhile starts a second job, which needs a second
        // round; the third is spare. A test that changes the lists between rounds more often would
        // need more of them.
        for (int step = 0; step < 3; ++step) {
            s().drainLibraryFileWork();
            h.clock().runPending();
        }
    }
    // Goes through applySyncResult, which replaces all three lists and has no bookmark cap.
    // Leaving out the tombstones therefore empties that list, so a second seed in one test also
    // wipes the deletions recorded before it.
    void seed(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
              std::vector<BookmarkTombstone> tombstones = {}) {
        s().applySyncResult(std::move(folders), std::move(bookmarks), std::move(tombstones));
    }

    // Must stay the first member: libraryDir is built from h.dir, and the store from libraryDir,
    // in the order of declaration.
    SessionHarness h;
    std::filesystem::path libraryDir;
    std::unique_ptr<LibraryStore> library;
    // Null unless a test passes its own saved storage; rebuild() then falls back to the harness's
    // services.
    std::unique_ptr<fakes::FakeTabServices> tabs;
    RecordingDataStore dataStore;
};

// The same date is passed for both time fields, and it is fixed, so entries built with equal
// arguments compare equal. Pinning is on by default even with a folder id; tests about what a
// folder does to pinning pass false.
BookmarkEntry makeBookmark(std::string id, std::string url, std::optional<std::string> folderID = std::nullopt,
                           bool pinned = true, double createdAt = 1'700'000'000.0) {
    return BookmarkEntry::make(std::move(id), "Title " + url, std::nullopt, std::move(url), std::move(folderID),
                               createdAt, createdAt, pinned, "", "", "", 0);
}

// The order defaults to 0, so a test with two folders gives the second one 1 to fix their
// sequence.
BookmarkFolder makeFolder(std::string id, std::string name, int64_t order = 0) {
    return BookmarkFolder::make(std::move(id), std::move(name), "folder.fill", 1'700'000'000.0, std::nullopt, order,
                                true);
}

BookmarkTombstone bookmarkTombstone(std::string id, std::optional<std::string> url, double deletedAt) {
    return BookmarkTombstone{std::move(id), std::move(url), false, deletedAt};
}

// A folder has no address, so its tombstone can be matched by id alone; the flag keeps it apart
// from a bookmark's.
BookmarkTombstone folderTombstone(std::string id, double deletedAt) {
    return BookmarkTombstone{std::move(id), std::nullopt, true, deletedAt};
}

std::vector<BookmarkEntry> manyBookmarks(size_t count, const std::string& prefix = "b") {
    std::vector<BookmarkEntry> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(makeBookmark(prefix + std::to_string(i), "https://" + prefix + std::to_string(i) + ".example/"));
    return out;
}

// Searches the top level only: a bookmark inside a folder gives null and has to be found among the
// children of the folder's tile. The pointer leads into the manager's own list, so look the tile
// up again after each edit instead of keeping it.
const FavoriteItem* tile(const std::string& id) {
    for (const auto& item : FavoritesManager::shared().items.get())
        if (item.id == id) return &item;
    return nullptr;
}

// Keeps the list order, so a comparison with the result checks the sequence as well as the
// members.
std::vector<std::string> urlsOf(const std::vector<BookmarkEntry>& bookmarks) {
    std::vector<std::string> out;
    for (const auto& b : bookmarks) out.push_back(b.url);
    return out;
}

}  // namespace

// MARK: Bookmarks

TEST(BrowserSessionLibrary, BookmarkEditsSaveAllListsAndRebuildStartPageTiles) {
    LibrarySession l;
    l.seed({makeFolder("F", "Work")}, {});

    auto added = l.s().addBookmark("  example.com/a ", "Example", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
    // An ASSERT ends the test here, which keeps the lines below from reading an empty optional.
    ASSERT_TRUE(added);
    EXPECT_EQ(added->url, "https://example.com/a");
    EXPECT_EQ(added->title, "Example");
    EXPECT_TRUE(added->isPinnedToStartPage);
    EXPECT_EQ(l.savedBookmarks(), l.s().bookmarks.get());
    ASSERT_NE(tile(added->id), nullptr);
    EXPECT_EQ(tile(added->id)->url, "https://example.com/a");

    l.s().updateBookmark(added->id, " Renamed ", "example.com/b");
    EXPECT_EQ(l.s().bookmarkForID(added->id)->title, "Renamed");
    EXPECT_EQ(l.s().bookmarkForID(added->id)->url, "https://example.com/b");

    l.s().moveBookmark(added->id, std::string("F"));
    EXPECT_EQ(l.s().bookmarkForID(added->id)->folderID, std::optional<std::string>("F"));
    EXPECT_EQ(tile(added->id), nullptr);  // now a child of the folder's tile
    ASSERT_NE(tile("F"), nullptr);
    ASSERT_EQ(tile("F")->children.size(), 1u);
    EXPECT_EQ(tile("F")->children[0].url, "https://example.com/b");

    // The empty address means "keep the old one": the removal further down still records /b. No
    // pin state is given either, and being without a folder is enough to pin the bookmark again.
    l.s().updateBookmark(added->id, "", "", std::nullopt, std::nullopt);  // back to the top level
    EXPECT_TRUE(l.s().bookmarkForID(added->id)->isPinnedToStartPage);
    l.s().togglePinBookmarkToStartPage(added->id);
    EXPECT_FALSE(l.s().bookmarkForID(added->id)->isPinnedToStartPage);
    EXPECT_EQ(tile(added->id), nullptr);

    l.s().removeBookmark(added->id);
    EXPECT_TRUE(l.s().bookmarks.get().empty());
    // The edit away from /a left that address deleted (under an id of its own); then /b was deleted.
    const auto& stones = l.s().tombstones.get();
    // Moving, pinning and changing the title added nothing; only the changed address and the final
    // removal are recorded, in that order.
    ASSERT_EQ(stones.size(), 2u);
    EXPECT_EQ(stones[0].url, std::optional<std::string>("https://example.com/a"));
    EXPECT_NE(stones[0].id, added->id);
    // The manual clock has not moved since the removal, so the recorded date is equal to now() and
    // needs no tolerance.
    EXPECT_EQ(stones[1], bookmarkTombstone(added->id, "https://example.com/b", l.now()));
    EXPECT_EQ(l.savedTombstones(), stones);
    EXPECT_TRUE(l.savedBookmarks().empty());
    EXPECT_EQ(l.savedFolders(), l.s().bookmarkFolders.get());
}

TEST(BrowserSessionLibrary, TombstonesFollowDeletionsAndReAdds) {
    LibrarySession l;
    const double t0 = l.now();
    // Two bookmarks of one page (as a sync can leave them) and an old tombstone past its 60 days.
    l.seed({}, {makeBookmark("A", "https://Page.example/"), makeBookmark("B", "https://page.example")},
           {bookmarkTombstone("old", "https://old.example", t0 - 61 * kDay)});
    l.s().addBookmark("https://unrelated.example/", "Unrelated");  // clears none, records none
    // The expired tombstone is still there, because this add does not look at ages; that happens
    // when a deletion is recorded.
    EXPECT_EQ(l.s().tombstones.get().size(), 1u);

    l.s().removeBookmark("A");
    l.s().removeBookmark("B");
    // Recording dropped the stale one; the second deletion of the page replaced the first.
    EXPECT_EQ(l.s().tombstones.get(),
              (std::vector<BookmarkTombstone>{bookmarkTombstone("B", "https://page.example", t0)}));

    // If the old deletion stayed beside the new bookmark, a later sync would receive both for the
    // same page.
    l.s().addBookmark("HTTPS://PAGE.EXAMPLE/", "Again");
    EXPECT_TRUE(l.s().tombstones.get().empty());

    // An address that is not bookmarked still leaves a tombstone, named by its key.
    l.s().removeBookmarkByUrl("Nowhere.example/X");
    // With no bookmark to take an id from, the key serves as both id and address. The typed text
    // had no scheme and mixed case, and the key shows both put right, in the path as well.
    EXPECT_EQ(l.s().tombstones.get(),
              (std::vector<BookmarkTombstone>{
                  bookmarkTombstone("https://nowhere.example/x", "https://nowhere.example/x", t0)}));
    ASSERT_EQ(l.s().bookmarks.get().size(), 2u);
    // The unknown id is skipped and records nothing. The two real ones are "Unrelated" and
    // "Again", so the count goes from 1 to 3.
    l.s().removeBookmarks({"missing", l.s().bookmarks.get()[0].id, l.s().bookmarks.get()[1].id});
    EXPECT_EQ(l.s().tombstones.get().size(), 3u);
    EXPECT_TRUE(l.s().bookmarks.get().empty());
    EXPECT_EQ(l.savedTombstones(), l.s().tombstones.get());
}

// Covers an edit that collides with another bookmark. A takes over B's address, and since one key
// may have only one bookmark, B has to go while A keeps its id and its place.
TEST(BrowserSessionLibrary, EditingAnAddressLeavesOneBookmarkPerKeyAndTheOldAddressStaysDeleted) {
    LibrarySession l;
    BookmarkEntry a = makeBookmark("A", "https://old.example/");
    l.seed({}, {a, makeBookmark("B", "https://new.example/"), makeBookmark("C", "https://other.example/")});

    l.s().updateBookmark("A", "Renamed", "HTTPS://New.example", std::nullopt, true);
    ASSERT_EQ(l.s().bookmarks.get().size(), 2u);
    EXPECT_EQ(l.s().bookmarks.get()[0].id, "A");
    EXPECT_EQ(l.s().bookmarks.get()[0].url, "HTTPS://New.example");
    EXPECT_EQ(l.s().bookmarks.get()[1].id, "C");
    // The old address is deleted under an id of its own: the edited bookmark keeps living.
    ASSERT_EQ(l.s().tombstones.get().size(), 1u);
    const BookmarkTombstone stone = l.s().tombstones.get()[0];
    EXPECT_EQ(stone.url, std::optional<std::string>("https://old.example"));
    // With A's own id on it, this tombstone would tell other devices to delete the bookmark that
    // was only edited.
    EXPECT_NE(stone.id, "A");
    EXPECT_FALSE(stone.isFolder);
    EXPECT_EQ(l.savedTombstones(), l.s().tombstones.get());

    // A remote copy still carrying the old address does not come back, and the edit survives.
    auto merged = LibraryPolicy::mergeSync({}, l.s().bookmarks.get(), l.s().tombstones.get(), {}, {a}, {}, l.now());
    // The remote copy has A's id but the old address. It must neither replace the edited A nor
    // come in as a third entry, so the result is A and C again.
    ASSERT_EQ(merged.mergedBookmarks.size(), 2u);
    for (const auto& b : merged.mergedBookmarks)
        EXPECT_NE(LibraryPolicy::normalizeComparableURL(b.url), "https://old.example");

    // Editing only the title or the letter case of the address records nothing.
    l.s().updateBookmark("C", "C2", "https://OTHER.example", std::nullopt, true);
    // An empty address leaves the stored one as it is, so there is no old address to mark as
    // deleted.
    l.s().updateBookmark("C", "C3", "", std::nullopt, true);
    EXPECT_EQ(l.s().tombstones.get().size(), 1u);
    EXPECT_EQ(l.s().bookmarks.get().size(), 2u);
}

// Being pushed out by the cap is a local matter and not a deletion by the user. A tombstone here
// would carry the loss to every other device at the next sync, so the session shows a notice
// instead.
TEST(BrowserSessionLibrary, BookmarksTheCapPushesOutLeaveNoTombstoneAndTheUserIsTold) {
    LibrarySession l;
    // A sync merge has no cap: 500 come in.
    l.seed({}, manyBookmarks(500));
    // Taken by value, because the entry is about to leave the list.
    const auto last = l.s().bookmarks.get().back();
    EXPECT_FALSE(l.s().libraryNotice.get());

    auto added = l.s().addBookmark("https://new.example/", "New", std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
    ASSERT_TRUE(added);
    // The new bookmark goes to the front and the list is cut at the back: 500 + 1 = 501 entries
    // against a cap of 300 drop 201, the number in the notice below.
    ASSERT_EQ(l.s().bookmarks.get().size(), LibraryPolicy::maxBookmarkCount);
    EXPECT_EQ(l.s().bookmarks.get().front().id, added->id);
    EXPECT_FALSE(l.s().bookmarkForID(last.id));
    // Nothing for the next sync to delete on the other machines.
    EXPECT_TRUE(l.s().tombstones.get().empty());
    EXPECT_TRUE(l.savedTombstones().empty());
    EXPECT_EQ(l.s().libraryNotice.get(), "书签已达上限（300 个），有 201 个较早的书签未在本机保留");
    l.s().dismissLibraryNotice();
    EXPECT_FALSE(l.s().libraryNotice.get());

    // The address field's star pushes one out the same way.
    const auto next = l.s().bookmarks.get().back();
    l.s().createTab("https://starred.example/", false, true);
    l.s().toggleBookmarkForActiveTab();
    EXPECT_TRUE(l.s().isBookmarked("https://starred.example/"));
    EXPECT_FALSE(l.s().bookmarkForID(next.id));
    EXPECT_TRUE(l.s().tombstones.get().empty());
    // The notice counts what this one edit pushed out, 300 + 1 - 300 = 1, and does not add up the
    // 201 from before.
    EXPECT_EQ(l.s().libraryNotice.get(), "书签已达上限（300 个），有 1 个较早的书签未在本机保留");
}

TEST(BrowserSessionLibrary, ActiveTabBookmarking) {
    LibrarySession l;
    l.seed({makeFolder("F", "Work")}, {});
    // The start page is never bookmarked.
    l.s().toggleBookmarkForActiveTab();
    // Neither way of bookmarking accepts the start page, which is what the active tab shows in a
    // new session. The result is empty, so a caller must check it before using the bookmark.
    EXPECT_FALSE(l.s().ensureActiveTabBookmarked(std::nullopt));
    EXPECT_TRUE(l.s().bookmarks.get().empty());

    auto tab = l.s().createTab("https://site.example/page", false, true);
    // The title is set on the tab because the bookmark takes its title from there.
    l.s().updateTab(tab.id, [](BrowserTab& t) { t.title = "Site"; });
    auto inFolder = l.s().ensureActiveTabBookmarked(std::string("F"));
    ASSERT_TRUE(inFolder);
    EXPECT_EQ(inFolder->folderID, std::optional<std::string>("F"));
    // A bookmark made straight into a folder is not pinned, since the folder's own tile shows it.
    EXPECT_FALSE(inFolder->isPinnedToStartPage);
    EXPECT_EQ(inFolder->title, "Site");

    // Already bookmarked: the same bookmark back, nothing written.
    int writes = 0;
    // Connecting does not call the observer, so the counter moves only when the list is written.
    ScopedConnection c = l.s().bookmarks.observe([&](const auto&) { ++writes; });
    // Asking for no folder does not move an existing bookmark out of F; the requested folder
    // counts only when a bookmark is created.
    auto again = l.s().ensureActiveTabBookmarked(std::nullopt);
    EXPECT_EQ(again, inFolder);
    EXPECT_EQ(writes, 0);

    // The star removes by address and not by bookmark id, so the tombstone is named by the page's
    // key.
    l.s().toggleBookmarkForActiveTab();
    EXPECT_FALSE(l.s().isBookmarked("https://site.example/page"));
    EXPECT_EQ(l.s().tombstones.get(),
              (std::vector<BookmarkTombstone>{
                  bookmarkTombstone("https://site.example/page", "https://site.example/page", l.now())}));
    // Starring again makes a new bookmark with the defaults, at the top level and pinned, and does
    // not bring back the folder F. The page's tombstone goes with it.
    l.s().toggleBookmarkForActiveTab();
    auto back = l.s().bookmarkForURL("https://site.example/page/");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->folderID);
    EXPECT_TRUE(back->isPinnedToStartPage);
    EXPECT_TRUE(l.s().tombstones.get().empty());
}

TEST(BrowserSessionLibrary, LookupsTreatUnknownFoldersAsUngrouped) {
    LibrarySession l;
    // "lost" names a folder that does not exist, as can happen when a folder and its bookmarks
    // change on different devices. It has to stay reachable in the interface, which is why the
    // lookups below treat it in two ways.
    l.seed({makeFolder("F", "Work")}, {makeBookmark("in", "https://in.example", "F", false),
                                       makeBookmark("lost", "https://lost.example", "gone", false),
                                       makeBookmark("top", "https://top.example", std::nullopt, true),
                                       makeBookmark("topUnpinned", "https://unpinned.example", std::nullopt, false)});
    EXPECT_EQ(l.s().folderName(std::string("F")), "Work");
    EXPECT_EQ(l.s().folderName(std::string("gone")), "未分组");
    EXPECT_EQ(l.s().folderName(std::nullopt), "未分组");
    EXPECT_FALSE(l.s().folder(std::nullopt));
    // Includes "lost", because its folder cannot be found; a view built on this list shows every
    // bookmark that no folder would show.
    EXPECT_EQ(urlsOf(l.s().ungroupedBookmarks()),
              (std::vector<std::string>{"https://lost.example", "https://top.example", "https://unpinned.example"}));
    // Takes no folder literally: only bookmarks without a folder id match, so "lost" is not among
    // them. Don't swap this call with ungroupedBookmarks().
    EXPECT_EQ(urlsOf(l.s().bookmarksInFolder(std::nullopt)),
              (std::vector<std::string>{"https://top.example", "https://unpinned.example"}));
    EXPECT_EQ(urlsOf(l.s().startPagePinnedBookmarks()), (std::vector<std::string>{"https://top.example"}));
    // The lookup trims its input and compares keys, so case and the trailing slash do not matter.
    // Blank input has no key and finds nothing.
    EXPECT_EQ(l.s().bookmarkForURL(" HTTPS://IN.EXAMPLE/ ")->id, "in");
    EXPECT_FALSE(l.s().bookmarkForURL("   "));
}

// MARK: Folders

TEST(BrowserSessionLibrary, FolderCreationAndRenameClearTheirTombstones) {
    LibrarySession l;
    const double t0 = l.now();
    // G has a tombstone but no folder, which lets the test tell clearing one folder's tombstone
    // from clearing them all.
    l.seed({makeFolder("F", "Work")}, {}, {folderTombstone("F", t0 - kDay), folderTombstone("G", t0 - kDay)});

    EXPECT_FALSE(l.s().createBookmarkFolder("   ", "folder"));
    // The name is trimmed and compared without case, so "  WORK " is the existing "Work". The call
    // returns F instead of making a second folder, and treats this as a wish to keep F: its
    // tombstone goes, G's stays.
    auto namesake = l.s().createBookmarkFolder("  WORK ", "star");
    ASSERT_TRUE(namesake);
    EXPECT_EQ(namesake->id, "F");
    EXPECT_EQ(l.s().bookmarkFolders.get().size(), 1u);
    EXPECT_EQ(l.s().tombstones.get(), (std::vector<BookmarkTombstone>{folderTombstone("G", t0 - kDay)}));

    auto fresh = l.s().createBookmarkFolder(" Reading ", "book");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->name, "Reading");
    // F has order 0, so the new folder comes after it.
    EXPECT_EQ(fresh->sortOrder, 1);
    EXPECT_TRUE(fresh->isPinnedToStartPage);
    EXPECT_EQ(l.savedFolders(), l.s().bookmarkFolders.get());
    EXPECT_NE(tile(fresh->id), nullptr);

    l.s().renameBookmarkFolder("G", "  ");  // changes no folder, still clears the tombstone
    EXPECT_TRUE(l.s().tombstones.get().empty());

    // The offset counts places, and -1 is one place up: F, Reading becomes Reading, F.
    l.s().moveBookmarkFolder(fresh->id, -1);
    EXPECT_EQ(l.s().bookmarkFolders.get()[0].id, fresh->id);
    EXPECT_EQ(l.savedFolders(), l.s().bookmarkFolders.get());
}

TEST(BrowserSessionLibrary, RemovingAFolderKeepsOrDeletesItsBookmarks) {
    LibrarySession l;
    const double t0 = l.now();
    // Kept in a variable because the test seeds it twice, once for each way of removing a folder.
    auto library = std::vector<BookmarkEntry>{makeBookmark("a", "https://a.example", "F", false),
                                              makeBookmark("b", "https://b.example", "G", false),
                                              makeBookmark("c", "https://c.example", "F", false)};
    l.seed({makeFolder("F", "One"), makeFolder("G", "Two", 1)}, library);
    // G is selected so that removing F can be seen to leave the selection alone; it is cleared
    // only when the selected folder itself goes.
    l.s().setBookmarkManagerSelectedFolderID(std::string("G"));

    // With false the bookmarks survive: a and c lose their folder, move to the top level and
    // become pinned, although they were seeded unpinned. Without the pin they would vanish from
    // the start page along with the folder's tile. Only the folder leaves a tombstone.
    l.s().removeBookmarkFolder("F", false);
    EXPECT_EQ(l.s().bookmarkManagerSelectedFolderID.get(), std::optional<std::string>("G"));
    EXPECT_EQ(l.s().tombstones.get(), (std::vector<BookmarkTombstone>{folderTombstone("F", t0)}));
    for (const auto* id : {"a", "c"}) {
        auto b = l.s().bookmarkForID(id);
        EXPECT_FALSE(b->folderID) << id;
        EXPECT_TRUE(b->isPinnedToStartPage) << id;
        EXPECT_NE(tile(id), nullptr) << id;
    }

    // Brings back F and its bookmarks and clears the tombstone from the first half, so the second
    // removal is checked on its own.
    l.seed({makeFolder("F", "One"), makeFolder("G", "Two", 1)}, library);
    l.s().removeBookmarkFolder("F", true);
    // The folder's deletion is recorded first, then those of its bookmarks in list order. Each
    // bookmark needs its own tombstone, or a sync could bring it back without its folder.
    EXPECT_EQ(l.s().tombstones.get(),
              (std::vector<BookmarkTombstone>{folderTombstone("F", t0), bookmarkTombstone("a", "https://a.example", t0),
                                              bookmarkTombstone("c", "https://c.example", t0)}));
    EXPECT_EQ(urlsOf(l.s().bookmarks.get()), (std::vector<std::string>{"https://b.example"}));

    // The bookmark b stays, now at the top level, so this removal adds just one tombstone, for G.
    l.s().removeBookmarkFolder("G", false);
    EXPECT_FALSE(l.s().bookmarkManagerSelectedFolderID.get());
    EXPECT_TRUE(l.s().bookmarkFolders.get().empty());
    EXPECT_TRUE(l.savedFolders().empty());
    EXPECT_EQ(l.savedTombstones(), l.s().tombstones.get());
}

TEST(BrowserSessionLibrary, OpeningBookmarksAndTheManager) {
    LibrarySession l;
    l.seed({makeFolder("F", "One"), makeFolder("E", "Empty", 1)},
           {makeBookmark("a", "https://a.example/", "F"), makeBookmark("x", "", "F"),
            makeBookmark("b", "https://b.example/", "F")});
    const size_t before = l.s().tabs.get().size();
    l.s().openAllBookmarks(std::string("E"));
    EXPECT_EQ(l.s().tabs.get().size(), before);

    // The folder holds three bookmarks, but x has no address and is skipped, so two tabs open.
    // They are appended in list order and the last one becomes active.
    l.s().openAllBookmarks(std::string("F"));
    ASSERT_EQ(l.s().tabs.get().size(), before + 2);
    EXPECT_EQ(l.s().tabs.get()[before].url, "https://a.example/");
    EXPECT_EQ(l.s().activeTab()->url, "https://b.example/");

    l.s().setShowingLibraryManager(true);
    l.s().setShowingOmniboxBookmarkPopover(true);
    // Opening the manager closes the library popover and the address field's bookmark popover, so
    // both are opened first to make that visible.
    l.s().openBookmarkManager(std::string("F"));
    l.s().openBookmarkManager(std::nullopt);  // keeps the selection
    EXPECT_EQ(l.s().bookmarkManagerSelectedFolderID.get(), std::optional<std::string>("F"));
    EXPECT_TRUE(l.s().isShowingBookmarkManager.get());
    EXPECT_FALSE(l.s().isShowingLibraryManager.get());
    EXPECT_FALSE(l.s().isShowingOmniboxBookmarkPopover.get());
}

// MARK: History

TEST(BrowserSessionLibrary, HistoryIsSavedRemovedAndCleared) {
    LibrarySession l;
    // Even a visit the rule ignores rewrites the file.
    l.s().recordHistory("ostrel://home", "新标签页");
    EXPECT_TRUE(l.s().history.get().empty());
    l.library->drain();
    EXPECT_TRUE(fileio::exists(l.file(LibraryStore::kHistoryFileName)));

    // The clock is moved between the visits so that each has its own time and the order is not
    // decided by a tie.
    l.s().recordHistory("https://a.example/", "A");
    l.h.advance(1);
    l.s().recordHistory("https://b.example/", "B");
    l.h.advance(1);
    l.s().recordHistory("https://A.example", "A again");
    ASSERT_EQ(l.s().history.get().size(), 2u);
    EXPECT_EQ(l.s().history.get()[0].title, "A again");
    EXPECT_EQ(l.s().history.get()[0].visitCount, 2);
    EXPECT_EQ(l.savedHistory(), l.s().history.get());

    l.s().removeHistoryItem(l.s().history.get()[0].id);
    ASSERT_EQ(l.s().history.get().size(), 1u);
    EXPECT_EQ(l.savedHistory(), l.s().history.get());

    // Clearing deletes the file instead of writing an empty list, unlike removing a single entry,
    // which saves the rest.
    l.s().clearHistory();
    EXPECT_TRUE(l.s().history.get().empty());
    l.library->drain();
    EXPECT_FALSE(fileio::exists(l.file(LibraryStore::kHistoryFileName)));

    // Read back at the next start.
    l.s().recordHistory("https://c.example/", "C");
    // The write must be on disk before the new session is built, since that one gets its history
    // from the file.
    l.library->drain();
    l.rebuild();
    ASSERT_EQ(l.s().history.get().size(), 1u);
    EXPECT_EQ(l.s().history.get()[0].url, "https://c.example/");
}

TEST(BrowserSessionLibrary, OpeningAHistoryEntry) {
    LibrarySession l;
    HistoryEntry entry{"h", "Site", "https://site.example/", 0, 1};
    // There is an active tab, so the entry opens in it and the number of tabs stays at 1.
    l.s().openHistoryEntry(entry);
    ASSERT_EQ(l.s().tabs.get().size(), 1u);
    EXPECT_EQ(l.s().activeTab()->url, "https://site.example/");

    // Selecting an id that no tab has is the way to reach the branch for a missing active tab; the
    // existing tab stays in the list.
    BrowserSessionTestAccess::tabList(l.s()).select("closed-elsewhere");  // names no tab: there is no active tab
    l.s().openHistoryEntry(HistoryEntry{"h2", "Other", "https://other.example/", 0, 1});
    // With no active tab to reuse, a new one is opened. Its title is the address and not the
    // "Other" of the history entry.
    ASSERT_EQ(l.s().tabs.get().size(), 2u);
    EXPECT_EQ(l.s().activeTab()->url, "https://other.example/");
    EXPECT_EQ(l.s().activeTab()->title, "https://other.example/");
}

// MARK: Website data and the library popover

TEST(BrowserSessionLibrary, ClearingWebsiteDataAsksTheDefaultStoreForTheChosenTypes) {
    using T = WebsiteDataType;
    // The two flags choose groups of types. Cache stands for both caches, and cookies also bring
    // local and session storage. When both are set, the cache types come first.
    struct Case {
        bool cookies, cache;
        std::vector<T> types;
    };
    // One saved sessionStorage for the sessions below, each on a clock of its own.
    fakes::ManualScheduler storeClock;
    WebSessionStorageStore saved(storeClock, false);
    for (const Case& c :
         {Case{false, true, {T::diskCache, T::memoryCache}},
          Case{true, false, {T::cookies, T::localStorage, T::sessionStorage}},
          Case{true, true, {T::diskCache, T::memoryCache, T::cookies, T::localStorage, T::sessionStorage}}}) {
        // A new session and data store for each case, so the removals start from zero, while the
        // saved storage is shared. The first case leaves its origin behind, but updating the same
        // origin again keeps the count at 1.
        LibrarySession l(&saved);
        saved.update("https://a.example", {{"k", "v"}});
        // The saved sessionStorage is gone before the engine starts, so a restart cannot bring it
        // back; clearing only the cache keeps it.
        std::optional<size_t> savedOriginsAtRemoval;
        // The count is taken inside the engine call, because a check after clearWebsiteData
        // returns could not tell which of the two came first.
        l.dataStore.onRemoveAll = [&] { savedOriginsAtRemoval = saved.storageByOrigin().size(); };
        int done = 0;
        l.s().clearWebsiteData(c.cookies, c.cache, [&] { ++done; });
        ASSERT_EQ(l.dataStore.removals.size(), 1u);
        EXPECT_EQ(l.dataStore.removals[0], c.types);
        EXPECT_EQ(savedOriginsAtRemoval, c.cookies ? 0u : 1u);
        l.h.clock().runPending();
        EXPECT_EQ(done, 0);  // not before the engine is finished
        l.dataStore.finishAll();
        EXPECT_EQ(done, 0);  // and then on a later turn of the main loop
        l.h.clock().runPending();
        EXPECT_EQ(done, 1);
    }

    LibrarySession l(&saved);
    saved.update("https://a.example", {{"k", "v"}});
    int done = 0;
    // With nothing chosen there is nothing to wait for: the completion runs inside the call and
    // the engine is not asked at all. Callers must be ready for both timings.
    l.s().clearWebsiteData(false, false, [&] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(l.dataStore.removals.empty());
    EXPECT_EQ(saved.storageByOrigin().size(), 1u);
    l.s().clearWebsiteData(true, true);  // no completion is fine
    l.dataStore.finishAll();
    l.h.clock().runPending();
}

TEST(BrowserSessionLibrary, ClearingWebsiteDataWithoutAStoreStillCompletes) {
    SessionHarness h;
    auto& saved = h.tabs.sessionStorage;
    saved.update("https://a.example", {{"k", "v"}});
    int done = 0;
    // Even without a store the completion is posted and not called directly, so it arrives only
    // when the clock is pumped.
    h.s().clearWebsiteData(true, true, [&] { ++done; });
    EXPECT_EQ(done, 0);
    h.clock().runPending();
    EXPECT_EQ(done, 1);
    // A unit-test session has no default store, so the saved copies are not its to clear.
    EXPECT_EQ(saved.storageByOrigin().size(), 1u);
    saved.clearAll();
}

TEST(BrowserSessionLibrary, LibraryPopoverOpensAndToggles) {
    SessionHarness h;
    auto& s = h.s();
    // Opening with a tab number both shows the popover and selects that tab. The toggles below
    // depend on this state: the shown tab's number closes, another number switches.
    s.openLibrary(1);
    EXPECT_TRUE(s.isShowingLibraryManager.get());
    EXPECT_EQ(s.librarySelectedTab.get(), 1);

    s.toggleLibrary(0);  // another tab: switch, stay open
    EXPECT_TRUE(s.isShowingLibraryManager.get());
    EXPECT_EQ(s.librarySelectedTab.get(), 0);
    s.toggleLibrary(0);  // the shown tab: close
    EXPECT_FALSE(s.isShowingLibraryManager.get());
    EXPECT_EQ(s.librarySelectedTab.get(), 0);
    s.toggleLibrary(0);  // closed: open at that tab
    EXPECT_TRUE(s.isShowingLibraryManager.get());
    // No number means show or hide without touching the selection, so the tab picked earlier is
    // still selected when the popover returns.
    s.toggleLibrary(std::nullopt);
    EXPECT_FALSE(s.isShowingLibraryManager.get());
    s.toggleLibrary(std::nullopt);
    EXPECT_TRUE(s.isShowingLibraryManager.get());
    EXPECT_EQ(s.librarySelectedTab.get(), 0);
}

// MARK: Bookmark files

namespace {

// Builds a small bookmark file in which each address is also the title; an empty folder name puts
// the links at the top level. Text goes in unescaped, so pass only names and addresses without
// markup characters.
std::string bookmarkFile(const std::vector<std::string>& urls, const std::string& folder = "") {
    std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    if (!folder.empty()) text += "<DT><H3>" + folder + "</H3>\n<DL><p>\n";
    for (const auto& url : urls) text += "<DT><A HREF=\"" + url + "\">" + url + "</A>\n";
    if (!folder.empty()) text += "</DL><p>\n";
    return text + "</DL><p>\n";
}

}  // namespace

TEST(BrowserSessionLibrary, ImportMergesClearsTombstonesAndSaves) {
    LibrarySession l;
    l.seed({makeFolder("F", "Work")}, {makeBookmark("kept", "https://kept.example/")},
           {bookmarkTombstone("gone", "https://gone.example", l.now() - kDay), folderTombstone("F", l.now() - kDay),
            bookmarkTombstone("other", "https://other.example", l.now() - kDay)});

    auto count = l.s().importBookmarksHTML(
        bookmarkFile({"https://gone.example/", "https://kept.example/", "https://fresh.example/"}, "work"));
    // Of the three links, "gone" and "fresh" are new and "kept" is already there, which gives 2.
    EXPECT_EQ(count, 2);  // the known address is not counted
    EXPECT_TRUE(l.s().isBookmarked("https://gone.example"));
    EXPECT_TRUE(l.s().isBookmarked("https://fresh.example"));
    EXPECT_EQ(l.s().bookmarkFolders.get().size(), 1u);  // "work" is the existing folder
    // The known bookmark was at the top level and is now in F too: the import moves it to where
    // the file has it, though it is not counted as imported.
    EXPECT_EQ(l.s().bookmarksInFolder(std::string("F")).size(), 3u);
    // Importing brings back the page "gone" and the folder F, so their tombstones are removed;
    // "other" is not in the file and stays deleted.
    EXPECT_EQ(l.s().tombstones.get(),
              (std::vector<BookmarkTombstone>{bookmarkTombstone("other", "https://other.example", l.now() - kDay)}));
    EXPECT_EQ(l.savedBookmarks(), l.s().bookmarks.get());
    EXPECT_EQ(l.savedTombstones(), l.s().tombstones.get());
    ASSERT_NE(tile("F"), nullptr);
    EXPECT_EQ(tile("F")->children.size(), 3u);

    // A file without bookmarks imports nothing, yet the library is written again.
    fileio::removeFile(l.file(LibraryStore::kBookmarksFileName));
    // The saved file was removed just before, so finding it again proves that this import wrote
    // the library.
    EXPECT_EQ(l.s().importBookmarksHTML("<html><body>no bookmarks</body></html>"), 0);
    EXPECT_EQ(l.savedBookmarks(), l.s().bookmarks.get());
    EXPECT_TRUE(fileio::exists(l.file(LibraryStore::kBookmarksFileName)));
}

TEST(BrowserSessionLibrary, ImportAtTheCapCountsOnlyTheBookmarksReallyAdded) {
    LibrarySession l;
    // One place is left under the cap, so the import below has to choose among its links.
    l.seed({}, manyBookmarks(LibraryPolicy::maxBookmarkCount - 1));
    const auto before = l.s().bookmarks.get();

    auto count = l.s().importBookmarksHTML(bookmarkFile(
        {"https://b0.example/", "https://one.example/", "https://two.example/", "https://three.example/"}));
    // b0 is already known and takes no place. "one" fills the list, 299 + 1 = 300, and "two" and
    // "three" are left out. Unlike addBookmark, an import at the cap refuses new bookmarks instead
    // of pushing out old ones.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(l.s().bookmarks.get().size(), LibraryPolicy::maxBookmarkCount);
    for (const auto& b : before) EXPECT_TRUE(l.s().bookmarkForID(b.id)) << b.url;  // nothing pushed out
    EXPECT_TRUE(l.s().tombstones.get().empty());

    EXPECT_EQ(l.s().importBookmarksHTML(bookmarkFile({"https://four.example/"})), 0);
    EXPECT_FALSE(l.s().isBookmarked("https://four.example/"));
}

TEST(BrowserSessionLibrary, ExportThenImportRoundTripsThroughAFile) {
    LibrarySession l;
    // Empties the library, because the store starts with the default seed and its entries would be
    // exported too.
    l.seed({}, {});
    auto folder = l.s().createBookmarkFolder("阅读 & <笔记>", "book");
    ASSERT_TRUE(folder);
    l.s().addBookmark("https://news.example/a?x=1&y=2", "新闻 \"A\"", folder->id, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt);
    l.s().addBookmark("https://top.example/", "顶层");
    const auto path = (l.h.dir / "export" / "ostrel-bookmarks.html").string();

    // The test does not make the "export" folder, so success also means the export created it.
    ASSERT_TRUE(l.s().exportBookmarksToFile(path));
    auto written = fileio::readFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, l.s().exportBookmarksHTML());
    // Names are escaped in the file; otherwise "<笔记>" would be read as a tag when it is imported
    // and be lost.
    EXPECT_NE(written->find("阅读 &amp; &lt;笔记&gt;"), std::string::npos);

    // A fresh library takes it all back.
    l.seed({}, {});
    auto count = l.s().importBookmarksFromFile(path);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 2);
    ASSERT_EQ(l.s().bookmarkFolders.get().size(), 1u);
    EXPECT_EQ(l.s().bookmarkFolders.get()[0].name, "阅读 & <笔记>");
    // The folder was made anew by the import, so it is found through the list and not by the id it
    // had before.
    auto inFolder = l.s().bookmarksInFolder(l.s().bookmarkFolders.get()[0].id);
    ASSERT_EQ(inFolder.size(), 1u);
    EXPECT_EQ(inFolder[0].url, "https://news.example/a?x=1&y=2");
    EXPECT_EQ(inFolder[0].title, "新闻 \"A\"");
    auto top = l.s().bookmarkForURL("https://top.example/");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->title, "顶层");
    EXPECT_FALSE(top->folderID);

    // A file that cannot be read leaves the library alone.
    const auto library = l.s().bookmarks.get();
    // An empty result means the file could not be read, which a caller can tell apart from 0, a
    // readable file with nothing to import.
    EXPECT_FALSE(l.s().importBookmarksFromFile((l.h.dir / "missing.html").string()));
    EXPECT_EQ(l.s().bookmarks.get(), library);

    // A file in GB18030, as Chinese editions of other browsers write it, imports with its titles.
    const auto latin1 = (l.h.dir / "gb18030.html").string();
    // These bytes are not valid UTF-8: D6 opens a two-byte sequence, and D0 cannot continue it. So
    // the import has to notice the other encoding and convert the text.
    std::string gbTitle = "\xD6\xD0\xCE\xC4";  // "中文" in GB18030
    ASSERT_TRUE(fileio::writeFileAtomically(
        latin1, "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A HREF=\"https://gb.example/\">" + gbTitle +
                    "</A>\n</DL><p>\n"));
    // The fallback of -1 makes an unreadable file fail as something different from an import of 0.
    EXPECT_EQ(l.s().importBookmarksFromFile(latin1).value_or(-1), 1);
    ASSERT_TRUE(l.s().bookmarkForURL("https://gb.example/"));
    EXPECT_EQ(l.s().bookmarkForURL("https://gb.example/")->title, "中文");

    // A write that fails reports it.
    EXPECT_FALSE(l.s().exportBookmarksToFile(latin1 + "/inside.html"));
}

TEST(BrowserSessionLibrary, FilePanelsReportOnlyWhatTheUserChose) {
    LibrarySession l;
    l.seed({}, {});
    std::vector<BrowserSession::BookmarkFilePanelOptions> shown;
    std::optional<std::string> choice;
    // Stands in for both system panels and answers inside the call. It holds choice by reference,
    // so setting choice decides what the next panel returns; empty means the user cancelled.
    auto panel = [&](const BrowserSession::BookmarkFilePanelOptions& options,
                     BrowserSession::BookmarkFilePanelCompletion done) {
        shown.push_back(options);
        done(choice);
    };
    l.s().presentOpenPanel = panel;
    l.s().presentSavePanel = panel;
    std::vector<int64_t> imported;
    std::vector<bool> exported;
    auto onImport = [&](int64_t n) { imported.push_back(n); };
    auto onExport = [&](bool ok) { exported.push_back(ok); };

    // Cancelled: nothing happens, no callback.
    l.s().importBookmarksFromPanel(onImport);
    l.s().exportBookmarksToPanel(onExport);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "导入书签 (HTML)");
    EXPECT_EQ(shown[0].allowedFileTypes, (std::vector<std::string>{"html", "htm"}));
    EXPECT_EQ(shown[1].title, "导出书签 (HTML)");
    EXPECT_EQ(shown[1].proposedFileName, "ostrel-bookmarks.html");
    EXPECT_EQ(shown[1].allowedFileTypes, (std::vector<std::string>{"html"}));
    EXPECT_TRUE(shown[1].canCreateDirectories);
    EXPECT_TRUE(imported.empty());
    EXPECT_TRUE(exported.empty());
    EXPECT_TRUE(l.s().bookmarks.get().empty());

    const auto source = (l.h.dir / "in.html").string();
    ASSERT_TRUE(fileio::writeFileAtomically(source, bookmarkFile({"https://a.example/", "https://b.example/"})));
    choice = source;
    l.s().importBookmarksFromPanel(onImport);
    // Read and parsed in the background: the library changes only when the result is back.
    EXPECT_TRUE(imported.empty());
    l.finishFileWork();
    EXPECT_EQ(imported, (std::vector<int64_t>{2}));
    EXPECT_EQ(l.s().bookmarks.get().size(), 2u);
    EXPECT_EQ(l.s().libraryNotice.get(), "已导入 2 个书签");

    choice = (l.h.dir / "missing.html").string();  // unreadable: no count, but the user is told
    l.s().importBookmarksFromPanel(onImport);
    l.finishFileWork();
    // The callback was not called for the unreadable file, so the only entry is still the 2 from
    // the import before.
    EXPECT_EQ(imported.size(), 1u);
    EXPECT_EQ(l.s().libraryNotice.get(), "无法读取该书签文件");

    choice = (l.h.dir / "out.html").string();
    l.s().exportBookmarksToPanel(onExport);
    // in.html is an ordinary file, so nothing can be created beneath it and this export has to
    // fail.
    choice = source + "/not-a-folder.html";
    l.s().exportBookmarksToPanel(onExport);
    // Written in the background: the outcome comes back later.
    EXPECT_TRUE(exported.empty());
    l.finishFileWork();
    // Unlike the import, an export reports its failure through the callback. The outcomes come
    // back in the order the exports were started.
    EXPECT_EQ(exported, (std::vector<bool>{true, false}));
    // The library has not changed since the export, so the file must match a fresh export exactly.
    EXPECT_EQ(fileio::readFile(l.h.dir / "out.html"), l.s().exportBookmarksHTML());
}

TEST(BrowserSessionLibrary, APanelImportParsedWhileTheLibraryChangedKeepsTheChangeAndTellsWhatTheCapLeftOut) {
    LibrarySession l;
    // 297 bookmarks leave three places, enough for the whole file until the edit below takes one
    // of them.
    l.seed({}, manyBookmarks(LibraryPolicy::maxBookmarkCount - 3));
    const auto source = (l.h.dir / "in.html").string();
    ASSERT_TRUE(fileio::writeFileAtomically(source, bookmarkFile({"https://one.example/", "https://two.example/",
                                                                  "https://three.example/"})));
    l.s().presentOpenPanel = [&](const auto&, BrowserSession::BookmarkFilePanelCompletion done) { done(source); };
    std::vector<int64_t> imported;
    l.s().importBookmarksFromPanel([&](int64_t n) { imported.push_back(n); });
    // This finishes the background job only. Its result is waiting on the manual clock, which
    // opens the gap in which the edit can slip in.
    l.s().drainLibraryFileWork();  // read and parsed on the lists as they were
    // An edit before the result is merged: that result is for lists that are gone, so it is parsed again.
    l.s().addBookmark("https://meanwhile.example/", "Meanwhile");
    // The first round delivers the outdated result, which is dropped and parsed again; the second
    // delivers the new one. 297 + 1 = 298 leaves room for two, so the third link is reported as
    // left out. Merging the first result instead would have lost the edit.
    l.finishFileWork();
    EXPECT_EQ(imported, (std::vector<int64_t>{2}));
    EXPECT_TRUE(l.s().isBookmarked("https://meanwhile.example/"));
    EXPECT_EQ(l.s().bookmarks.get().size(), LibraryPolicy::maxBookmarkCount);
    EXPECT_EQ(l.s().libraryNotice.get(), "已导入 2 个书签；书签已达上限（300 个），另有 1 个未导入");
    EXPECT_EQ(l.savedBookmarks(), l.s().bookmarks.get());
}

TEST(BrowserSessionLibrary, TheAccountSyncHostReadsAndReplacesTheWholeLibrary) {
    LibrarySession l;
    l.seed({makeFolder("f", "F")}, {makeBookmark("a", "https://a.example/", std::string("f"))},
           {bookmarkTombstone("gone", std::string("https://gone.example"), l.now() - 5)});
    // The host is a thin view of the session: it must hand out the very lists the session holds,
    // tombstones included, or the merge would work on an incomplete library.
    SessionAccountSyncHost host(l.s());
    EXPECT_EQ(host.syncBookmarkFolders(), l.s().bookmarkFolders.get());
    EXPECT_EQ(host.syncBookmarks(), l.s().bookmarks.get());
    EXPECT_EQ(host.syncTombstones(), l.s().tombstones.get());

    // A merged library over the cap arrives whole, and nothing of it turns into a deletion.
    std::vector<BookmarkEntry> merged;
    for (int i = 0; i < 350; ++i)
        merged.push_back(makeBookmark("m" + std::to_string(i), "https://m" + std::to_string(i) + ".example/"));
    // The result replaces everything: bookmark a, folder f and the old tombstone go without being
    // recorded as deletions, because the merge has already settled them. Cutting the 350 at the
    // cap of 300 would lose 50 bookmarks that the account still has.
    host.applySyncResult({}, merged, {});
    EXPECT_EQ(l.s().bookmarks.get().size(), 350u);
    EXPECT_TRUE(l.s().tombstones.get().empty());
    EXPECT_TRUE(l.s().bookmarkFolders.get().empty());
    EXPECT_EQ(l.savedBookmarks().size(), 350u);
    EXPECT_TRUE(l.savedTombstones().empty());
}
