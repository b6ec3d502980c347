/*
 * Checks the pure functions behind library sync, with no disk or network: tombstone upkeep, the
 * merge of a local and a remote side, and the reading and writing of the exchanged payload. The
 * current time is passed in, so results do not depend on the system clock. A payload is first
 * parsed into records with usable times and then merged, and the time tests follow that path from
 * end to end. The merge decides by updatedAt and deletedAt, which is why much of the parsing
 * concerns times that are missing, negative or in the future.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/library/LibraryPolicy.h"

using namespace ostrel;
using nlohmann::json;

namespace {

// A fixed "now" in seconds. Tombstone times are given relative to it, since their age decides
// whether they still count.
constexpr double kNow = 1'700'000'000.0;
constexpr double kDay = 86400.0;

// The creation time is fixed at 1 and the bookmark is never pinned, so cases differ in id,
// address, change time and folder alone. A pinned bookmark in a merge result was therefore pinned
// by the merge.
BookmarkEntry bm(std::string id, std::string url, double updatedAt, std::optional<std::string> folder = std::nullopt) {
    return BookmarkEntry::make(std::move(id), "T", std::nullopt, std::move(url), std::move(folder), 1, updatedAt, false,
                               "", "", "", 0);
}

// The change time comes before the sort order and the creation time, so that most calls can leave
// the last two out.
BookmarkFolder folder(std::string id, double updatedAt, int64_t sortOrder = 0, double createdAt = 1) {
    return BookmarkFolder::make(std::move(id), "F", "folder.fill", createdAt, updatedAt, sortOrder, true);
}

BookmarkTombstone gone(std::string id, std::optional<std::string> url, double at, bool isFolder = false) {
    return BookmarkTombstone{std::move(id), std::move(url), isFolder, at};
}

// Takes any list whose records have an id. The order is kept, so comparing the result checks the
// order as well as the members.
std::vector<std::string> ids(const auto& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

// MARK: Tombstones

TEST(LibraryTombstones, RetentionBoundary) {
    // The limit is inclusive. A tombstone exactly 60 days old, at 1694816000, is kept, and one a
    // millisecond older is dropped.
    const double cutoff = kNow - LibraryPolicy::tombstoneRetentionSeconds;
    std::vector<BookmarkTombstone> list = {gone("edge", std::nullopt, cutoff),
                                           gone("old", std::nullopt, cutoff - 0.001), gone("new", std::nullopt, kNow)};
    EXPECT_EQ(ids(LibraryPolicy::cleanStaleTombstones(list, kNow)), (std::vector<std::string>{"edge", "new"}));
    // Pins the retention itself; the list above would pass with any length, as it is built from
    // the same constant.
    EXPECT_EQ(LibraryPolicy::tombstoneRetentionSeconds, 60 * kDay);
}

TEST(LibraryTombstones, AppendReplacesMatches) {
    const std::vector<BookmarkTombstone> list = {gone("a", std::string("https://Example.com/ "), kNow - 5),
                                                 gone("b", std::nullopt, kNow - 4),
                                                 gone("c", std::string(""), kNow - 3),
                                                 gone("stale", std::nullopt, kNow - 61 * kDay)};

    // After trimming, lowering the case and dropping the final slash, this address equals that of
    // "a". So "a" goes although the ids differ, and the new tombstone is added at the end.
    auto byURL = LibraryPolicy::appendTombstone(list, gone("z", std::string("  https://example.com"), kNow), kNow);
    EXPECT_EQ(ids(byURL), (std::vector<std::string>{"b", "c", "z"}));  // stale one expired too

    // Without an address the id decides: the old "b" is removed and the new one takes its place at
    // the end, not at the old position.
    auto noURL = LibraryPolicy::appendTombstone(list, gone("b", std::nullopt, kNow), kNow);
    EXPECT_EQ(ids(noURL), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(noURL.back().deletedAt, kNow);

    auto emptyURL = LibraryPolicy::appendTombstone(list, gone("y", std::string(""), kNow), kNow);
    EXPECT_EQ(ids(emptyURL), (std::vector<std::string>{"a", "b", "c", "y"}));

    // A folder tombstone matches by id only.
    auto folderStone = LibraryPolicy::appendTombstone(list, gone("a", std::string("https://x"), kNow, true), kNow);
    EXPECT_EQ(ids(folderStone), (std::vector<std::string>{"b", "c", "a"}));

    // The tombstone stores the normalised address: spaces and final slash removed, lower case, and
    // a scheme added where the bookmark had none. Deletions then match other spellings of the same
    // address.
    auto made = LibraryPolicy::bookmarkTombstone(bm("id", " Example.com/ ", 1), kNow);
    EXPECT_EQ(made, gone("id", std::string("https://example.com"), kNow));
}

// MARK: Merge

struct BookmarkMergeCase {
    const char* name;
    // Local and remote lists are passed to the merge as two separate sides. Which side a record is
    // on matters when times are equal.
    std::vector<BookmarkEntry> local, remote;
    std::vector<BookmarkTombstone> localTombstones, remoteTombstones;
    std::vector<std::pair<std::string, double>> expected;  // id and updatedAt of each merged bookmark
    // Ids of the tombstones left after the merge, in order. A tombstone beaten by a newer edit
    // must not be among them.
    std::vector<std::string> expectedTombstones;
};

TEST(LibrarySyncMerge, BookmarkCases) {
    // Across the two sides the newer bookmark wins and a tie keeps the local one, but a deletion
    // wins a tie against an edit: both at kNow - 5 leaves just the tombstone. Within one side
    // position decides, so L2 with time 10 replaces L1 with time 50. Bookmarks may carry times as
    // old as 10 because they do not expire, while tombstones must lie within 60 days of kNow to
    // count.
    const std::vector<BookmarkMergeCase> cases = {
        {"local newer", {bm("L", "https://a", 20)}, {bm("R", "https://A/", 10)}, {}, {}, {{"L", 20}}, {}},
        {"remote newer by a millisecond",
         {bm("L", "https://a", 10)},
         {bm("R", "https://a", 10.001)},
         {},
         {},
         {{"R", 10.001}},
         {}},
        {"equal times keep local", {bm("L", "https://a", 10)}, {bm("R", "https://a", 10)}, {}, {}, {{"L", 10}}, {}},
        {"remote tombstone newer than local edit",
         {bm("L", "https://a", 10)},
         {},
         {},
         {gone("L", std::string("https://a"), kNow - 5)},
         {},
         {"L"}},
        {"tombstone equal to edit wins the tie",
         {bm("L", "https://a", kNow - 5)},
         {},
         {},
         {gone("X", std::string("https://a"), kNow - 5)},
         {},
         {"X"}},
        {"edit newer than tombstone survives and clears it",
         {bm("L", "https://a", kNow - 1)},
         {},
         {gone("L", std::string("https://a"), kNow - 5)},
         {},
         {{"L", kNow - 1}},
         {}},
        {"tombstone by id without address",
         {},
         {bm("R", "https://a", 10)},
         {gone("R", std::nullopt, kNow - 5)},
         {},
         {},
         {"R"}},
        {"edit under a new address outlives the tombstone by id",
         {bm("L", "https://new", kNow - 1)},
         {},
         {},
         {gone("L", std::string("https://old"), kNow - 5)},
         {{"L", kNow - 1}},
         {}},
        {"both sides new", {bm("L", "https://l", 10)}, {bm("R", "https://r", 10)}, {}, {}, {{"L", 10}, {"R", 10}}, {}},
        {"later local duplicate wins",
         {bm("L1", "https://a", 50), bm("L2", "HTTPS://A/", 10)},
         {},
         {},
         {},
         {{"L2", 10}},
         {}},
        {"empty key dropped", {bm("L", " / ", 10)}, {bm("R", "", 10)}, {}, {}, {}, {}},
        {"expired tombstone ignored",
         {bm("L", "https://a", 10)},
         {},
         {},
         {gone("L", std::nullopt, kNow - 61 * kDay)},
         {{"L", 10}},
         {}},
        {"newer remote tombstone replaces local one",
         {},
         {},
         {gone("a", std::string("https://a"), kNow - 9)},
         {gone("b", std::string("https://A"), kNow - 2)},
         {},
         {"b"}},
        {"equal tombstones keep local",
         {},
         {},
         {gone("a", std::string("https://a"), kNow - 2)},
         {gone("b", std::string("https://a/"), kNow - 2)},
         {},
         {"a"}},
    };
    for (const auto& c : cases) {
        // Both folder lists are empty, so no folder can affect the outcome.
        auto r = LibraryPolicy::mergeSync({}, c.local, c.localTombstones, {}, c.remote, c.remoteTombstones, kNow);
        std::vector<std::pair<std::string, double>> got;
        // The time is kept along with the id to show that the merge carries the winner's updatedAt
        // over unchanged.
        for (const auto& b : r.mergedBookmarks) got.emplace_back(b.id, b.updatedAt);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(ids(r.mergedTombstones), c.expectedTombstones) << c.name;
        EXPECT_TRUE(r.mergedFolders.empty()) << c.name;
    }
}

TEST(LibrarySyncMerge, FolderDeletedOnOneSide) {
    const std::vector<BookmarkFolder> remoteFolders = {folder("F", kNow - 20), folder("G", kNow - 20, 1)};
    const std::vector<BookmarkEntry> remoteBookmarks = {bm("in-F", "https://f", kNow - 20, std::string("F")),
                                                        bm("in-G", "https://g", kNow - 20, std::string("G"))};
    // The deletion at kNow - 10 is newer than the folder's last change at kNow - 20, so F loses
    // and G is not affected.
    const std::vector<BookmarkTombstone> localTombstones = {gone("F", std::nullopt, kNow - 10, true)};

    auto r = LibraryPolicy::mergeSync({}, {}, localTombstones, remoteFolders, remoteBookmarks, {}, kNow);
    EXPECT_EQ(ids(r.mergedFolders), std::vector<std::string>{"G"});
    ASSERT_EQ(r.mergedBookmarks.size(), 2u);
    EXPECT_FALSE(r.mergedBookmarks[0].folderID);  // its folder is gone: ungrouped and pinned
    EXPECT_TRUE(r.mergedBookmarks[0].isPinnedToStartPage);
    // Moving the bookmark out of its lost folder must not count as an edit. A fresh time would let
    // it beat real changes made elsewhere.
    EXPECT_EQ(r.mergedBookmarks[0].updatedAt, kNow - 20);
    EXPECT_EQ(r.mergedBookmarks[1].folderID, "G");
    // G survives, so its bookmark keeps both the folder and its unpinned state.
    EXPECT_FALSE(r.mergedBookmarks[1].isPinnedToStartPage);
    EXPECT_EQ(ids(r.mergedTombstones), std::vector<std::string>{"F"});

    // Edited on the other side after the deletion: the folder survives and the tombstone goes.
    auto edited = LibraryPolicy::mergeSync({}, {}, localTombstones, {folder("F", kNow - 5)}, remoteBookmarks, {}, kNow);
    EXPECT_EQ(ids(edited.mergedFolders), std::vector<std::string>{"F"});
    // With the folder back in the result, the bookmark that refers to it stays grouped.
    EXPECT_EQ(edited.mergedBookmarks[0].folderID, "F");
    EXPECT_TRUE(edited.mergedTombstones.empty());
}

TEST(LibrarySyncMerge, FolderVersionsAndOrder) {
    // Local and remote F have the same time and differ in name alone, so the name tells which
    // version was kept.
    auto localF = folder("F", 10, 2);
    localF.name = "local";
    auto remoteF = folder("F", 10, 2);
    remoteF.name = "remote";
    auto newerF = folder("F", 11, 2);
    newerF.name = "newer";
    auto r = LibraryPolicy::mergeSync({localF, folder("B", 1, 1, 9)}, {}, {},
                                      {remoteF, folder("A", 1, 1, 3), folder("Z", 1, 0, 50)}, {}, {}, kNow);
    // Sorted by sort order first and creation time second. Z has order 0, A and B share order 1
    // and were created at 3 and 9, and F has order 2.
    EXPECT_EQ(ids(r.mergedFolders), (std::vector<std::string>{"Z", "A", "B", "F"}));
    EXPECT_EQ(r.mergedFolders[3].name, "local");
    // One second newer is enough for the remote version to replace the local one.
    auto n = LibraryPolicy::mergeSync({localF}, {}, {}, {newerF}, {}, {}, kNow);
    EXPECT_EQ(n.mergedFolders[0].name, "newer");
}

TEST(LibrarySyncMerge, NoCountLimit) {
    std::vector<BookmarkEntry> local, remote;
    for (int i = 0; i < 200; ++i) local.push_back(bm("l" + std::to_string(i), "https://l" + std::to_string(i), 1));
    for (int i = 0; i < 200; ++i) remote.push_back(bm("r" + std::to_string(i), "https://r" + std::to_string(i), 1));
    // All 400 addresses differ, so nothing may be joined or cut off.
    EXPECT_EQ(LibraryPolicy::mergeSync({}, local, {}, {}, remote, {}, kNow).mergedBookmarks.size(), 400u);
}

// MARK: Payload

TEST(LibrarySyncPayload, EncodeShapeAndRoundTrip) {
    // This bookmark has both optional fields, a folder and a short title, while the second one
    // below has neither.
    auto withExtras = bm("b1", "https://a.example", kNow - 3, std::string("F"));
    withExtras.shortTitle = "S";
    const std::vector<BookmarkFolder> folders = {folder("F", kNow - 4, 3, kNow - 9)};
    const std::vector<BookmarkEntry> bookmarks = {withExtras, bm("b2", "https://b.example", kNow - 2)};
    const std::vector<BookmarkTombstone> tombstones = {gone("t1", std::string("https://x"), kNow - 1),
                                                       gone("t2", std::nullopt, kNow - 1, true)};

    json p = LibraryPolicy::encodeBookmarksPayload(folders, bookmarks, tombstones, 1234.5678);
    EXPECT_EQ(p["version"], 2);
    // The payload's own time is in whole milliseconds and is cut, not rounded: 1234.5678 seconds
    // become 1234567.
    EXPECT_EQ(p["updatedAt"], 1234567);
    EXPECT_EQ(p["folders"][0].size(), 7u);
    // Ten fields are written for a bookmark in any case, and the folder and the short title make
    // twelve. An absent optional leaves its key out instead of writing null.
    EXPECT_EQ(p["entries"][0].size(), 12u);
    EXPECT_EQ(p["entries"][1].size(), 10u);
    EXPECT_FALSE(p["entries"][1].contains("shortTitle"));
    EXPECT_FALSE(p["tombstones"][1].contains("url"));

    // Goes through text, as a real exchange would. The records come back equal, so their times
    // must keep the seconds and fractions they had.
    auto back = LibraryPolicy::parseRemoteBookmarksPayload(json::parse(p.dump()), kNow);
    EXPECT_EQ(back.folders, folders);
    EXPECT_EQ(back.bookmarks, bookmarks);
    EXPECT_EQ(back.tombstones, tombstones);
}

TEST(LibrarySyncPayload, UnusablePayloadsGiveEmptyLists) {
    // Covers null, a number, a string, an array without records and an object without lists. None
    // of them may throw.
    for (const json& p : {json(), json(3), json("text"), json::array({1, "x"}), json::object()}) {
        auto r = LibraryPolicy::parseRemoteBookmarksPayload(p, kNow);
        EXPECT_EQ(r, RemoteBookmarksPayload{}) << p.dump();
    }
}

TEST(LibrarySyncPayload, ReadingRules) {
    // An unknown version does not stop the reading. Records that lack a required field are left
    // out, here the folder without a name, the entry without an address and the tombstone without
    // an id. An optional field of the wrong type gets its default instead of costing the whole
    // record.
    json p = {
        {"version", 99},
        {"folders", json::array({{{"id", "f"}, {"name", "N"}, {"sortOrder", 3.9}, {"iconName", 5}},
                                 {{"id", "noname"}},
                                 {{"id", "g"}, {"name", "G"}, {"sortOrder", -2.5}, {"isPinnedToStartPage", "no"}},
                                 {{"id", "h"}, {"name", "H"}, {"sortOrder", 1e300}}})},
        {"entries", json::array({{{"url", "https://a"}, {"iconLetter", ""}, {"colorHex", 7}},
                                 {{"url", ""}, {"id", "empty"}},
                                 {{"id", "nourl"}},
                                 {{"id", "c"},
                                  {"url", "https://c"},
                                  {"title", "Cee"},
                                  {"sortOrder", "4"},
                                  {"isPinnedToStartPage", true},
                                  {"folderID", "f"},
                                  {"shortTitle", 1}}})},
        {"bookmarks", json::array({{{"id", "ignored"}, {"url", "https://ignored"}}})},
        {"tombstones", json::array({{{"id", "t"}, {"deletedAt", kNow - 1}, {"url", 3}}, {{"deletedAt", 1}}})},
    };
    auto r = LibraryPolicy::parseRemoteBookmarksPayload(p, kNow);

    ASSERT_EQ(ids(r.folders), (std::vector<std::string>{"f", "g", "h"}));
    // Fractions are cut towards zero: 3.9 gives 3 here, and -2.5 gives -2 below.
    EXPECT_EQ(r.folders[0].sortOrder, 3);
    EXPECT_EQ(r.folders[0].iconName, "folder.fill");
    EXPECT_EQ(r.folders[1].sortOrder, -2);
    // The text "no" is not a boolean, so the default applies, and for folders that is pinned. For
    // bookmarks it is not pinned, as checked further down.
    EXPECT_TRUE(r.folders[1].isPinnedToStartPage);
    // 1e300 does not fit into 64 bits. It is limited to the largest value first, because
    // converting it directly would be undefined behaviour.
    EXPECT_EQ(r.folders[2].sortOrder, std::numeric_limits<int64_t>::max());

    ASSERT_EQ(r.bookmarks.size(), 2u);
    const auto& a = r.bookmarks[0];
    EXPECT_EQ(a.title, "https://a");
    EXPECT_EQ(a.iconLetter, "H");
    EXPECT_EQ(a.colorHex, LibraryPolicy::colorHex("https://a"));
    // The entry had no id, so one of 36 characters, the length of a UUID in text form, was made
    // for it.
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_FALSE(a.isPinnedToStartPage);
    const auto& c = r.bookmarks[1];
    EXPECT_EQ(c.title, "Cee");
    // The text "4" is not read as a number; the order falls back to 0.
    EXPECT_EQ(c.sortOrder, 0);
    EXPECT_TRUE(c.isPinnedToStartPage);
    EXPECT_EQ(c.folderID, "f");
    EXPECT_FALSE(c.shortTitle);

    ASSERT_EQ(r.tombstones.size(), 1u);
    // The address was a number and is treated as absent, but the tombstone remains useful because
    // it can still match by id.
    EXPECT_EQ(r.tombstones[0], gone("t", std::nullopt, kNow - 1));

    // The list under "bookmarks" is used when "entries" is not an array. In the payload above
    // "entries" was usable, so "bookmarks" was ignored.
    json fallback = {{"bookmarks", json::array({{{"id", "x"}, {"url", "https://x"}}})}, {"entries", "not an array"}};
    EXPECT_EQ(ids(LibraryPolicy::parseRemoteBookmarksPayload(fallback, kNow).bookmarks), std::vector<std::string>{"x"});
}

TEST(LibrarySyncPayload, ArrayPayload) {
    // A payload may also be a bare array of bookmarks, with no folders or tombstones around it.
    json p = json::array({{{"url", ""}}, {{"url", "https://a.example"}}, {{"url", "https://b"}, {"title", "B"}}});
    auto r = LibraryPolicy::parseRemoteBookmarksPayload(p, kNow);
    ASSERT_EQ(r.bookmarks.size(), 2u);
    EXPECT_TRUE(r.folders.empty());
    EXPECT_TRUE(r.tombstones.empty());
    const auto& a = r.bookmarks[0];
    EXPECT_EQ(a.title, "https://a.example");
    EXPECT_EQ(a.createdAt, 0);
    // Entries of a bare array get time 0, so a local edit with a real date wins over them in a
    // merge.
    EXPECT_EQ(a.updatedAt, 0);
    EXPECT_FALSE(a.isPinnedToStartPage);
    EXPECT_FALSE(a.folderID);
    EXPECT_EQ(a.id.size(), 36u);
    // Both entries came without an id. Each must get its own, or they could not be told apart by
    // id later.
    EXPECT_NE(a.id, r.bookmarks[1].id);
    EXPECT_EQ(r.bookmarks[1].iconLetter, "B");
}

TEST(LibrarySyncPayload, OneBadElementDoesNotDropTheArray) {
    // Null, a string and a number stand among good records. Each is skipped by itself and the
    // order of the others is kept.
    json p = {{"entries",
               json::array({{{"id", "a"}, {"url", "https://a"}}, nullptr, {{"id", "b"}, {"url", "https://b"}}})},
              {"folders", json::array({"junk", {{"id", "f"}, {"name", "F"}}})}};
    auto r = LibraryPolicy::parseRemoteBookmarksPayload(p, kNow);
    EXPECT_EQ(ids(r.bookmarks), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(r.folders), std::vector<std::string>{"f"});
    auto arr = LibraryPolicy::parseRemoteBookmarksPayload(json::array({{{"url", "https://a"}}, 3}), kNow);
    EXPECT_EQ(arr.bookmarks.size(), 1u);
}

// MARK: Payload times

TEST(LibrarySyncTimes, FutureRemoteTimesCannotWinForever) {
    // A remote edit stamped centuries ahead is read as "now": later local edits beat it again.
    json future = {{"entries",
                    json::array({{{"id", "r"}, {"url", "https://a"}, {"createdAt", 1}, {"updatedAt", 1e12}}})},
                   {"tombstones", json::array({{{"id", "t"}, {"url", "https://b"}, {"deletedAt", 1e15}}})}};
    auto remote = LibraryPolicy::parseRemoteBookmarksPayload(future, kNow);
    ASSERT_EQ(remote.bookmarks.size(), 1u);
    // The stamp of 1e12 seconds is lowered to the time of parsing. Kept as it was, it would beat
    // every later edit.
    EXPECT_EQ(remote.bookmarks[0].updatedAt, kNow);
    ASSERT_EQ(remote.tombstones.size(), 1u);
    EXPECT_EQ(remote.tombstones[0].deletedAt, kNow);

    const double later = kNow + 100;
    // Both local edits are 100 seconds newer than the lowered times. One beats the remote
    // bookmark, and the other beats the remote deletion and thereby removes its tombstone.
    auto merged = LibraryPolicy::mergeSync({}, {bm("l", "https://a", later), bm("l2", "https://b", later)}, {}, {},
                                           remote.bookmarks, remote.tombstones, later);
    std::vector<std::pair<std::string, double>> got;
    for (const auto& b : merged.mergedBookmarks) got.emplace_back(b.id, b.updatedAt);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"l", later}, {"l2", later}}));
    EXPECT_TRUE(merged.mergedTombstones.empty());

    // A future tombstone ages out of the retention like any other.
    EXPECT_TRUE(LibraryPolicy::cleanStaleTombstones(remote.tombstones, kNow + 61 * kDay).empty());
}

TEST(LibrarySyncTimes, MissingNegativeAndNonFiniteTimes) {
    const double inf = std::numeric_limits<double>::infinity();
    // Built in memory because JSON text cannot express infinity.
    json p = {
        {"entries", json::array({
                        {{"id", "undated"}, {"url", "https://u"}},
                        {{"id", "created"}, {"url", "https://c"}, {"createdAt", 50}},
                        {{"id", "neg"}, {"url", "https://n"}, {"createdAt", -100}, {"updatedAt", -5}},
                        {{"id", "inf"}, {"url", "https://i"}, {"createdAt", 10}, {"updatedAt", inf}},
                    })},
        {"folders", json::array({{{"id", "f"}, {"name", "F"}, {"updatedAt", inf}}})},
        {"tombstones", json::array({{{"id", "nodate"}, {"url", "https://u"}},
                                    {{"id", "infdate"}, {"url", "https://c"}, {"deletedAt", inf}},
                                    {{"id", "negdate"}, {"url", "https://n"}, {"deletedAt", -1e30}}})},
    };
    auto r = LibraryPolicy::parseRemoteBookmarksPayload(p, kNow);
    ASSERT_EQ(r.bookmarks.size(), 4u);
    // No usable change time: the oldest, so neither a local edit nor a local deletion can lose to it.
    EXPECT_EQ(r.bookmarks[0].createdAt, kNow);
    EXPECT_EQ(r.bookmarks[0].updatedAt, 0);
    // Without a change time, the creation time of 50 is used.
    EXPECT_EQ(r.bookmarks[1].updatedAt, 50);
    // Negative times are raised to 0, here -100, and -5 for the change time below.
    EXPECT_EQ(r.bookmarks[2].createdAt, 0);
    EXPECT_EQ(r.bookmarks[2].updatedAt, 0);
    // An infinite change time counts as missing and not as very new, so the creation time of 10
    // takes its place.
    EXPECT_EQ(r.bookmarks[3].updatedAt, 10);
    // The folder has no creation time to fall back on either, which leaves 0.
    EXPECT_EQ(r.folders[0].updatedAt, 0);
    // Tombstones without a usable time are dropped; a negative one is old and expires.
    EXPECT_EQ(ids(r.tombstones), std::vector<std::string>{"negdate"});
    EXPECT_EQ(r.tombstones[0].deletedAt, 0);

    // The deletion is 1000 seconds old and the remote "undated" entry has time 0, so the deletion
    // is the newer of the two.
    const std::vector<BookmarkTombstone> localDeletion = {gone("x", std::string("https://u"), kNow - 1000)};
    // "neg" and the tombstone for the same address both have time 0, which would be a tie that the
    // deletion wins. The tombstone has expired by kNow, however, and no longer counts, so "neg"
    // comes in.
    auto merged = LibraryPolicy::mergeSync({}, {bm("local-c", "https://c", 40)}, localDeletion, {}, r.bookmarks,
                                           r.tombstones, kNow);
    std::vector<std::pair<std::string, double>> got;
    for (const auto& b : merged.mergedBookmarks) got.emplace_back(b.id, b.updatedAt);
    // "undated" stays deleted, "created" (50) beats the local 40, the others come in.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"created", 50}, {"neg", 0}, {"inf", 10}}));
    // "x" remains because it has beaten the edit it matched; "negdate" is gone through age.
    EXPECT_EQ(ids(merged.mergedTombstones), std::vector<std::string>{"x"});
}

TEST(LibrarySyncTimes, MillisecondConversionNeverOverflows) {
    struct Case {
        double seconds;
        int64_t ms;
    };
    // Negative, infinite and undefined times all give 0, while a finite time that is too large
    // stops at a fixed upper limit. Without these checks the conversion to an integer would be
    // undefined for such values.
    const Case cases[] = {
        {1234.5678, 1234567},
        {0, 0},
        {-5, 0},
        {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e300, 253402300799000},
    };
    for (const auto& c : cases) EXPECT_EQ(LibraryPolicy::syncMilliseconds(c.seconds), c.ms) << c.seconds;

    json p = LibraryPolicy::encodeBookmarksPayload({}, {bm("b", "https://b", std::nan(""))}, {}, 1e300);
    // The payload's own time passes through the same limit, so an absurd clock value still gives a
    // valid integer.
    EXPECT_EQ(p["updatedAt"], 253402300799000);
    EXPECT_TRUE(p["entries"][0]["updatedAt"].is_number());
}

}  // namespace
