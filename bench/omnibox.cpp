// One keystroke in the address field: the listed rows plus the inline completion, both ranked
// over the whole library, as the toolbar asks for them on every edit.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "core/library/LibraryRecords.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

using namespace ostrel;

namespace {

// Generates a library of visits and bookmarks and times the suggestion policy on it, one typed
// text per iteration. The data comes from index arithmetic, not random numbers, so runs see the
// same input. Two drivers share the keystroke function: one leaves the library alone or renames a
// bookmark inside the timed part, the other renames it and rebuilds the candidates off the clock.
// Comparing a hit with a miss at the same library size shows what the rebuild costs.
const char* kWords[] = {"git",   "news",  "docs",  "shop",  "mail", "video",  "maps", "wiki",
                        "forum", "cloud", "photo", "music", "bank", "travel", "code", "learn"};

std::string hostFor(size_t i) {
    return std::string(i % 3 == 0 ? "www." : "") + kWords[i % 16] + std::to_string(i % 97) + ".example.test";
}

// Newest first, as the session passes it: 500 visits over 97 x 16 hosts, a root page for every
// tenth, deeper pages for the rest.
std::vector<HistoryEntry> makeHistory(size_t count) {
    std::vector<HistoryEntry> history;
    history.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The multipliers 7 here and 5 in the title vary the words within one entry. Entry 11 is
        // on music11.example.test, its path ends in travel-notes and its title is "wiki page 11".
        std::string path = i % 10 == 0 ? "/" : "/articles/" + std::to_string(i) + "/" + kWords[(i * 7) % 16] + "-notes";
        history.push_back(HistoryEntry{"H-" + std::to_string(i),
                                       std::string(kWords[(i * 5) % 16]) + " page " + std::to_string(i),
                                       "https://" + hostFor(i) + path, 1.7e9 - static_cast<double>(i) * 60,
                                       static_cast<int64_t>(1 + i % 13)});
    }
    return history;
}

std::vector<BookmarkEntry> makeBookmarks(size_t count) {
    std::vector<BookmarkEntry> bookmarks;
    bookmarks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Spreads the bookmarks over the same host scheme as the history, so the two overlap:
        // bookmark 0 takes index 7, wiki7.example.test, which history entry 7 visits as well. The
        // favorite flag and the "fav" text below share the test i % 8, and since a multiple of 8
        // is also one of 4, those bookmarks have root pages.
        size_t h = i * 31 + 7;
        std::string path = i % 4 == 0 ? "/" : "/saved/" + std::to_string(i);
        bookmarks.push_back(BookmarkEntry::make("B-" + std::to_string(i),
                                                std::string("Saved ") + kWords[i % 16] + " " + std::to_string(i),
                                                std::nullopt, "https://" + hostFor(h) + path, std::nullopt,
                                                1.6e9 + static_cast<double>(i), std::nullopt, i % 8 == 0,
                                                i % 8 == 0 ? "fav" : "", "", "", static_cast<int64_t>(i)));
    }
    return bookmarks;
}

// The texts typed one letter at a time; each iteration is one keystroke.
const std::vector<std::string> kTyped = {"g", "gi", "git", "git1", "git12", "n", "ne", "new", "news", "d", "do", "doc"};

void keystroke(const std::string& text, const std::vector<HistoryEntry>& history,
               const std::vector<BookmarkEntry>& bookmarks) {
    // Both calls get the same text and vectors, as one edit would give them. The results are
    // handed to DoNotOptimize so that the compiler can't drop the work.
    auto rows = OmniboxSuggestionPolicy::suggestions(text, history, bookmarks, SearchEngine::bing, false,
                                                     OmniboxSuggestionPolicy::defaultMaxSuggestions);
    auto completion = OmniboxSuggestionPolicy::inlineCompletion(text, history, bookmarks);
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(completion);
}

void runKeystrokes(benchmark::State& state, size_t historyCount, size_t bookmarkCount, bool editBetweenKeys) {
    auto history = makeHistory(historyCount);
    auto bookmarks = makeBookmarks(bookmarkCount);
    // Needs at least one bookmark, as the renaming indexes this position; the callers pass 300 or
    // 20000, giving 150 or 10000.
    const size_t middle = bookmarks.size() / 2;
    // Fills the memo before timing starts, so the first iteration of a hit run is not a miss. The
    // text is not among the typed ones.
    keystroke("warm", history, bookmarks);
    size_t i = 0;
    for (auto _ : state) {
        if (editBetweenKeys) {
            // A bookmark in the middle renamed between keystrokes: the memo must miss.
            bookmarks[middle].title = i % 2 ? "Renamed once" : "Renamed twice";
        }
        keystroke(kTyped[i % kTyped.size()], history, bookmarks);
        ++i;
    }
    state.SetLabel(std::to_string(historyCount) + " history, " + std::to_string(bookmarkCount) + " bookmarks");
}

// The first keystroke after a library change, as the browser runs it: the change rebuilt the
// candidates in the background (not timed), so the keystroke on the main thread finds them ready.
void runKeystrokesAfterPrewarmedChange(benchmark::State& state, size_t historyCount, size_t bookmarkCount) {
    auto history = makeHistory(historyCount);
    auto bookmarks = makeBookmarks(bookmarkCount);
    const size_t middle = bookmarks.size() / 2;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The counter makes the title new in each iteration, so candidates from the previous one
        // can't match.
        bookmarks[middle].title = "Renamed " + std::to_string(i);
        std::thread prewarm([&] { OmniboxSuggestionPolicy::aggregateCandidates(history, bookmarks); });
        // Joining before the clock resumes keeps the rebuild out of the measurement, and it ends
        // the thread's use of the two vectors, which it captured by reference, before the next
        // rename.
        prewarm.join();
        state.ResumeTiming();
        keystroke(kTyped[i % kTyped.size()], history, bookmarks);
        ++i;
    }
    state.SetLabel(std::to_string(historyCount) + " history, " + std::to_string(bookmarkCount) + " bookmarks");
}

// No warm-up is needed in this pair, as the driver rebuilds the candidates ahead of every
// keystroke.
void BM_KeystrokeAfterChangeFullLibrary(benchmark::State& state) { runKeystrokesAfterPrewarmedChange(state, 500, 300); }
void BM_KeystrokeAfterChange20000Bookmarks(benchmark::State& state) {
    runKeystrokesAfterPrewarmedChange(state, 500, 20000);
}

void BM_KeystrokeFullLibraryMemoHit(benchmark::State& state) { runKeystrokes(state, 500, 300, false); }
void BM_KeystrokeFullLibraryMemoMiss(benchmark::State& state) { runKeystrokes(state, 500, 300, true); }
void BM_Keystroke20000BookmarksMemoHit(benchmark::State& state) { runKeystrokes(state, 500, 20000, false); }
void BM_Keystroke20000BookmarksMemoMiss(benchmark::State& state) { runKeystrokes(state, 500, 20000, true); }

}  // namespace

// The library picks the iteration count, so a run may stop partway through the twelve typed texts.
// The seven repetitions are reported as aggregates.
BENCHMARK(BM_KeystrokeFullLibraryMemoHit)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_KeystrokeFullLibraryMemoMiss)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Keystroke20000BookmarksMemoHit)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Keystroke20000BookmarksMemoMiss)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_KeystrokeAfterChangeFullLibrary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_KeystrokeAfterChange20000Bookmarks)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The stock main is enough here, as nothing in these benchmarks needs GTK or a main loop.
BENCHMARK_MAIN();
