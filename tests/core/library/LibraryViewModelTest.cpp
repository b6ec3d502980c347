/*
 * Runs the library screen's logic as plain function calls: filtering, sorting, selection, batch
 * targets, banner counts and texts, history times and address checks. The bookmark tests each
 * build their own small fixture and compare ids, so order matters as much as membership. Rows flow
 * one way: stored bookmarks are filtered and searched, then sorted for display, and the rows shown
 * decide what select-all and a batch touch. The last test is different: it drives a stateful
 * banner with a hand-moved clock, so its steps depend on the time already spent.
 */
#include "core/library/LibraryViewModel.h"

#include <gtest/gtest.h>

#include <ctime>

#include "fakes/ManualScheduler.h"

using namespace ostrel;
namespace lv = ostrel::libraryview;

namespace {

// Both time arguments get createdAt, so the sort tests hold whichever of the two the sort reads.
BookmarkEntry bm(std::string id, std::string title, std::string url, std::optional<std::string> folder = std::nullopt,
                 bool pinned = true, double createdAt = 1000) {
    return BookmarkEntry::make(std::move(id), std::move(title), std::nullopt, std::move(url), std::move(folder),
                               createdAt, createdAt, pinned, "", "", "", 0);
}

BookmarkFolder folder(std::string id, std::string name) {
    return BookmarkFolder::make(std::move(id), std::move(name), "folder.fill", 1000, std::nullopt, 0, true);
}

std::vector<std::string> ids(const std::vector<BookmarkEntry>& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b.id);
    return out;
}

// The times 30, 10, 20, 40, 50 are in neither rising nor falling order, so newest-first and
// oldest-first both have to move rows. Changing one value means reworking the expected orders
// below.
struct Library {
    std::vector<BookmarkFolder> folders{folder("work", "Work Tools"), folder("news", "新闻")};
    std::vector<BookmarkEntry> bookmarks{
        bm("a", "Alpha", "https://alpha.example/", std::nullopt, true, 30),
        bm("b", "", "https://beta.example/", "work", true, 10),
        bm("c", "Gamma", "https://gamma.example/", "gone", false, 20),  // its folder was deleted
        bm("d", "delta", "https://delta.example/", std::nullopt, false, 40),
        bm("e", "Echo", "https://echo.example/", "news", false, 50),
    };
};

}  // namespace

