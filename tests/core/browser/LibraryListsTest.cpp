// The library lists on their own: a store in a temporary folder, the manual clock, and a recorder
// in place of the start page.
#include "core/browser/LibraryLists.h"
#include "core/foundation/FileIO.h"
#include "core/library/LibraryStore.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ostrel;

namespace {
// Owns a folder, a store on it and the lists built on that store. Tests call open() before
// touching the lists, since the constructor leaves both pointers null.
struct ListsFixture {
    ListsFixture() {
        std::string tmpl = "/tmp/ostrel-lists-XXXXXX";
        dir = ::mkdtemp(tmpl.data());
        clock.setWallBase(1'800'000'000.0);
    }
    ~ListsFixture() {
        // The lists go before the store they were built on, and the folder goes last. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        lists.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Works as a restart on the same folder: the old lists are dropped and the old store is
    // flushed before the new one reads, so a second call shows what survived on disk. The
    // announced counts are kept across calls.
    void open() {
        lists.reset();
        if (store) store->flushSynchronously();
        store = std::make_unique<LibraryStore>(dir, true);
        lists = std::make_unique<LibraryLists>(*store, clock, [this](const auto& folders, const auto& bookmarks) {
            announced.push_back({folders.size(), bookmarks.size()});
        });
        lists->load();
    }
    // What a fresh store reads from the folder.
    LibraryStore reread() {
        // Without the flush, a second store on the folder could read the state before the latest
        // edit.
        store->flushSynchronously();
        return LibraryStore(dir, true);
    }

    std::filesystem::path dir;
    fakes::ManualScheduler clock;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryLists> lists;
    std::vector<std::pair<size_t, size_t>> announced;  // folders, bookmarks
};
}  // namespace

TEST(LibraryLists, EditsAreSavedAndAnnouncedWhileTombstoneBookkeepingIsNeither) {
    ListsFixture f;
    f.open();
    EXPECT_TRUE(f.announced.empty());  // loading tells nobody; the owner announces when it is ready

    auto added = f.lists->addBookmark("example.org", "Example", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->url, "https://example.org");
    auto folder = f.lists->createBookmarkFolder("  Work ", "folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, "Work");
    // The bookmark gives {0, 1}, then the folder gives {1, 1}: one announcement per edit, each
    // with the totals after it.
    EXPECT_EQ(f.announced, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}}));

    f.lists->recordFolderTombstone("elsewhere");
    EXPECT_EQ(f.announced.size(), 2u);
    // The reread flushes first, so an empty result means the tombstone was not even waiting to be
    // written.
    EXPECT_TRUE(f.reread().loadTombstones().empty());

    f.lists->removeBookmark(added->id);
    EXPECT_EQ(f.announced.back(), (std::pair<size_t, size_t>{1, 0}));
    auto saved = f.reread();
    EXPECT_TRUE(saved.loadBookmarks().empty());
    EXPECT_EQ(saved.loadBookmarkFolders().size(), 1u);
    EXPECT_EQ(saved.loadTombstones().size(), 2u);  // the folder's, written with the next edit, and the bookmark's
}

TEST(LibraryLists, LoadingDropsBlankPagesFromTheHistoryOnDisk) {
    ListsFixture f;
    f.open();
    f.lists->recordHistory("about:blank", "");
    EXPECT_TRUE(f.lists->history.get().empty());  // never recorded, yet an older file may hold one
    // Written straight to the store, because recordHistory would refuse the blank page. The
    // capitals and the fragment in About:Blank#top check that neither hides it from the filter.
    f.store->saveHistory(
        {HistoryEntry{"k", "Kept", "https://kept.example/", 100, 1}, HistoryEntry{"b", "", "About:Blank#top", 90, 1}});

    f.open();
    ASSERT_EQ(f.lists->history.get().size(), 1u);
    EXPECT_EQ(f.lists->history.get()[0].url, "https://kept.example/");
    // The drop has to reach the disk too, not just the list in memory.
    EXPECT_EQ(f.reread().loadHistory().size(), 1u);
}

TEST(LibraryLists, AnImportWhoseListsAreGoneBeforeItsResultArrivesIsDropped) {
    ListsFixture f;
    f.open();
    const auto source = (f.dir / "in.html").string();
    ASSERT_TRUE(fileio::writeFileAtomically(
        source, "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A HREF=\"https://one.example/\">One</A>\n</DL>\n"));
    bool completed = false;
    f.lists->importBookmarksInBackground(source, [&](int64_t) { completed = true; });
    // After this the file has been read but its result still waits on the clock, so the reset
    // below falls exactly between the reading and the delivery.
    f.lists->drainFileWork();
    f.lists.reset();
    f.clock.runPending();
    EXPECT_FALSE(completed);

    // The same file, with lists that stay: merged and told.
    f.open();
    int64_t added = -1;
    f.lists->importBookmarksInBackground(source, [&](int64_t n) { added = n; });
    f.lists->drainFileWork();
    f.clock.runPending();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(f.lists->libraryNotice.get(), "已导入 1 个书签");
    // An unreadable file changes only the notice. Its callback is not run, so added stays 1 and
    // does not become -2.
    f.lists->importBookmarksInBackground((f.dir / "missing.html").string(), [&](int64_t) { added = -2; });
    f.lists->drainFileWork();
    f.clock.runPending();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(f.lists->libraryNotice.get(), "无法读取该书签文件");
}
