/*
 * Checks how LibraryPolicy records history and how it adds, edits, sorts, moves and removes
 * bookmarks and folders. The functions under test take the current list and hand back a result, so
 * a test keeps its input list and compares against it to prove that other entries stayed as they
 * were. The time is passed in where a change stamps an entry, which lets the expected timestamps
 * be exact. Entries come from the small builders at the top, and order is checked by comparing id
 * lists, because position in a list decides what the size caps drop.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/library/LibraryPolicy.h"

using namespace ostrel;

namespace {

// Passed in as the current time. It differs from the small creation times used in the fixtures,
// such as 100, so a stamped entry can be told from an untouched one.
constexpr double kNow = 1'700'000'000.0;

// Fills in a count of 1 and a fixed title, so a test spells out just the id, address and time that
// matter to it.
HistoryEntry visit(std::string id, std::string url, double at, int64_t count = 1, std::string title = "T") {
    return HistoryEntry{std::move(id), std::move(title), std::move(url), at, count};
}

// Without a folder the bookmark is pinned to the start page, and with one it is not. Tests below
// rely on this: moving a folder bookmark out must visibly flip the flag from false to true.
BookmarkEntry bookmark(std::string id, std::string url, std::optional<std::string> folder = std::nullopt,
                       double createdAt = 100, std::string title = "Title") {
    // The folder is moved and also compared in the same call. The order of the two does not
    // matter, because a moved-from optional still holds a value. The empty letter and colour are
    // filled in by make, and the missing update time becomes createdAt.
    return BookmarkEntry::make(std::move(id), std::move(title), std::nullopt, std::move(url), std::move(folder),
                               createdAt, std::nullopt, folder == std::nullopt, "", "", "", 0);
}

// Leaves the three icon values absent, so the policy has to derive them. An absent pinned value
// means the caller made no choice, which is different from passing false.
BookmarkAddResult add(const std::vector<BookmarkEntry>& list, std::string_view url, std::string_view title = "",
                      std::optional<std::string> folder = std::nullopt, std::optional<bool> pinned = std::nullopt,
                      double now = kNow) {
    return LibraryPolicy::addBookmark(list, url, title, folder, pinned, std::nullopt, std::nullopt, std::nullopt, now);
}

// Works for history entries, bookmarks and folders alike, since it needs just an id member. It
// keeps list order, so comparing the result checks both which entries are present and where they
// stand.
std::vector<std::string> ids(const auto& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

// regex_match has to cover the whole text, so extra characters at either end fail. Lower-case hex
// digits fail too.
bool isUUID(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
}

// MARK: History

TEST(LibraryHistory, RepeatVisitMergesByKey) {
    auto h = LibraryPolicy::recordHistory({}, "https://Example.com", "First", 10);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(isUUID(h[0].id));
    // Copied out because h is replaced by the next call, and the merged entry has to carry the
    // same id.
    const std::string firstID = h[0].id;

    // Host case and one trailing slash do not count for the comparison, so this is a second visit
    // to the same page: 1 + 1 gives a count of 2. The stored address still becomes the newly
    // visited spelling, not the comparison key.
    h = LibraryPolicy::recordHistory(h, "https://example.COM/", "", 20);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].id, firstID);
    EXPECT_EQ(h[0].visitCount, 2);
    EXPECT_EQ(h[0].url, "https://example.COM/");
    EXPECT_EQ(h[0].visitedAt, 20);
    EXPECT_EQ(h[0].title, "First");  // an empty title keeps the previous one

    auto untitled = LibraryPolicy::recordHistory({}, "https://a.example", "", 1);
    // With no earlier title to keep, the address itself becomes the title.
    EXPECT_EQ(untitled[0].title, "https://a.example");
    // Two spaces are not an empty title, so they replace "First" instead of keeping it.
    auto spaces = LibraryPolicy::recordHistory(h, "https://example.com", "  ", 30);
    EXPECT_EQ(spaces[0].title, "  ");  // not trimmed
}

TEST(LibraryHistory, IgnoredAddresses) {
    // Starts with one entry, so that an ignored address, which returns the same list, differs from
    // both an added entry and an emptied list.
    const std::vector<HistoryEntry> h = {visit("a", "https://a", 1)};
    for (const char* url : {"", "ostrel://home", "about:blank", " ABOUT:BLANK#x", "about:srcdoc"})
        EXPECT_EQ(LibraryPolicy::recordHistory(h, url, "t", kNow), h) << url;
    // The start-page test is exact: a trailing slash is recorded.
    EXPECT_EQ(LibraryPolicy::recordHistory(h, "ostrel://home/", "t", kNow).size(), 2u);
}

TEST(LibraryHistory, CapKeepsNewestAndDuplicatesCollapse) {
    // Built newest first: id0 has time 500 and id499 has time 1. That puts the oldest visit at the
    // back, where the cap cuts.
    std::vector<HistoryEntry> full;
    for (int i = 0; i < 500; ++i)
        full.push_back(visit("id" + std::to_string(i), "https://s" + std::to_string(i), 500 - i));

    // The new entry makes 501, one over the cap of 500, so one entry has to go from the back.
    auto added = LibraryPolicy::recordHistory(full, "https://new.example", "N", kNow);
    ASSERT_EQ(added.size(), 500u);
    EXPECT_EQ(added.front().url, "https://new.example");
    EXPECT_EQ(added[1].id, "id0");
    EXPECT_EQ(added.back().id, "id498");  // the oldest, id499, fell out

    // The page is already at index 250. Its old entry is taken out before the new one goes to the
    // front, so the size stays at 500 and the cap has nothing to cut.
    auto revisit = LibraryPolicy::recordHistory(full, "https://s250/", "R", kNow);
    ASSERT_EQ(revisit.size(), 500u);
    EXPECT_EQ(revisit.front().id, "id250");
    EXPECT_EQ(revisit.back().id, "id499");  // nothing else fell out

    // Duplicates of one key in a stored list merge into the new entry; the first found gives the id.
    std::vector<HistoryEntry> dup = {visit("x", "https://d", 3, 4), visit("y", "https://other", 2),
                                     visit("z", "HTTPS://D/", 1, 9)};
    auto merged = LibraryPolicy::recordHistory(dup, "https://d", "", kNow);
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"x", "y"}));
    // Only the first match counts: 4 + 1 = 5. The 9 visits of the duplicate z are dropped with it,
    // not added.
    EXPECT_EQ(merged[0].visitCount, 5);

    // Removal goes by id, not by address key, so x and z both stay although they share a key.
    EXPECT_EQ(ids(LibraryPolicy::removeHistoryItem(dup, "y")), (std::vector<std::string>{"x", "z"}));
}

// MARK: Bookmark adding

TEST(LibraryBookmarks, AddNewBookmark) {
    auto r = add({}, "  example.com/page ", "");
    ASSERT_EQ(r.bookmarks.size(), 1u);
    const auto& b = r.bookmarks[0];
    EXPECT_TRUE(r.isNewBookmark);
    // The returned id lets the caller find the entry without searching the list again.
    EXPECT_EQ(r.bookmarkID, b.id);
    EXPECT_TRUE(isUUID(b.id));
    EXPECT_EQ(b.url, "https://example.com/page");
    EXPECT_EQ(b.title, "example.com");
    EXPECT_EQ(b.iconLetter, "E");
    EXPECT_EQ(b.colorHex, LibraryPolicy::colorHex("example.com"));
    EXPECT_EQ(b.createdAt, kNow);
    EXPECT_EQ(b.updatedAt, kNow);
    EXPECT_TRUE(b.isPinnedToStartPage);  // no folder, no flag: pinned
    EXPECT_EQ(b.sortOrder, 0);

    // With a folder and no pin flag, a new bookmark is left off the start page.
    EXPECT_FALSE(add({}, "https://x.example", "X", "folder").bookmarks[0].isPinnedToStartPage);
    EXPECT_EQ(add({}, "https://x.example", "  Named  ").bookmarks[0].title, "Named");

    // A blank address and the start page cannot be bookmarked. The list comes back as it was, and
    // the missing bookmarkID is how a caller sees that nothing was stored.
    for (const char* url : {"   ", "ostrel://home"}) {
        auto unchanged = add({bookmark("a", "https://a")}, url);
        EXPECT_EQ(ids(unchanged.bookmarks), std::vector<std::string>{"a"}) << url;
        EXPECT_FALSE(unchanged.bookmarkID) << url;
        EXPECT_FALSE(unchanged.isNewBookmark);
    }

    // Given icon values win; empty ones are filled from the title.
    auto styled = LibraryPolicy::addBookmark({}, "https://s.example", "Styled", std::nullopt, false, std::string("img"),
                                             std::string(""), std::string("#111111"), kNow);
    // The three icon values are treated one by one: the given name and colour are kept, while the
    // empty letter is still derived as "S" from the title.
    EXPECT_EQ(styled.bookmarks[0].iconName, "img");
    EXPECT_EQ(styled.bookmarks[0].iconLetter, "S");
    EXPECT_EQ(styled.bookmarks[0].colorHex, "#111111");
    EXPECT_FALSE(styled.bookmarks[0].isPinnedToStartPage);
}

TEST(LibraryBookmarks, AddRefreshesExistingBookmark) {
    // Each field gets a value that a freshly built bookmark would not have, so the checks below
    // can tell a kept field from one that was rebuilt.
    auto inA = bookmark("a", "https://page.example", std::string("A"), 50);
    inA.shortTitle = "Short";
    inA.iconName = "icon";
    inA.sortOrder = 4;
    const std::vector<BookmarkEntry> list = {bookmark("x", "https://x.example"), inA};

    // The page is bookmarked only in A but is added to B. The existing entry is matched by its
    // address key and moved, so no second copy appears. It also goes to the front of the list,
    // ahead of x.
    auto moved = add(list, "HTTPS://page.example/", "New", std::string("B"));
    EXPECT_FALSE(moved.isNewBookmark);
    ASSERT_EQ(ids(moved.bookmarks), (std::vector<std::string>{"a", "x"}));
    const auto& b = moved.bookmarks[0];
    EXPECT_EQ(b.folderID, "B");
    // The creation time survives a refresh and just the update time moves on. Caption, icon and
    // sort position are kept as well, while title, address and folder come from the new call.
    EXPECT_EQ(b.createdAt, 50);
    EXPECT_EQ(b.updatedAt, kNow);
    EXPECT_EQ(b.shortTitle, "Short");
    EXPECT_EQ(b.iconName, "icon");
    EXPECT_EQ(b.sortOrder, 4);
    EXPECT_EQ(b.title, "New");
    EXPECT_EQ(b.url, "HTTPS://page.example/");
    EXPECT_FALSE(b.isPinnedToStartPage);  // kept from the existing bookmark

    // Bookmarked in A and B: only the B one is refreshed.
    const std::vector<BookmarkEntry> both = {bookmark("a", "https://p.example", std::string("A")),
                                             bookmark("b", "https://p.example", std::string("B"))};
    // With copies in several folders, the one in the requested folder is preferred over the first
    // one found. Matching by address alone would have changed a and moved it to B.
    auto refreshed = add(both, "https://p.example", "P", std::string("B"));
    EXPECT_EQ(ids(refreshed.bookmarks), (std::vector<std::string>{"b", "a"}));
    // The copy in A moves back one place but is otherwise equal to what it was, including its
    // update time.
    EXPECT_EQ(refreshed.bookmarks[1], both[0]);
}

TEST(LibraryBookmarks, TheCapPushesOutTheLastBookmarksAndListsThem) {
    std::vector<BookmarkEntry> full;
    // Fills the list to exactly the cap of 300, so the next new bookmark has to push one out.
    for (int i = 0; i < 300; ++i) full.push_back(bookmark("b" + std::to_string(i), "https://s" + std::to_string(i)));

    auto r = add(full, "https://new.example", "N");
    ASSERT_EQ(r.bookmarks.size(), 300u);
    EXPECT_TRUE(r.isNewBookmark);
    EXPECT_EQ(r.bookmarks.front().url, "https://new.example");
    // 301 entries are cut to 300 from the back, so b299 goes and b298 becomes the last. The cut
    // follows list position, since these bookmarks have equal creation times.
    EXPECT_EQ(r.bookmarks.back().id, "b298");
    // Dropped entries are handed back to the caller, so the loss is visible and not silent.
    ASSERT_EQ(r.evicted.size(), 1u);
    EXPECT_EQ(r.evicted[0].id, "b299");

    // Refreshing a bookmark of a full list drops none.
    auto refresh = add(full, "https://s10", "again");
    EXPECT_EQ(refresh.bookmarks.size(), 300u);
    EXPECT_TRUE(refresh.evicted.empty());

    // A sync merge has no cap: one add after 500 came in keeps 300 and lists the other 201.
    std::vector<BookmarkEntry> synced;
    for (int i = 0; i < 500; ++i) synced.push_back(bookmark("s" + std::to_string(i), "https://m" + std::to_string(i)));
    auto afterSync = add(synced, "https://local.example");
    EXPECT_EQ(afterSync.bookmarks.size(), 300u);
    // 500 + 1 - 300 = 201. One call cuts down to the cap, however far over it the list was.
    EXPECT_EQ(afterSync.evicted.size(), 201u);
}

// Eviction is housekeeping on this machine: the next sync must not delete the bookmarks elsewhere.
TEST(LibraryBookmarks, EvictedBookmarksAreNoDeletionsForTheSync) {
    std::vector<BookmarkEntry> synced;
    for (int i = 0; i < 500; ++i) synced.push_back(bookmark("s" + std::to_string(i), "https://m" + std::to_string(i)));
    // The result holds the new bookmark and s0 to s298. The other 201 are missing from it, which
    // is what the merge below has to cope with.
    auto r = add(synced, "https://local.example", "L");
    // The other machine still holds all 500; after the merge it keeps them all and gains the new one.
    auto merged = LibraryPolicy::mergeSync({}, synced, {}, {}, r.bookmarks, {}, kNow + 1);
    // A bookmark missing from one list counts as deleted only if a tombstone says so. None is
    // passed here, so the merge takes the union: 500 + 1 = 501.
    EXPECT_EQ(merged.mergedBookmarks.size(), 501u);
    EXPECT_TRUE(merged.mergedTombstones.empty());
}

TEST(LibraryBookmarks, FourArgumentUpdate) {
    auto b = bookmark("a", "https://a.example");
    b.shortTitle = "S";
    const std::vector<BookmarkEntry> list = {b, bookmark("other", "https://o")};

    // A blank title and an empty address each mean "keep the stored one". The entry is stamped all
    // the same, so updatedAt moves even though no text changed.
    auto blank = LibraryPolicy::updateBookmark(list, "a", "   ", "", kNow);
    EXPECT_EQ(blank[0].title, "Title");
    EXPECT_EQ(blank[0].shortTitle, "S");
    EXPECT_EQ(blank[0].url, "https://a.example");
    EXPECT_EQ(blank[0].updatedAt, kNow);
    EXPECT_EQ(blank[1], list[1]);

    auto same = LibraryPolicy::updateBookmark(list, "a", " Title ", "b.example", kNow);
    EXPECT_FALSE(same[0].shortTitle);  // cleared even though the title did not change
    EXPECT_EQ(same[0].url, "https://b.example");

    // An unknown id returns an equal list and adds nothing.
    EXPECT_EQ(LibraryPolicy::updateBookmark(list, "missing", "X", "y", kNow), list);
}

TEST(LibraryBookmarks, SixArgumentUpdate) {
    auto inFolder = bookmark("a", "https://a.example", std::string("F"));
    inFolder.shortTitle = "S";
    const std::vector<BookmarkEntry> list = {inFolder};

    // In this overload the folder is always applied, so nullopt takes the bookmark out of its
    // folder and does not mean "leave it there". The second nullopt is the pin flag: with no
    // choice given, leaving a folder pins the bookmark, so that it shows up on the start page.
    auto ungrouped = LibraryPolicy::updateBookmark(list, "a", "Title", "", std::nullopt, std::nullopt, kNow);
    EXPECT_FALSE(ungrouped[0].folderID);
    EXPECT_TRUE(ungrouped[0].isPinnedToStartPage);
    EXPECT_EQ(ungrouped[0].shortTitle, "S");  // unchanged title keeps the caption
    EXPECT_EQ(ungrouped[0].updatedAt, kNow);

    // An explicit false wins over the pinning that leaving the folder would cause. The changed
    // title also drops the caption, which was made for the old one.
    auto unpinned = LibraryPolicy::updateBookmark(list, "a", "Renamed", "", std::nullopt, false, kNow);
    EXPECT_FALSE(unpinned[0].folderID);
    EXPECT_FALSE(unpinned[0].isPinnedToStartPage);
    EXPECT_FALSE(unpinned[0].shortTitle);
    EXPECT_EQ(unpinned[0].title, "Renamed");

    // Going from one folder to another is not leaving folders, so the flag stays false.
    auto other = LibraryPolicy::updateBookmark(list, "a", "", "", std::string("G"), std::nullopt, kNow);
    EXPECT_EQ(other[0].folderID, "G");
    EXPECT_FALSE(other[0].isPinnedToStartPage);
}

TEST(LibraryBookmarks, MovePinAndRemove) {
    const std::vector<BookmarkEntry> list = {bookmark("a", "https://a", std::string("F")), bookmark("b", "https://b"),
                                             bookmark("c", "https://C/", std::string("F"))};

    // Moving out of a folder pins the bookmark, just as the six-argument update does when given no
    // flag.
    auto out = LibraryPolicy::moveBookmark(list, "a", std::nullopt, kNow);
    EXPECT_FALSE(out[0].folderID);
    EXPECT_TRUE(out[0].isPinnedToStartPage);
    EXPECT_EQ(out[0].updatedAt, kNow);
    auto into = LibraryPolicy::moveBookmark(list, "b", std::string("G"), kNow);
    EXPECT_EQ(into[1].folderID, "G");
    EXPECT_TRUE(into[1].isPinnedToStartPage);  // moving into a folder keeps the flag

    // With no ids, not even the update times change, so full equality holds.
    EXPECT_EQ(LibraryPolicy::moveBookmarks(list, {}, std::nullopt, kNow), list);
    auto many = LibraryPolicy::moveBookmarks(list, {"a", "c"}, std::string("H"), kNow);
    EXPECT_EQ(many[0].folderID, "H");
    EXPECT_EQ(many[2].folderID, "H");
    // Bookmarks outside the id set are not stamped.
    EXPECT_EQ(many[1], list[1]);

    // The flag starts as true, because b was built without a folder.
    auto toggled = LibraryPolicy::togglePinToStartPage(list, "b", kNow);
    EXPECT_FALSE(toggled[1].isPinnedToStartPage);
    EXPECT_EQ(toggled[1].updatedAt, kNow);

    EXPECT_EQ(ids(LibraryPolicy::removeBookmark(list, "b")), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(LibraryPolicy::removeBookmarks(list, {"a", "b"})), std::vector<std::string>{"c"});
    EXPECT_EQ(LibraryPolicy::removeBookmarks(list, {}), list);
    EXPECT_EQ(ids(LibraryPolicy::removeBookmarkByUrl(list, " https://c ")), (std::vector<std::string>{"a", "b"}));
}

TEST(LibraryBookmarks, LookupAndFolderContents) {
    // The start page is placed in the list on purpose. It shows that isBookmarked refuses that
    // address even when an entry with it exists.
    const std::vector<BookmarkEntry> list = {bookmark("a", "https://Example.com/", std::string("F")),
                                             bookmark("h", "ostrel://home"), bookmark("b", "https://b")};
    EXPECT_TRUE(LibraryPolicy::isBookmarked(list, "  https://example.com "));
    EXPECT_TRUE(LibraryPolicy::isBookmarked(list, "HTTPS://EXAMPLE.COM/"));
    EXPECT_FALSE(LibraryPolicy::isBookmarked(list, "ostrel://home"));
    EXPECT_FALSE(LibraryPolicy::isBookmarked(list, ""));
    EXPECT_FALSE(LibraryPolicy::isBookmarked(list, "https://example.com/x"));

    EXPECT_EQ(ids(LibraryPolicy::bookmarks(std::string("F"), list)), std::vector<std::string>{"a"});
    // No folder means bookmarks that lie in no folder, not the whole list, so a is left out.
    EXPECT_EQ(ids(LibraryPolicy::bookmarks(std::nullopt, list)), (std::vector<std::string>{"h", "b"}));
}

TEST(LibraryBookmarks, SortOrders) {
    // The ids follow input order, which makes ties easy to read: 3 and 4 share a creation time, 1
    // and 2 differ only in title case, and 2 and 3 share a host. On that host, 3 comes before 2
    // when sorting by domain, so this tie does not fall back to input order.
    const std::vector<BookmarkEntry> list = {
        bookmark("1", "https://zeta.example", std::nullopt, 3, "beta"),
        bookmark("2", "https://alpha.example", std::nullopt, 1, "Beta"),
        bookmark("3", "https://alpha.example/x", std::nullopt, 2, "apple"),
        bookmark("4", "https://mid.example", std::nullopt, 2, "Zoo"),
    };
    struct Case {
        BookmarkSortOrder order;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {BookmarkSortOrder::manual, {"1", "2", "3", "4"}},
        {BookmarkSortOrder::newestFirst, {"1", "3", "4", "2"}},  // equal times keep input order
        {BookmarkSortOrder::oldestFirst, {"2", "3", "4", "1"}},
        {BookmarkSortOrder::titleAscending, {"3", "1", "2", "4"}},  // "beta"/"Beta" stay in input order
        {BookmarkSortOrder::domainAscending, {"3", "2", "4", "1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(LibraryPolicy::sortBookmarks(list, c.order)), c.expected) << rawValue(c.order);
}

// MARK: Folders

TEST(LibraryFolders, CreateRules) {
    auto folders = LibraryPolicy::createFolder({}, "  Work  ", "briefcase", true, kNow);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, "Work");
    EXPECT_EQ(folders[0].iconName, "briefcase");
    EXPECT_EQ(folders[0].sortOrder, 0);
    EXPECT_EQ(folders[0].createdAt, kNow);
    EXPECT_EQ(folders[0].updatedAt, kNow);
    EXPECT_TRUE(folders[0].isPinnedToStartPage);
    EXPECT_TRUE(isUUID(folders[0].id));

    // The name already exists when case is ignored. The list comes back unchanged, so the old icon
    // and times remain.
    EXPECT_EQ(LibraryPolicy::createFolder(folders, "WORK", "x", true, kNow), folders);
    EXPECT_EQ(LibraryPolicy::createFolder(folders, "  \t ", "x", true, kNow), folders);
    EXPECT_EQ(LibraryPolicy::createFolder({}, "Ünïcode", "x", true, kNow).size(), 1u);
    auto german = LibraryPolicy::createFolder(LibraryPolicy::createFolder({}, "ÄRGER", "x", true, kNow), "ärger", "x",
                                              true, kNow);
    // Case is ignored beyond ASCII too. Lowering just A to Z would leave Ä and ä different and
    // create a second folder.
    EXPECT_EQ(german.size(), 1u);

    // A stored name with a trailing space is not the same as the trimmed name.
    std::vector<BookmarkFolder> spaced = {BookmarkFolder::make("s", "Home ", "x", 1, std::nullopt, 0, true)};
    EXPECT_EQ(LibraryPolicy::createFolder(spaced, "home", "x", false, kNow).size(), 2u);

    std::vector<BookmarkFolder> gaps = {BookmarkFolder::make("a", "A", "x", 1, std::nullopt, 0, true),
                                        BookmarkFolder::make("b", "B", "x", 1, std::nullopt, 5, true),
                                        BookmarkFolder::make("c", "C", "x", 1, std::nullopt, 2, true)};
    auto next = LibraryPolicy::createFolder(gaps, "D", "x", false, kNow);
    // The new position is the highest existing one plus one: 5 + 1 = 6. Using the folder count (3)
    // or the last folder's position (2 + 1 = 3) would place it before B.
    EXPECT_EQ(next.back().sortOrder, 6);
    EXPECT_FALSE(next.back().isPinnedToStartPage);
}

TEST(LibraryFolders, RenameAndMove) {
    const std::vector<BookmarkFolder> folders = {BookmarkFolder::make("a", "A", "x", 1, std::nullopt, 0, true),
                                                 BookmarkFolder::make("b", "B", "x", 1, std::nullopt, 4, true),
                                                 BookmarkFolder::make("c", "C", "x", 1, std::nullopt, 9, true)};
    // A blank name is refused without stamping the folder.
    EXPECT_EQ(LibraryPolicy::renameFolder(folders, "b", "   ", kNow), folders);
    auto renamed = LibraryPolicy::renameFolder(folders, "b", " A ", kNow);
    EXPECT_EQ(renamed[1].name, "A");  // duplicates are allowed on rename
    EXPECT_EQ(renamed[1].updatedAt, kNow);
    EXPECT_EQ(renamed[0], folders[0]);

    // The offset is clamped to the list: b stands at index 1, so -7 takes it to index 0.
    auto up = LibraryPolicy::moveFolder(folders, "b", -7, kNow);
    EXPECT_EQ(ids(up), (std::vector<std::string>{"b", "a", "c"}));
    // A move renumbers the whole list, turning the positions 0, 4, 9 into 0, 1, 2. Each folder is
    // stamped, including those that were not asked to move.
    for (size_t i = 0; i < up.size(); ++i) {
        EXPECT_EQ(up[i].sortOrder, static_cast<int64_t>(i));
        EXPECT_EQ(up[i].updatedAt, kNow);
    }
    EXPECT_EQ(ids(LibraryPolicy::moveFolder(folders, "b", 1, kNow)), (std::vector<std::string>{"a", "c", "b"}));
    // If clamping leaves the folder where it is, nothing is renumbered or stamped, so the gaps in
    // 0, 4, 9 survive. The same goes for an offset of 0 and an unknown id.
    EXPECT_EQ(LibraryPolicy::moveFolder(folders, "a", -1, kNow), folders);
    EXPECT_EQ(LibraryPolicy::moveFolder(folders, "c", 3, kNow), folders);
    EXPECT_EQ(LibraryPolicy::moveFolder(folders, "b", 0, kNow), folders);
    EXPECT_EQ(LibraryPolicy::moveFolder(folders, "zz", 1, kNow), folders);
}

TEST(LibraryFolders, RemoveKeepsOrDeletesContents) {
    const std::vector<BookmarkFolder> folders = {BookmarkFolder::make("f", "F", "x", 1, std::nullopt, 0, true),
                                                 BookmarkFolder::make("g", "G", "x", 1, std::nullopt, 1, true)};
    auto inF = bookmark("1", "https://1", std::string("F"));
    // Contents are found by the folder's id "f", not by its name "F".
    inF.folderID = "f";
    inF.isPinnedToStartPage = false;
    // A marker value that shows below whether removing the folder stamps the bookmark.
    inF.updatedAt = 77;
    auto inG = bookmark("2", "https://2");
    inG.folderID = "g";
    const std::vector<BookmarkEntry> list = {inF, bookmark("3", "https://3"), inG};

    // With false the contents survive: they leave the folder, get pinned and keep their place.
    // Unlike moveBookmark, this leaves the update time at 77.
    auto kept = LibraryPolicy::removeFolder(folders, list, "f", false);
    EXPECT_EQ(ids(kept.folders), std::vector<std::string>{"g"});
    ASSERT_EQ(ids(kept.bookmarks), (std::vector<std::string>{"1", "3", "2"}));
    EXPECT_FALSE(kept.bookmarks[0].folderID);
    EXPECT_TRUE(kept.bookmarks[0].isPinnedToStartPage);
    EXPECT_EQ(kept.bookmarks[0].updatedAt, 77);
    EXPECT_EQ(kept.bookmarks[2], inG);

    auto deleted = LibraryPolicy::removeFolder(folders, list, "f", true);
    // Only the contents of f go. The loose bookmark and the one in g stay.
    EXPECT_EQ(ids(deleted.bookmarks), (std::vector<std::string>{"3", "2"}));

    // Even with deletion asked for, an unknown folder id removes nothing.
    auto none = LibraryPolicy::removeFolder(folders, list, "zz", true);
    EXPECT_EQ(none.folders, folders);
    EXPECT_EQ(none.bookmarks, list);
}

}  // namespace