TEST(LibraryViewModel, FiltersAndSearchFollowLibraryOrder) {
    Library l;
    struct Case {
        BookmarkSidebarFilter filter;
        std::string search;
        std::vector<std::string> expected;
    } cases[] = {
        {BookmarkSidebarFilter::all(), "", {"a", "b", "c", "d", "e"}},
        {BookmarkSidebarFilter::all(), " \n\t ", {"a", "b", "c", "d", "e"}},
        {BookmarkSidebarFilter::startPage(), "", {"a"}},  // not b (in a folder), not c (folder gone)
        {BookmarkSidebarFilter::ungrouped(), "", {"a", "c", "d"}},
        {BookmarkSidebarFilter::folder("work"), "", {"b"}},
        {BookmarkSidebarFilter::folder("gone"), "", {"c"}},         // a deleted folder keeps filtering by id
        {BookmarkSidebarFilter::all(), "ALPHA", {"a"}},             // both sides lower-cased
        {BookmarkSidebarFilter::all(), "tools", {"b"}},             // folder name
        {BookmarkSidebarFilter::all(), "未分组", {"a", "c", "d"}},  // no folder or a folder that is gone
        {BookmarkSidebarFilter::all(), "beta", {"b"}},              // empty stored title: found by address
        {BookmarkSidebarFilter::folder("news"), "新", {"e"}},
        {BookmarkSidebarFilter::ungrouped(), "echo", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(lv::filteredBookmarks(l.bookmarks, l.folders, c.filter, c.search)), c.expected) << c.search;

    // a and d have no folder, and c names "gone", which is not in the folder list, so three count
    // as ungrouped.
    EXPECT_EQ(lv::countFor(l.bookmarks, l.folders, BookmarkSidebarFilter::ungrouped()), 3u);
    EXPECT_EQ(lv::countFor(l.bookmarks, l.folders, BookmarkSidebarFilter::startPage()), 1u);
    // The title falls back to the ungrouped name, although this filter still lists c by its folder
    // id.
    EXPECT_EQ(lv::headerTitle(BookmarkSidebarFilter::folder("gone"), l.folders), "未分组");
    EXPECT_EQ(lv::headerTitle(BookmarkSidebarFilter::folder("news"), l.folders), "新闻");
}

// The title case mixes upper and lower case on purpose. Ignoring case gives Alpha, beta.example,
// delta, Echo, Gamma; a plain byte comparison would put Echo and Gamma ahead of beta.example.
TEST(LibraryViewModel, SortingNeverChangesTheStoredOrder) {
    Library l;
    const auto before = l.bookmarks;
    EXPECT_EQ(ids(lv::displayedBookmarks(l.bookmarks, l.folders, BookmarkSidebarFilter::all(), "",
                                         BookmarkSortOrder::newestFirst)),
              (std::vector<std::string>{"e", "d", "a", "c", "b"}));
    EXPECT_EQ(ids(lv::displayedBookmarks(l.bookmarks, l.folders, BookmarkSidebarFilter::all(), "",
                                         BookmarkSortOrder::oldestFirst)),
              (std::vector<std::string>{"b", "c", "a", "d", "e"}));
    // By display title, ignoring case: "beta.example" stands for the empty title.
    EXPECT_EQ(ids(lv::displayedBookmarks(l.bookmarks, l.folders, BookmarkSidebarFilter::all(), "",
                                         BookmarkSortOrder::titleAscending)),
              (std::vector<std::string>{"a", "b", "d", "e", "c"}));
    // Compared with the copy taken before the three sorts, so sorting the caller's list in place
    // would fail here.
    EXPECT_EQ(l.bookmarks, before);
}

TEST(LibraryViewModel, SelectAllAndBatchActOnTheRowsShownByIdentity) {
    Library l;
    const auto all = l.bookmarks;
    const std::vector<BookmarkEntry> shownTwo{all[0], all[3]};  // a search lists a and d

    // Three selected, two of them shown: not the whole list; select-all picks exactly the two shown.
    std::set<std::string> selected{"a", "b", "d"};
    EXPECT_FALSE(lv::isWholeListSelected({"b", "c"}, shownTwo));  // same count, other rows
    // b is selected but not shown. Such extras do not matter: the answer is true because both
    // shown rows, a and d, are in the set.
    EXPECT_TRUE(lv::isWholeListSelected(selected, shownTwo));
    // The selection is replaced, not extended: b and c are dropped because they are not shown,
    // leaving {a, d} rather than four ids.
    EXPECT_EQ(lv::toggledSelectAll({"b", "c"}, shownTwo), (std::set<std::string>{"a", "d"}));
    EXPECT_EQ(lv::toggledSelectAll({"a", "d"}, shownTwo), std::set<std::string>{});
    // An empty list counts as not wholly selected, even though no row is left out. With no rows,
    // the toggle below still discards the hidden x.
    EXPECT_FALSE(lv::isWholeListSelected({}, {}));
    EXPECT_TRUE(lv::toggledSelectAll({"x"}, {}).empty());

    // The batch acts on the selected rows shown, in the order shown (here newest first).
    const auto shownSorted =
        lv::displayedBookmarks(all, l.folders, BookmarkSidebarFilter::all(), "", BookmarkSortOrder::newestFirst);
    // The set itself iterates as a, b, e, so the result e, a, b proves that the order comes from
    // the rows (times 50, 30, 10). The id without a row is skipped.
    EXPECT_EQ(ids(lv::batchTargets({"a", "e", "b", "missing"}, shownSorted)),
              (std::vector<std::string>{"e", "a", "b"}));
    // Both selected rows are hidden by the search, so the batch touches nothing.
    EXPECT_EQ(ids(lv::batchTargets({"b", "c"}, shownTwo)), std::vector<std::string>{});

    // Twenty tabs is the last count that opens without asking; the limit itself is still allowed.
    EXPECT_FALSE(lv::opensTooManyTabsToAskNot(20));
    EXPECT_TRUE(lv::opensTooManyTabsToAskNot(21));
}

TEST(LibraryViewModel, BannerCountsWhatReallyChanged) {
    Library l;
    auto after = l.bookmarks;
    after.erase(after.begin());  // "a" went; "missing" never existed
    // An id counts when it was there before and is absent after. b is still present and "missing"
    // was in neither list, so three requested ids give 1.
    EXPECT_EQ(lv::removedCount({"a", "missing", "b"}, l.bookmarks, after), 1u);

    auto moved = l.bookmarks;
    moved[1].folderID = "news";  // b moved; e already was in news
    // e has the same folder in both lists, so being asked to move is not enough to be counted.
    EXPECT_EQ(lv::movedCount({"b", "e", "missing"}, l.bookmarks, moved), 1u);

    EXPECT_EQ(lv::movedBanner(2, std::optional<std::string>("新闻")), "已将 2 条书签移动到「新闻」");
    EXPECT_EQ(lv::movedBanner(1, std::nullopt), "已将 1 条书签移至「未分组」");
    EXPECT_EQ(lv::deletedBanner(5), "已批量删除 5 条书签");
}

TEST(LibraryViewModel, HistorySearchAndVisitTimes) {
    std::vector<HistoryEntry> history{{"1", "Swift Docs", "https://docs.example/", 0, 1},
                                      {"2", "", "https://Other.example/SWIFT", 0, 1},
                                      {"3", "Plain", "https://plain.example/", 0, 1}};
    // The query is trimmed and case is ignored. Entry 1 matches by title and entry 2, which has no
    // title, by its address.
    EXPECT_EQ(lv::filteredHistory(history, "  swift ").size(), 2u);
    EXPECT_EQ(lv::filteredHistory(history, " \n").size(), 3u);

    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 4;  // May
    tm.tm_mday = 10;
    tm.tm_hour = 15;
    // With -1, mktime works out daylight saving for that date itself; a fixed 0 could shift the
    // hour in zones that observe it.
    tm.tm_isdst = -1;
    const double now = static_cast<double>(std::mktime(&tm));
    auto at = [&](int year, int mon, int day, int hour, int min) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = mon - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = min;
        t.tm_isdst = -1;
        return static_cast<double>(std::mktime(&t));
    };
    EXPECT_EQ(lv::formattedTime(at(2026, 5, 10, 9, 5), now), "09:05");
    // This is only 15 hours and 1 minute before now, so the calendar day decides, not an age of 24
    // hours.
    EXPECT_EQ(lv::formattedTime(at(2026, 5, 9, 23, 59), now), "昨天");
    EXPECT_EQ(lv::formattedTime(at(2025, 3, 7, 12, 0), now), "03-07");
    EXPECT_EQ(lv::formattedTime(at(2026, 5, 11, 8, 0), now), "05-11");  // after today: a date
}

