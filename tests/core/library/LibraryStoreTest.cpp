/*
 * Runs the library store against real files in temporary folders, one or more per test, and checks
 * both what it returns and what is left on disk. Saves are queued, so a test calls
 * flushSynchronously, or lets the store be destroyed, before it looks at the files. The round trip
 * comes first, followed by damaged or oversized files, which are moved to a ".corrupt" name
 * instead of being overwritten. The later tests cover when the default library is seeded, the
 * prefetched start, persistence switched off and clearing the history.
 */
#include "core/foundation/FileIO.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryStore.h"
#include "core/startpage/FavoritesManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

using namespace ostrel;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Declare it before any store that uses the folder. Locals are destroyed in reverse order, so the
// store then finishes its queued writes before the folder is removed.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ostrel-libstore-XXXXXX";
        path = fs::path(::mkdtemp(tmpl));
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports a failed removal through ec instead of throwing,
        // which would end the program from inside a destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Masks off the file type bits, so the result compares directly with an octal permission such as
// 0600.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper: the
// calling test carries on, already marked as failed. The mode 0644 is deliberately wider than the
// 0600 expected of files the store has written.
void writeText(const fs::path& p, const std::string& text) { ASSERT_TRUE(fileio::writeFileAtomically(p, text, 0644)); }

// An absent file reads as a fixed marker. Comparing two folders therefore also passes when a file
// is absent from both, and fails when one side alone has it.
std::string readText(const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); }

// Both times have fractions that a double holds exactly, so records can be compared with == after
// a trip through JSON. Even orders are pinned and odd ones are not, which gives both values of the
// flag.
BookmarkFolder folder(const std::string& id, const std::string& name, int64_t order) {
    return BookmarkFolder::make(id, name, "folder.fill", 1700000000.25, 1700000100.5, order, order % 2 == 0);
}

BookmarkEntry bookmark(const std::string& id, const std::string& url, std::optional<std::string> folderID = {}) {
    // Worked out before folderID is moved from below. Arguments may be evaluated in any order, so
    // testing it inside the call could see the moved-from value. A bookmark without a folder
    // counts as pinned.
    const bool pinned = !folderID;
    return BookmarkEntry::make(id, "Title " + id, std::nullopt, url, std::move(folderID), 1700000000.75, std::nullopt,
                               pinned, "", "", "", 3);
}

const char* const kAllFiles[] = {"bookmarks.json", "bookmark_folders.json", "bookmark_tombstones.json", "history.json"};

}  // namespace

TEST(LibraryStore, RoundTripsTheFourFilesAsPrivateCompactArrays) {
    TempDir tmp;
    // This subfolder does not exist yet; the constructor has to create it, with access for the
    // owner alone.
    const fs::path dir = tmp.path / "OstrelBrowserMac";
    std::vector<BookmarkFolder> folders = {folder("F1", "工作", 0), folder("F2", "Play", 1)};
    std::vector<BookmarkEntry> bookmarks = {bookmark("B1", "https://a.example/", "F1"),
                                            bookmark("B2", "https://b.example/")};
    // The line feed has to be written as an escape sequence, otherwise the search for a raw line
    // feed further down would find it.
    bookmarks[1].shortTitle = "Short\nline";
    // One tombstone with an address and one without, so both states of the optional field make the
    // round trip.
    std::vector<BookmarkTombstone> tombstones = {{"T1", "https://gone.example", false, 1700000200.5},
                                                 {"T2", std::nullopt, true, 1700000300}};
    std::vector<HistoryEntry> history = {{"H1", "Page", "https://h.example/x", 1700000400.125, 7}};
    {
        LibraryStore store(dir, true, FavoritesManager::defaultLibrarySeed());
        EXPECT_EQ(store.directoryURL(), dir);
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(modeOf(dir), 0700u);
        store.saveBookmarkFolders(folders);
        store.saveBookmarks(bookmarks);
        store.saveTombstones(tombstones);
        store.saveHistory(history);
        // The save calls may return before anything is written. This waits for the queue, and the
        // block then ends the first store, so the second one can get the data from disk alone.
        store.flushSynchronously();
    }
    for (const char* name : kAllFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modeOf(dir / name), 0600u);
        std::string text = readText(dir / name);
        EXPECT_EQ(text.front(), '[');
        EXPECT_EQ(text.find('\n'), std::string::npos);  // compact: the only line feed is inside a string, escaped
    }
    LibraryStore again(dir, true, FavoritesManager::defaultLibrarySeed());
    auto initial = again.loadInitialBookmarksAndFolders();
    EXPECT_EQ(initial.folders, folders);
    EXPECT_EQ(initial.bookmarks, bookmarks);
    EXPECT_EQ(again.loadTombstones(), tombstones);
    EXPECT_EQ(again.loadHistory(), history);
    // Reading wrote nothing back.
    again.flushSynchronously();
    // Compares parsed values and not text, so key order and spacing play no part. A load that
    // rewrote the file with altered records would show up here.
    EXPECT_EQ(json::parse(readText(dir / "bookmarks.json")), json(bookmarks));
}

