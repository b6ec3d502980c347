// The library's whole-file cost: reading the four files at start, writing them after a change, and
// one sync merge of two full libraries.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/library/BookmarkHTMLTransfer.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryStore.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Builds synthetic libraries in memory and times the work done on them: loading the files, saving
// them, merging two overlapping libraries, and importing malformed bookmark markup. The load and
// save benchmarks each work in a temporary folder of their own, removed once the timed loop ends.
// The merge and the import touch no files here. Generated data depends only on the index and the
// side, so each run measures the same input.
constexpr size_t kHistory = 500;
constexpr size_t kBookmarks = 300;
constexpr size_t kFolders = 50;
constexpr size_t kTombstones = 300;

struct Library {
    std::vector<HistoryEntry> history;
    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;
    std::vector<BookmarkTombstone> tombstones;
};

// `side` shifts the times and every other title, so two libraries overlap like two synced machines.
Library makeLibrary(int side) {
    Library lib;
    const double base = 1.7e9 + side * 30.0;
    // Entries run from newest to oldest, a minute apart, so the last of the 500 is 29,940 seconds
    // older than the first. They share 120 hosts, and visit counts cycle from 1 to 9.
    for (size_t i = 0; i < kHistory; ++i)
        lib.history.push_back({"H-" + std::to_string(i), "访问的页面 " + std::to_string(i),
                               "https://site" + std::to_string(i % 120) + ".example.test/articles/" + std::to_string(i),
                               base - static_cast<double>(i) * 60, static_cast<int64_t>(1 + i % 9)});
    for (size_t i = 0; i < kFolders; ++i)
        lib.folders.push_back(BookmarkFolder::make("F-" + std::to_string(i), "文件夹 " + std::to_string(i),
                                                   "folder.fill", base - 1000 + static_cast<double>(i),
                                                   base + (i % 2 ? side : 0), static_cast<int64_t>(i), i % 3 != 0));
    for (size_t i = 0; i < kBookmarks; ++i) {
        std::optional<std::string> folder;
        // Every fourth bookmark stays outside any folder, 75 of the 300. The others take an id
        // that exists as long as the modulus is kFolders: bookmark 53 goes into F-3.
        if (i % 4 != 0) folder = "F-" + std::to_string(i % kFolders);
        std::string title = (i % 2 && side) ? "Edited title " + std::to_string(i) : "Bookmark " + std::to_string(i);
        lib.bookmarks.push_back(BookmarkEntry::make("B-" + std::to_string(i), title, std::nullopt,
                                                    "https://bookmark" + std::to_string(i) + ".example.test/", folder,
                                                    base - 5000 + static_cast<double>(i),
                                                    base + static_cast<double>(i % 2 ? side : 0), !folder, "", "", "",
                                                    static_cast<int64_t>(i)));
    }
    // Side 0 yields D-0 to D-299 and side 1 D-150 to D-449, so 150 ids are on both sides. The
    // shift of 150 is a multiple of 10, which keeps a shared id the same kind, folder or bookmark,
    // on both. No id or address here matches a live entry.
    for (size_t i = 0; i < kTombstones; ++i) {
        bool isFolder = i % 10 == 0;
        lib.tombstones.push_back({"D-" + std::to_string(i + side * 150),
                                  isFolder ? std::nullopt
                                           : std::optional<std::string>(
                                                 "https://deleted" + std::to_string(i + side * 150) + ".example.test"),
                                  isFolder, base - static_cast<double>(i) * 100});
    }
    return lib;
}

fs::path makeTempDir() {
    // mkdtemp writes the unique suffix into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ostrel-bench-library-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
}

void BM_LibraryLoad(benchmark::State& state) {
    const fs::path dir = makeTempDir();
    const Library lib = makeLibrary(0);
    {
        LibraryStore store(dir, true);
        store.saveBookmarkFolders(lib.folders);
        store.saveBookmarks(lib.bookmarks);
        store.saveTombstones(lib.tombstones);
        store.saveHistory(lib.history);
        // Waits for the saves before this store goes out of scope, so that the second store finds
        // complete files and reads them without anything the first one held in memory.
        store.flushSynchronously();
    }
    LibraryStore store(dir, true);
    for (auto _ : state) {
        auto initial = store.loadInitialBookmarksAndFolders();
        auto tombstones = store.loadTombstones();
        auto history = store.loadHistory();
        benchmark::DoNotOptimize(initial);
        benchmark::DoNotOptimize(tombstones);
        benchmark::DoNotOptimize(history);
        // A short read would look like a fast one, so a wrong count is reported as an error.
        if (initial.bookmarks.size() != kBookmarks || history.size() != kHistory)
            state.SkipWithError("library not read back");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond);

// The four saves the session makes after a change, waited for (encode, write, fsync, rename).
void BM_LibrarySave(benchmark::State& state) {
    const fs::path dir = makeTempDir();
    const Library lib = makeLibrary(0);
    LibraryStore store(dir, true);
    for (auto _ : state) {
        store.saveBookmarkFolders(lib.folders);
        store.saveBookmarks(lib.bookmarks);
        store.saveTombstones(lib.tombstones);
        store.saveHistory(lib.history);
        // Inside the loop, so that the measured time includes finishing the writes and not just
        // requesting them.
        store.flushSynchronously();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LibrarySave)->Unit(benchmark::kMillisecond);

void BM_LibraryMerge(benchmark::State& state) {
    const Library local = makeLibrary(0);
    const Library remote = makeLibrary(1);
    // Later than every time in both libraries, the newest being 1.7e9 + 31 on odd remote entries.
    const double now = 1.7e9 + 100;
    for (auto _ : state) {
        auto merged = LibraryPolicy::mergeSync(local.folders, local.bookmarks, local.tombstones, remote.folders,
                                               remote.bookmarks, remote.tombstones, now);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_LibraryMerge)->Unit(benchmark::kMillisecond);

}  // namespace

// Importing markup whose tags never close: the time should grow with the size, not its square.
static void BM_ImportUnclosedTags(benchmark::State& state) {
    // The text grows in six-byte pieces and may end slightly past the requested size: 4 MiB
    // becomes 4,194,306 bytes.
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += "<a x=\"";
    for (auto _ : state) {
        auto result = ostrel::BookmarkHTMLTransfer::importHTML(text, {}, {}, 1'700'000'000.0);
        benchmark::DoNotOptimize(result);
    }
    // Uses the real text length. With linear cost the bytes per second stay about level across the
    // sizes; with quadratic cost, going from 96 to 384 KiB would take about 16 times as long
    // instead of 4.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ImportUnclosedTags)->Arg(96 << 10)->Arg(384 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