TEST(LibraryViewModel, OnlyRealAddressesCanBeBookmarked) {
    EXPECT_TRUE(lv::isBookmarkableAddress("example.com"));
    EXPECT_TRUE(lv::isBookmarkableAddress(" https://example.com "));
    EXPECT_FALSE(lv::isBookmarkableAddress("   "));
    // The application's own scheme is refused although the text has the form of an address.
    EXPECT_FALSE(lv::isBookmarkableAddress("ostrel://home"));
}

TEST(LibraryViewModel, StatusBannerStaysItsOwnTimeUnlessTheSameTextCameEarlier) {
    fakes::ManualScheduler clock;
    StatusBanner banner(clock);
    int changes = 0;
    banner.onChange = [&] { ++changes; };

    banner.show("one");
    clock.advance(Scheduler::Duration(1.0));
    banner.show("two");
    clock.advance(Scheduler::Duration(2.0));  // first check ran at 2.6: "two" stays
    EXPECT_EQ(banner.message(), std::optional<std::string>("two"));
    // The clock is now at 3.7. "two" was shown at 1.0, so its own check at 3.6 has removed it.
    clock.advance(Scheduler::Duration(0.7));
    EXPECT_FALSE(banner.message());

    banner.show("same");
    clock.advance(Scheduler::Duration(1.0));
    banner.show("same");
    // Checks compare texts, so the one started by the first "same" cannot tell the second from it
    // and clears the message early.
    clock.advance(Scheduler::Duration(1.7));  // 2.7 s after the first: gone, 1.7 s after the second
    EXPECT_FALSE(banner.message());
    banner.show("x");
    banner.close();
    EXPECT_FALSE(banner.message());
    // A lower bound, so the test does not fix whether showing an identical text again notifies.
    EXPECT_GE(changes, 6);
}