TEST(LibraryStore, LaterSavesWinAndAWiderExistingFileBecomesPrivate) {
    TempDir tmp;
    // Starts from a file that others may read, to show that a save replaces the permissions as
    // well as the content.
    writeText(tmp.path / "history.json", "[]");
    ASSERT_EQ(modeOf(tmp.path / "history.json"), 0644u);
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 50; ++i) {
        // Inserting at the front puts the newest first: the last list runs from H49 down to H0.
        history.insert(history.begin(), HistoryEntry{"H" + std::to_string(i), "t",
                                                     "https://x.example/" + std::to_string(i), 1700000000.0 + i, 1});
        // Fifty saves of growing lists are requested without waiting. Just the last one holds all
        // 50 entries, so the comparison below fails if an earlier save lands after it or the last
        // one is dropped.
        store.saveHistory(history);
    }
    store.flushSynchronously();
    EXPECT_EQ(store.loadHistory(), history);
    EXPECT_EQ(modeOf(tmp.path / "history.json"), 0600u);
}

TEST(LibraryStore, WritesStillQueuedWhenTheStoreGoesAwayReachTheDisk) {
    TempDir tmp;
    std::vector<HistoryEntry> history = {{"H1", "Page", "https://h.example/", 1.5, 1}};
    {
        LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
        // Each save replaces the whole list with a single bookmark, so B19 alone must remain. Two
        // records would mean that saves are merged, and another id that the last one was lost.
        for (int i = 0; i < 20; ++i) store.saveBookmarks({bookmark("B" + std::to_string(i), "https://b.example/")});
        store.saveHistory(history);
    }  // no explicit flush
    // A new store on the same folder, opened after the first is gone, so the result depends on the
    // destructor having drained the queue.
    LibraryStore reader(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    EXPECT_EQ(reader.loadHistory(), history);
    ASSERT_EQ(reader.loadBookmarks().size(), 1u);
    EXPECT_EQ(reader.loadBookmarks()[0].id, "B19");
}

TEST(LibraryStore, UnreadableFileIsMovedAsideBeforeItIsWrittenAgain) {
    struct Case {
        const char* file;
        const char* content;
    };
    // Each case damages one file in its own way, such as a missing closing bracket or a valid
    // object where an array is expected. The other files are absent in that round.
    const Case cases[] = {
        {"bookmarks.json", "[{\"id\":\"B1\",\"title\":\"t\",\"url\":\"https://a\"}"},  // cut short
        {"bookmark_folders.json", "{\"id\":\"F1\",\"name\":\"n\"}"},                   // not an array
        {"bookmark_tombstones.json", "\xff\xfe garbage"},
        {"history.json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        writeText(tmp.path / c.file, c.content);
        LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
        // Every loader runs in every case. For the three absent files this also checks that a
        // missing file gives an empty list.
        EXPECT_TRUE(store.loadBookmarks().empty());
        EXPECT_TRUE(store.loadBookmarkFolders().empty());
        EXPECT_TRUE(store.loadTombstones().empty());
        EXPECT_TRUE(store.loadHistory().empty());
        // The load itself has moved the file: no save has been asked for at this point.
        EXPECT_FALSE(fileio::exists(tmp.path / c.file));
        // The copy must hold the original bytes exactly, so that whatever was in the file can
        // still be recovered by hand.
        EXPECT_EQ(readText(tmp.path / (std::string(c.file) + ".corrupt")), c.content);
        // A later save writes a fresh file and leaves the set-aside copy alone.
        store.saveBookmarks({bookmark("B9", "https://new.example/")});
        store.saveBookmarkFolders({folder("F9", "New", 0)});
        // An empty list still has to be written as an array. For the tombstone and history cases
        // the check below relies on that.
        store.saveTombstones({});
        store.saveHistory({});
        store.flushSynchronously();
        EXPECT_TRUE(json::parse(readText(tmp.path / c.file)).is_array());
        EXPECT_EQ(readText(tmp.path / (std::string(c.file) + ".corrupt")), c.content);
    }
}

TEST(LibraryStore, AFileFarLargerThanTheCapsAllowIsKeptAsideUnreadAndLeftoversGo) {
    TempDir tmp;
    // Valid, yet larger than any history the caps let through.
    writeText(tmp.path / "history.json", "[" + std::string(LibraryStore::kMaxFileBytes, ' ') + "]");
    // Named like a temporary file left by an interrupted write of the history. The next file has
    // the same suffix but belongs to something else, so the clean-up must go by the library's own
    // file names and not by the suffix.
    writeText(tmp.path / "history.json.tmp-0123456789ab", "[half");
    writeText(tmp.path / "settings.json.tmp-0123456789ab", "not the library's");
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    // Checked before any load or save, which ties the clean-up to the constructor.
    EXPECT_FALSE(fileio::exists(tmp.path / "history.json.tmp-0123456789ab"));
    EXPECT_TRUE(fileio::exists(tmp.path / "settings.json.tmp-0123456789ab"));
    EXPECT_TRUE(store.loadHistory().empty());
    store.saveHistory({{"H1", "t", "https://h.example/", 1, 1}});
    store.flushSynchronously();
    // The padding is kMaxFileBytes spaces and the two brackets add 2. Spaces are legal between
    // JSON brackets, so size is the reason for setting the file aside, not its syntax.
    EXPECT_EQ(fs::file_size(tmp.path / "history.json.corrupt"), LibraryStore::kMaxFileBytes + 2);
    // Setting the large file aside does not block the history: the new one is written and read
    // under the usual name.
    EXPECT_EQ(store.loadHistory().size(), 1u);
}

TEST(LibraryStore, UnreadableFileThatCannotBeMovedAsideIsNeverOverwritten) {
    TempDir tmp;
    writeText(tmp.path / "bookmarks.json", "not json");
    // Non-empty folders under every kept-aside name make the move aside fail.
    ASSERT_TRUE(fileio::ensureDirectory(tmp.path / "bookmarks.json.corrupt" / "occupied"));
    // Starts at 2 because the first kept-aside copy carries no number. With the plain name and all
    // numbers up to kMaxAsideCopies taken, no free name is left.
    for (int i = 2; i <= fileio::kMaxAsideCopies; ++i)
        ASSERT_TRUE(fileio::ensureDirectory(tmp.path / ("bookmarks.json.corrupt-" + std::to_string(i)) / "occupied"));
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    EXPECT_TRUE(store.loadBookmarks().empty());
    // The load came back empty, yet the user's data is still in the file. If this save went
    // through, the only copy would be lost.
    store.saveBookmarks({bookmark("B1", "https://a.example/")});
    store.saveHistory({{"H1", "t", "https://h.example/", 1, 1}});
    store.flushSynchronously();
    EXPECT_EQ(readText(tmp.path / "bookmarks.json"), "not json");
    EXPECT_EQ(store.loadHistory().size(), 1u);  // other files are written as usual
}

TEST(LibraryStore, RecordThatDoesNotDecodeIsSkippedNotTheWholeFile) {
    TempDir tmp;
    const fs::path fixture = fs::path(OSTREL_TEST_FIXTURES) / "library" / "history-one-bad-record.json";
    // Works on a copy, as the store may move or rewrite the file and the fixture must stay the
    // same for the next run.
    fs::copy_file(fixture, tmp.path / "history.json");
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    auto history = store.loadHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], (HistoryEntry{"H1", "Kept", "https://kept.example/", 1700000000.5, 3}));
    // The record between H1 and H3 is the one left out; the others keep their order.
    EXPECT_EQ(history[1].id, "H3");
    // The skipped record survives the next rewrite in a copy kept aside.
    store.saveHistory(history);
    store.flushSynchronously();
    EXPECT_EQ(decodeList<HistoryEntry>(json::parse(readText(tmp.path / "history.json"))).items.size(), 2u);
    // The whole original file is kept, not just the bad record.
    EXPECT_EQ(readText(tmp.path / "history.json.corrupt"), readText(fixture));

    // Written after the store was opened, so the load has to read the disk when it is called. B2
    // has a number as its title and B3 has 1 where a boolean belongs; both are skipped, as stored
    // records are not converted from a wrong type.
    writeText(tmp.path / "bookmarks.json",
              R"([{"id":"B1","title":"Good","url":"https://good.example/"},{"id":"B2","title":5,"url":"https://x"},)"
              R"({"id":"B3","title":"Flag","url":"https://flag.example/","isPinnedToStartPage":1}])");
    auto bookmarks = store.loadBookmarks();
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(bookmarks[0].id, "B1");
}

TEST(LibraryStore, FirstStartSeedsAndWritesTheDefaultLibrary) {
    TempDir tmp;
    // Two levels are missing here, so the constructor must create the parent folder as well.
    const fs::path dir = tmp.path / "fresh" / "OstrelBrowserMac";
    LibraryStore store(dir, true, FavoritesManager::defaultLibrarySeed());
    auto initial = store.loadInitialBookmarksAndFolders();
    // Made by a separate call. The comparison holds only if the default library comes out the same
    // each time.
    auto seed = FavoritesManager::seedDefaultLibrary();
    EXPECT_EQ(initial.folders, seed.folders);
    EXPECT_EQ(initial.bookmarks, seed.bookmarks);
    store.flushSynchronously();
    // These loaders read the files back, which shows that the seed was written and not merely
    // returned.
    EXPECT_EQ(store.loadBookmarkFolders(), seed.folders);
    EXPECT_EQ(store.loadBookmarks(), seed.bookmarks);
    EXPECT_EQ(modeOf(dir / "bookmarks.json"), 0600u);

    // Both files holding empty arrays is no library either.
    writeText(dir / "bookmarks.json", "[]");
    writeText(dir / "bookmark_folders.json", "[]");
    // A new store makes this a start of its own, with files present but no records in them.
    LibraryStore second(dir, true, FavoritesManager::defaultLibrarySeed());
    EXPECT_EQ(second.loadInitialBookmarksAndFolders().bookmarks, seed.bookmarks);
    second.flushSynchronously();
    EXPECT_EQ(second.loadBookmarks(), seed.bookmarks);
}

TEST(LibraryStore, BookmarksWithoutAFoldersFileGoInFrontOfTheDefaultsPinned) {
    TempDir tmp;
    auto seed = FavoritesManager::seedDefaultLibrary();
    auto own = bookmark("MINE", "https://mine.example/", "some-folder");
    // Not pinned on purpose, so that the store has to set the flag for the expectation below to
    // hold.
    own.isPinnedToStartPage = false;
    // Addresses are compared after trimming and lowering the case, so this one is recognised as a
    // default and dropped. That is why the result has one bookmark more than the seed and not two.
    auto duplicate = bookmark("DUP", "  HTTPS://WWW.GOOGLE.COM  ");  // a default address in another spelling
    writeText(tmp.path / "bookmarks.json", json(std::vector<BookmarkEntry>{own, duplicate}).dump());
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    auto initial = store.loadInitialBookmarksAndFolders();
    EXPECT_EQ(initial.folders, seed.folders);
    ASSERT_EQ(initial.bookmarks.size(), seed.bookmarks.size() + 1);
    auto expectedOwn = own;
    expectedOwn.isPinnedToStartPage = true;  // everything else, folderID included, as it was
    EXPECT_EQ(initial.bookmarks[0], expectedOwn);
    // The defaults follow in their own order and unchanged, shifted by the one bookmark in front.
    EXPECT_TRUE(std::equal(seed.bookmarks.begin(), seed.bookmarks.end(), initial.bookmarks.begin() + 1));
    store.flushSynchronously();
    EXPECT_EQ(store.loadBookmarks(), initial.bookmarks);
}

TEST(LibraryStore, ExistingOrUnreadableLibraryIsNeverSeededOver) {
    struct Case {
        const char* name;
        const char* folders;    // nullptr: no file
        const char* bookmarks;  // nullptr: no file
        size_t folderCount;
        size_t bookmarkCount;
    };
    // In each case something shows that a library exists or existed, even if nothing of it can be
    // read. Treating unreadable as absent would replace the user's data with the defaults. In the
    // first case the folder is kept and the bookmark list stays empty.
    const Case cases[] = {
        {"folders read, bookmarks unreadable", R"([{"id":"F1","name":"Mine"}])", "{broken", 1, 0},
        {"folders unreadable, no bookmarks file", "garbage", nullptr, 0, 0},
        {"folders unreadable, empty bookmarks", "garbage", "[]", 0, 0},
        {"no folders file, bookmarks unreadable", nullptr, "[{", 0, 0},
        {"only undecodable folder records", R"([{"name":"no id"}])", "[]", 0, 0},
        {"empty folders, one bookmark", "[]", R"([{"id":"B1","title":"t","url":"https://only.example/"}])", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        if (c.folders) writeText(tmp.path / "bookmark_folders.json", c.folders);
        if (c.bookmarks) writeText(tmp.path / "bookmarks.json", c.bookmarks);
        LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
        auto initial = store.loadInitialBookmarksAndFolders();
        EXPECT_EQ(initial.folders.size(), c.folderCount);
        EXPECT_EQ(initial.bookmarks.size(), c.bookmarkCount);
        store.flushSynchronously();
        // Nothing was written: each file is as it was, or set aside with its bytes.
        for (auto [name, content] :
             {std::pair{"bookmark_folders.json", c.folders}, std::pair{"bookmarks.json", c.bookmarks}}) {
            if (!content) {
                // Seeding would have created this file, so its absence proves that no defaults
                // were written.
                EXPECT_FALSE(fileio::exists(tmp.path / name)) << name;
            } else if (fileio::exists(tmp.path / name)) {
                EXPECT_EQ(readText(tmp.path / name), content) << name;
            } else {
                EXPECT_EQ(readText(tmp.path / (std::string(name) + ".corrupt")), content) << name;
            }
        }
    }
}

TEST(LibraryStore, APrefetchedStartReadsWhatADirectReadWouldAheadOfLaterWrites) {
    const std::vector<HistoryEntry> onDisk = {{"H1", "读过", "https://read.example/", 1700000000.5, 2}};
    const std::vector<HistoryEntry> later = {{"H2", "Later", "https://later.example/", 1700000900.5, 1}};
    const std::vector<BookmarkTombstone> gone = {{"D1", std::string("https://gone.example/"), false, 1700000001.0}};
    struct Case {
        const char* name;
        bool library;           // folders, bookmarks, tombstones and history on disk
        const char* bookmarks;  // bytes of bookmarks.json instead, when not null
    };
    const Case cases[] = {
        {"a library on disk", true, nullptr},
        {"a first start, seeded", false, nullptr},
        {"an unreadable bookmarks file", true, "{broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two folders with the same content, because a read can change the disk by seeding or by
        // setting a file aside. Sharing one would let the first run alter what the second sees.
        TempDir direct, prefetched;
        for (const fs::path& dir : {direct.path, prefetched.path}) {
            if (!c.library) continue;
            writeText(dir / "bookmark_folders.json", json(std::vector<BookmarkFolder>{folder("F1", "工作", 0)}).dump());
            writeText(dir / "bookmarks.json",
                      c.bookmarks
                          ? c.bookmarks
                          : json(std::vector<BookmarkEntry>{bookmark("B1", "https://a.example/", "F1")}).dump());
            writeText(dir / "bookmark_tombstones.json", json(gone).dump());
            writeText(dir / "history.json", json(onDisk).dump());
        }
        LibraryStore a(direct.path, true, FavoritesManager::defaultLibrarySeed());
        // The direct read serves as the reference for the prefetched one.
        auto expected = a.loadInitialLibrary();
        a.flushSynchronously();

        LibraryStore b(prefetched.path, true, FavoritesManager::defaultLibrarySeed());
        // Starts the read ahead of time; loadInitialLibrary below collects the result.
        b.prefetchInitialLibrary();
        b.saveHistory(later);  // asked for before the read is taken: it must not be what the read saw
        auto got = b.loadInitialLibrary();
        b.flushSynchronously();

        EXPECT_EQ(got.bookmarksAndFolders.folders, expected.bookmarksAndFolders.folders);
        EXPECT_EQ(got.bookmarksAndFolders.bookmarks, expected.bookmarksAndFolders.bookmarks);
        EXPECT_EQ(got.tombstones, expected.tombstones);
        EXPECT_EQ(got.history, expected.history);
        // Checked against the known list too, since two equal results could both be wrong.
        EXPECT_EQ(got.history, c.library ? onDisk : std::vector<HistoryEntry>{});
        // The seed, the file set aside: the same files as after a direct read, with the later write on top.
        for (const char* name : {"bookmarks.json", "bookmark_folders.json", "bookmarks.json.corrupt"}) {
            // The marker for absent files matters here: without a damaged file there must be no
            // ".corrupt" copy on either side.
            EXPECT_EQ(readText(prefetched.path / name), readText(direct.path / name)) << name;
        }
        // The save requested during the prefetch was held back, not lost.
        EXPECT_EQ(b.loadHistory(), later);
        // Taken once: a second start-up read reads the disk again.
        EXPECT_EQ(b.loadInitialLibrary().history, later);
    }
}

TEST(LibraryStore, PersistenceOffReturnsDefaultsAndTouchesNothing) {
    TempDir tmp;
    const fs::path dir = tmp.path / "never";
    LibraryStore store(dir, false, FavoritesManager::defaultLibrarySeed());
    EXPECT_FALSE(store.isPersistenceEnabled());
    auto initial = store.loadInitialBookmarksAndFolders();
    // The defaults are still returned, so the caller has a library to show although nothing is
    // stored.
    EXPECT_EQ(initial.bookmarks, FavoritesManager::seedDefaultLibrary().bookmarks);
    store.saveBookmarks(initial.bookmarks);
    store.saveBookmarkFolders(initial.folders);
    store.saveTombstones({{"T", std::nullopt, true, 1}});
    store.saveHistory({{"H", "t", "https://h/", 1, 1}});
    // Clearing is included because it too would touch the disk if it ignored the switch.
    store.clearHistory();
    store.flushSynchronously();
    // Not even the folder may be created, which covers the constructor as well as the saves.
    EXPECT_FALSE(fileio::exists(dir));

    // Files that exist are not read either.
    writeText(tmp.path / "history.json", R"([{"id":"H","title":"t","url":"https://h/","visitedAt":1,"visitCount":1}])");
    LibraryStore off(tmp.path, false);
    EXPECT_TRUE(off.loadHistory().empty());
    // The file was not moved aside either: switched off, the store leaves existing files where
    // they are.
    EXPECT_TRUE(fileio::exists(tmp.path / "history.json"));
}

TEST(LibraryStore, ClearHistoryDeletesTheFileAndIgnoresAMissingOne) {
    TempDir tmp;
    LibraryStore store(tmp.path, true, FavoritesManager::defaultLibrarySeed());
    store.clearHistory();  // nothing there yet
    store.saveHistory({{"H1", "t", "https://h.example/", 1, 1}});
    // Requested while the save may still be queued. Deletion has to keep its place in the order:
    // if it ran ahead of the save, the file would be back after the flush.
    store.clearHistory();
    store.flushSynchronously();
    EXPECT_FALSE(fileio::exists(tmp.path / "history.json"));
    EXPECT_TRUE(store.loadHistory().empty());
    // Clearing deletes the history for good. A kept-aside copy would leave on disk what the user
    // asked to remove.
    EXPECT_FALSE(fileio::exists(tmp.path / "history.json.corrupt"));
}
