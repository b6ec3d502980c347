/*
 * Checks the library's record types: the comparison keys and colours, the fields that make fills
 * in, the titles shown to the user, and the conversion to and from JSON. The text rules come first
 * because later parts build on them, as with colours derived from a title. The single-record
 * decoders throw on a wrong type or a missing required field, while the list decoders skip such
 * elements and count them. Decoders that need a fallback date take it as an argument, so the
 * defaults can be compared exactly.
 */
#include <gtest/gtest.h>

#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryRecords.h"
#include "core/library/LibraryText.h"

using namespace ostrel;
using nlohmann::json;

namespace {

// Serves as the fallback date for records that carry none.
constexpr double kNow = 1'700'000'000.0;

// The sum of the characters modulo 8 picks the colour, so the same text gives the same colour each
// time.
TEST(LibraryRecords, ColorHexSumsCodePoints) {
    EXPECT_EQ(LibraryPolicy::colorHex(""), "#2563EB");
    EXPECT_EQ(LibraryPolicy::colorHex("abc"), "#4F46E5");  // 294 % 8 = 6
    EXPECT_EQ(LibraryPolicy::colorHex("a"), "#7C3AED");    // 97 % 8 = 1
    // Code points, not bytes: U+4E2D (20013) % 8 = 5; its three UTF-8 bytes would sum to 456 % 8 = 0.
    EXPECT_EQ(LibraryPolicy::colorHex("中"), "#0284C7");
}

TEST(LibraryRecords, ComparisonKeys) {
    struct Case {
        const char* input;
        const char* key;
    };
    // Trimming has to come before the slash is dropped, or the slash ahead of the newline would
    // stay. Just one slash goes, so "//" at the end still leaves one. Path, query and fragment are
    // lower-cased along with the host, so addresses that differ only in case share a key.
    const Case cases[] = {
        {"  https://Example.com/  ", "https://example.com"},
        {"https://example.com/\n", "https://example.com"},
        {"https://example.com//", "https://example.com/"},
        {"HTTPS://WWW.Example.COM/Path?Q=A#Frag", "https://www.example.com/path?q=a#frag"},
        {"/", ""},
        {"", ""},
        {"\u3000https://a.cn/\u2028", "https://a.cn"},  // ideographic space and line separator trim
        {"https://ÄÖ.de/", "https://äö.de"},
    };
    for (const auto& c : cases) EXPECT_EQ(LibraryPolicy::normalizeComparableURL(c.input), c.key) << c.input;

    // Plain ASCII is lower-cased without ICU: every character must come out as the full mapping has it.
    std::string ascii = "x";
    // Covers all 128 ASCII characters, the zero byte included. The x at each end keeps trimming
    // and slash removal away from them, so the comparison tests lower-casing alone.
    for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
    ascii += "x";
    EXPECT_EQ(LibraryPolicy::normalizeComparableURL(ascii), librarytext::lowercased(ascii));
    // One byte outside ASCII sends the whole text through ICU, which replaces a broken byte.
    EXPECT_EQ(LibraryPolicy::normalizeComparableURL("HTTPS://A.example/\xFF/"), "https://a.example/\uFFFD");
}

TEST(LibraryRecords, BookmarkURLInput) {
    struct Case {
        const char* input;
        const char* stored;
    };
    const Case cases[] = {
        {"   ", ""},
        {"about:blank", "https://about:blank"},
        {"  ftp://files.example.com/x ", "ftp://files.example.com/x"},
        {"example.com/a", "https://example.com/a"},
        {"HTTP://Example.com", "HTTP://Example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(LibraryPolicy::normalizeBookmarkURLInput(c.input), c.stored) << c.input;
}

TEST(LibraryRecords, BookmarkInitialiserFillsLetterColourAndUpdatedAt) {
    auto b = BookmarkEntry::make("1", "", std::nullopt, "https://example.com", std::nullopt, 10, std::nullopt, false,
                                 "", "", "", 0);
    // The title is empty, so letter and colour come from the address, and "H" is the h of https.
    // The missing update time takes the creation time, 10.
    EXPECT_EQ(b.iconLetter, "H");
    EXPECT_EQ(b.colorHex, LibraryPolicy::colorHex("https://example.com"));
    EXPECT_EQ(b.updatedAt, 10);

    auto spaced = BookmarkEntry::make("2", " x", std::nullopt, "u", std::nullopt, 1, 5, false, "", "", "", 0);
    EXPECT_EQ(spaced.iconLetter, " ");  // no trimming in the initialiser
    EXPECT_EQ(spaced.updatedAt, 5);

    // One grapheme cluster, upper-cased with the full mapping: "é" written as e + combining acute.
    auto combining =
        BookmarkEntry::make("3", "e\u0301cole", std::nullopt, "u", std::nullopt, 1, std::nullopt, false, "", "", "", 0);
    EXPECT_EQ(combining.iconLetter, "E\u0301");
    auto sharp =
        BookmarkEntry::make("4", "ßtraße", std::nullopt, "u", std::nullopt, 1, std::nullopt, false, "", "", "", 0);
    // The full upper-case form of ß is two letters, so iconLetter may be longer than one
    // character.
    EXPECT_EQ(sharp.iconLetter, "SS");

    auto kept =
        BookmarkEntry::make("5", "abc", std::nullopt, "u", std::nullopt, 1, std::nullopt, false, "", "Q", "#000000", 0);
    // Values that are given are not derived again: "abc" would otherwise give "A".
    EXPECT_EQ(kept.iconLetter, "Q");
    EXPECT_EQ(kept.colorHex, "#000000");

    auto folder = BookmarkFolder::make("f", "F", "folder", 3, std::nullopt, 0, true);
    EXPECT_EQ(folder.updatedAt, 3);
}

TEST(LibraryRecords, DerivedTitles) {
    auto make = [](std::string title, std::string url) {
        return BookmarkEntry::make("id", std::move(title), std::nullopt, std::move(url), std::nullopt, 0, std::nullopt,
                                   false, "", "", "", 0);
    };
    // A title equal to the address counts as no title, so the host is shown instead.
    EXPECT_EQ(make("https://example.com/a", "https://example.com/a").displayTitle(), "example.com");
    // Where no host can be found, the whole address is the last resort. The mailto address below
    // ends the same way.
    EXPECT_EQ(make("", "not a url with spaces").displayTitle(), "not a url with spaces");
    EXPECT_EQ(make("Named", "https://example.com").displayTitle(), "Named");
    EXPECT_EQ(make("", "mailto:someone@example.com").displayTitle(), "mailto:someone@example.com");
    EXPECT_EQ(make("", "file:///tmp/x").displayTitle(), "");  // a host component that is empty
    // The two functions differ on an empty host: displayTitle shows it as it is, while hostDisplay
    // falls back to the whole address.
    EXPECT_EQ(make("", "file:///tmp/x").hostDisplay(), "file:///tmp/x");
    EXPECT_EQ(make("x", "https://sub.example.com/p").hostDisplay(), "sub.example.com");

    // History entries follow the same title rule as bookmarks.
    HistoryEntry h{"h", "https://a.example/x", "https://a.example/x", 0, 1};
    EXPECT_EQ(h.displayTitle(), "a.example");

    auto b = make("Title", "https://example.com");
    b.shortTitle = " Word ";
    // Trimming only decides whether the caption is blank. A caption that is not blank is returned
    // with its spaces.
    EXPECT_EQ(b.startPageTileTitle(), " Word ");
    b.shortTitle = "   ";
    EXPECT_EQ(b.startPageTileTitle(), "Title");

    b.iconLetter = " K ";
    // Here the trimmed text is returned, unlike the caption above. A blank letter falls back to
    // the one from the title, "T".
    EXPECT_EQ(b.resolvedIconLetter(), "K");
    b.iconLetter = " ";
    EXPECT_EQ(b.resolvedIconLetter(), "T");
}

TEST(LibraryRecords, JSONRoundTripUsesFieldNamesAndOmitsAbsentOptionals) {
    auto b = BookmarkEntry::make("id1", "T", std::nullopt, "https://x.example", std::nullopt, 1.5, 2.5, true, "img",
                                 "L", "#123456", 7);
    json j = b;
    // An absent optional is left out of the object and not written as null. With two of the twelve
    // fields absent, ten remain.
    EXPECT_FALSE(j.contains("shortTitle"));
    EXPECT_FALSE(j.contains("folderID"));
    EXPECT_EQ(j.size(), 10u);
    EXPECT_EQ(j.get<BookmarkEntry>(), b);
    b.shortTitle = "S";
    b.folderID = "F";
    j = b;
    EXPECT_EQ(j["shortTitle"], "S");
    EXPECT_EQ(j["folderID"], "F");
    EXPECT_EQ(j.get<BookmarkEntry>(), b);

    BookmarkTombstone t{"t", std::nullopt, true, 9};
    json tj = t;
    EXPECT_FALSE(tj.contains("url"));
    EXPECT_EQ(tj.get<BookmarkTombstone>(), t);

    HistoryEntry h{"h", "T", "https://u", 3.25, 4};
    EXPECT_EQ(json(h).get<HistoryEntry>(), h);
    auto f = BookmarkFolder::make("f", "N", "star", 1, 2, 3, false);
    EXPECT_EQ(json(f).get<BookmarkFolder>(), f);

    // Sort orders are stored as these label texts and not as numbers. Changing a label would leave
    // JSON written earlier unreadable as that order.
    EXPECT_EQ(json(BookmarkSortOrder::titleAscending), "按名称 (A-Z)");
    EXPECT_EQ(json("按网站域名").get<BookmarkSortOrder>(), BookmarkSortOrder::domainAscending);
}

TEST(LibraryRecords, DecodingDefaults) {
    // Just id and name are required. The remaining fields get defaults, with both dates taken from
    // the time passed in. A folder without a pin flag counts as pinned, while a bookmark without
    // one, below, does not.
    auto folder = bookmarkFolderFromJSON(json{{"id", "f"}, {"name", "N"}}, kNow);
    EXPECT_EQ(folder, BookmarkFolder::make("f", "N", "folder.fill", kNow, kNow, 0, true));

    // A null caption is read as absent, and an empty title is accepted. The missing update time
    // follows createdAt, giving 100, and not the time passed in.
    auto bookmark = bookmarkEntryFromJSON(
        json{{"id", "b"}, {"title", ""}, {"url", "https://x.example"}, {"createdAt", 100}, {"shortTitle", nullptr}},
        kNow);
    EXPECT_EQ(bookmark.createdAt, 100);
    EXPECT_EQ(bookmark.updatedAt, 100);
    EXPECT_FALSE(bookmark.isPinnedToStartPage);
    EXPECT_FALSE(bookmark.shortTitle);
    EXPECT_EQ(bookmark.iconLetter, "H");
    EXPECT_EQ(bookmark.colorHex, LibraryPolicy::colorHex("https://x.example"));

    auto undated = bookmarkEntryFromJSON(json{{"id", "b"}, {"title", "t"}, {"url", "u"}}, kNow);
    EXPECT_EQ(undated.createdAt, kNow);
    EXPECT_EQ(undated.updatedAt, kNow);

    // The unknown key "extra" is ignored, so records with additional fields can still be read.
    auto tombstone = json{{"id", "t"}, {"isFolder", false}, {"deletedAt", 5}, {"extra", 1}}.get<BookmarkTombstone>();
    EXPECT_FALSE(tombstone.url);

    // A whole number written with a fraction part is still an integer.
    auto h = json{{"id", "h"}, {"title", "t"}, {"url", "u"}, {"visitedAt", 1}, {"visitCount", 3.0}}.get<HistoryEntry>();
    EXPECT_EQ(h.visitCount, 3);
}

TEST(LibraryRecords, DecodingFailures) {
    // Each base record has its required fields, so a case built from it fails for the one thing it
    // changes.
    const json history = {{"id", "h"}, {"title", "t"}, {"url", "u"}, {"visitedAt", 1}, {"visitCount", 2}};
    const json bookmark = {{"id", "b"}, {"title", "t"}, {"url", "u"}};
    const json tombstone = {{"id", "t"}, {"isFolder", false}, {"deletedAt", 1}};
    struct Case {
        const char* name;
        json value;
        std::function<void(const json&)> decode;
    };
    auto asHistory = [](const json& j) { (void)j.get<HistoryEntry>(); };
    auto asBookmark = [](const json& j) { (void)bookmarkEntryFromJSON(j, kNow); };
    auto asFolder = [](const json& j) { (void)bookmarkFolderFromJSON(j, kNow); };
    auto asTombstone = [](const json& j) { (void)j.get<BookmarkTombstone>(); };
    // The record is taken by value, so erasing or setting a key leaves the shared base intact for
    // the next case.
    auto without = [](json j, const char* key) {
        j.erase(key);
        return j;
    };
    auto with = [](json j, const char* key, json v) {
        j[key] = std::move(v);
        return j;
    };
    // Null is fine for an optional field but not for a required title. The large count is 2^64 -
    // 1, which does not fit a signed 64-bit integer and must not wrap to a negative one. Flags,
    // times and texts are not converted from other types. Braced pairs that start with a string
    // build an object, so an array has to be asked for with json::array.
    const std::vector<Case> cases = {
        {"history without visitCount", without(history, "visitCount"), asHistory},
        {"history with null title", with(history, "title", nullptr), asHistory},
        {"history with fractional count", with(history, "visitCount", 2.5), asHistory},
        {"history with string time", with(history, "visitedAt", "1"), asHistory},
        {"history count beyond 64 bits", with(history, "visitCount", 18446744073709551615ULL), asHistory},
        {"bookmark without url", without(bookmark, "url"), asBookmark},
        {"bookmark with numeric pin flag", with(bookmark, "isPinnedToStartPage", 1), asBookmark},
        {"bookmark with boolean time", with(bookmark, "createdAt", true), asBookmark},
        {"bookmark with numeric short title", with(bookmark, "shortTitle", 3), asBookmark},
        {"folder without name", json{{"id", "f"}}, asFolder},
        {"folder with string sort order", json{{"id", "f"}, {"name", "n"}, {"sortOrder", "1"}}, asFolder},
        {"tombstone without deletedAt", without(tombstone, "deletedAt"), asTombstone},
        {"tombstone with numeric url", with(tombstone, "url", 1), asTombstone},
        {"array instead of object", json::array({1}), asBookmark},
    };
    // This is the base class of the JSON library's errors, so a wrong type and a missing key both
    // match.
    for (const auto& c : cases) EXPECT_THROW(c.decode(c.value), nlohmann::json::exception) << c.name;
}

TEST(LibraryRecords, DecodeListSkipsBadElements) {
    // The bad elements sit between two good ones, which shows that decoding carries on after a
    // failure and keeps the order.
    json list = json::array({
        {{"id", "a"}, {"title", "A"}, {"url", "https://a"}},
        {{"id", "b"}, {"title", 3}, {"url", "https://b"}},
        "not an object",
        {{"id", "c"}, {"title", "C"}, {"url", "https://c"}},
    });
    auto decoded = decodeBookmarkEntryList(list, kNow);
    EXPECT_TRUE(decoded.topLevelValid);
    // One element has a numeric title and the other is not an object. Bad elements do not make the
    // list itself invalid.
    EXPECT_EQ(decoded.skippedCount, 2u);
    ASSERT_EQ(decoded.items.size(), 2u);
    EXPECT_EQ(decoded.items[0].id, "a");
    EXPECT_EQ(decoded.items[1].id, "c");

    auto tombstones = decodeList<BookmarkTombstone>(
        json::array({{{"id", "t"}, {"isFolder", true}, {"deletedAt", 1}}, {{"id", "u"}}}));
    EXPECT_TRUE(tombstones.topLevelValid);
    EXPECT_EQ(tombstones.items.size(), 1u);
    EXPECT_EQ(tombstones.skippedCount, 1u);

    // topLevelValid tells a value that is not a list from an empty list. Both give no items, so a
    // caller that looks only at items cannot tell them apart.
    auto notAList = decodeList<HistoryEntry>(json{{"id", "x"}});
    EXPECT_FALSE(notAList.topLevelValid);
    EXPECT_TRUE(notAList.items.empty());
    EXPECT_TRUE(decodeList<HistoryEntry>(json::array()).topLevelValid);
}

}  // namespace
