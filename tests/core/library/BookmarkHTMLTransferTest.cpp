/*
 * Checks how bookmarks are written to and read from the HTML bookmark file format that browsers
 * exchange. Raw file bytes go through textFromFileData to become UTF-8, importHTML merges that
 * text into the folders and bookmarks it is given, and exportHTML goes the other way. Results are
 * mostly compared by address and folder name, with a fixed clock so that creation times can be
 * checked. Further tests cover duplicates, the capacity limit and damaged markup. The last one
 * drives the scanner directly and bounds the number of bytes it looks at.
 */
#include "core/foundation/FileIO.h"
#include "core/library/BookmarkHTMLScanner.h"
#include "core/library/BookmarkHTMLTransfer.h"
#include "core/library/LibraryPolicy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(OSTREL_TEST_FIXTURES) / "library";
// A fixed time makes creation times predictable. A double of this size still resolves well below
// the millisecond steps an import uses.
constexpr double kNow = 1800000000.0;

// A missing fixture throws here, so a test cannot go on with empty text and pass by accident.
std::string fixture(const char* name) { return fileio::readFile(kFixtures / name).value(); }

BookmarkEntry bookmark(std::string id, std::string title, std::string url, std::optional<std::string> folderID,
                       double createdAt) {
    return BookmarkEntry::make(std::move(id), std::move(title), std::nullopt, std::move(url), std::move(folderID),
                               createdAt, std::nullopt, false, "", "", "", 0);
}

// What a test checks of an imported bookmark: its title and the name of its folder ("" = none).
struct Placed {
    std::string title;
    std::string folder;
    bool pinned;
    // The comparison lets whole maps be checked at once, and the stream operator below lets a
    // failed check print the fields.
    bool operator==(const Placed&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Placed& p) {
        return os << "{\"" << p.title << "\", folder \"" << p.folder << "\", pinned " << p.pinned << "}";
    }
};

// Folder ids are replaced by names, since a test cannot know the id of a folder the import made. A
// bookmark that points to a folder absent from the result makes at() throw. Two bookmarks with one
// address would collapse into one entry, so tests that care also check a count or size.
std::map<std::string, Placed> byURL(const BookmarkHTMLImportResult& r) {
    std::map<std::string, std::string> names;
    for (const auto& f : r.folders) names[f.id] = f.name;
    std::map<std::string, Placed> out;
    for (const auto& b : r.bookmarks)
        out[b.url] = {b.title, b.folderID ? names.at(*b.folderID) : "", b.isPinnedToStartPage};
    return out;
}

std::vector<std::string> folderNames(const std::vector<BookmarkFolder>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) out.push_back(f.name);
    return out;
}

// Puts the lines inside one outer list, so links in the body that follow no folder heading belong
// to the top level.
std::string wrap(const std::string& body) {
    return "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n" + body + "\n</DL><p>";
}

}  // namespace

TEST(BookmarkHTMLExport, MatchesTheFileFormatByteForByte) {
    // The inputs carry the awkward cases: markup characters in names, titles and addresses,
    // fractional times, a folder without bookmarks, a bookmark without a title and one whose
    // folder id matches no folder.
    std::vector<BookmarkFolder> folders = {BookmarkFolder::make("f-1", "Work & Play", "folder.fill", 1700000000.9,
                                                                std::nullopt, 0, true),
                                           BookmarkFolder::make("f-2", "Empty <folder>", "folder.fill", 123.9,
                                                                std::nullopt, 1, true)};
    std::vector<BookmarkEntry> bookmarks = {bookmark("b2", "", "https://kernel.org/", std::nullopt, 1600000000),
                                            bookmark("b1", "Say \"hi\" & <bye>", "https://example.com/?a=1&b=2", "f-1",
                                                     1700000001.5),
                                            bookmark("b3", "Orphan's page", "https://orphan.example/", "missing", 42.0),
                                            bookmark("b4", "Second in F1", "http://b.example/x", "f-1", 1700000002)};
    EXPECT_EQ(BookmarkHTMLTransfer::exportHTML(folders, bookmarks), fixture("export-small.html"));

    // An empty library still gives a complete header and an opened and closed list, with no line
    // break at the end.
    EXPECT_EQ(BookmarkHTMLTransfer::exportHTML({}, {}),
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n</DL><p>");
}

TEST(BookmarkHTMLExport, ExportThenImportGivesTheSameFoldersAndBookmarks) {
    std::vector<BookmarkFolder> folders = {
        BookmarkFolder::make("f-1", "Work & Play", "folder.fill", 10, std::nullopt, 0, true),
        BookmarkFolder::make("f-2", "中文 \"引号\" <尖括号>", "folder.fill", 11, std::nullopt, 1, false),
        BookmarkFolder::make("f-3", "Empty", "folder.fill", 12, std::nullopt, 2, true)};
    // The text "&amp;" in the first address and "&lt;" in the last title are literal. Export has
    // to escape their ampersands again, or import would turn them into "&" and "<".
    std::vector<BookmarkEntry> bookmarks = {bookmark("b1", "Say \"hi\" & <bye> it's",
                                                     "https://example.com/?a=1&b=2&amp;c", "f-1", 1),
                                            bookmark("b2", "Top", "https://top.example/", std::nullopt, 2),
                                            bookmark("b3", "&lt; literally", "http://lit.example/", "f-2", 3)};
    const std::string html = BookmarkHTMLTransfer::exportHTML(folders, bookmarks);

    auto imported = BookmarkHTMLTransfer::importHTML(html, {}, {}, kNow);
    // Order counts in this comparison, and the empty folder has to come back too.
    EXPECT_EQ(folderNames(imported.folders), folderNames(folders));
    std::map<std::string, std::string> names;
    for (const auto& f : folders) names[f.id] = f.name;
    std::map<std::string, std::pair<std::string, std::string>> expected, actual;
    // Ids are left out on purpose of this comparison: each bookmark is matched by its address,
    // then by its title and the name of its folder.
    for (const auto& b : bookmarks) expected.insert({b.url, {b.title, b.folderID ? names[*b.folderID] : ""}});
    std::map<std::string, std::string> importedNames;
    for (const auto& f : imported.folders) importedNames[f.id] = f.name;
    for (const auto& b : imported.bookmarks)
        actual.insert({b.url, {b.title, b.folderID ? importedNames[*b.folderID] : ""}});
    EXPECT_EQ(imported.importedCount, 3);
    EXPECT_EQ(actual, expected);

    // Re-importing into the library it came from adds nothing.
    auto again =
        BookmarkHTMLTransfer::importHTML(BookmarkHTMLTransfer::exportHTML(imported.folders, imported.bookmarks),
                                         imported.folders, imported.bookmarks, kNow + 10);
    // The later clock value must not show anywhere. The full lists are compared, so even a
    // refreshed time or a reordered entry would fail.
    EXPECT_EQ(again.importedCount, 0);
    EXPECT_EQ(again.folders, imported.folders);
    EXPECT_EQ(again.bookmarks, imported.bookmarks);
}

TEST(BookmarkHTMLImport, ReadsAnotherBrowsersFile) {
    auto r = BookmarkHTMLTransfer::importHTML(fixture("other-browser.html"), {}, {}, kNow);
    // The format nests lists but the names come back as one flat list, in the order the headings
    // appear.
    EXPECT_EQ(folderNames(r.folders), (std::vector<std::string>{"Toolbar Stuff", "Dev <Tools>", "Reading"}));
    for (const auto& f : r.folders) {
        EXPECT_EQ(f.createdAt, kNow);  // ADD_DATE is not taken over
        EXPECT_TRUE(f.isPinnedToStartPage);
        EXPECT_EQ(f.iconName, "folder.fill");
    }
    // A bookmark is pinned only when it has no folder. "After nested" is back in "Toolbar Stuff",
    // so closing an inner list returns to the outer folder. The image link has no text, and its
    // address serves as the title.
    const std::map<std::string, Placed> expected = {
        {"https://www.mozilla.org/en-US/firefox/", {"Firefox & Friends", "", true}},
        {"https://stuff.example/one", {"Stuff one", "Toolbar Stuff", false}},
        {"https://developer.mozilla.org/?q=a&b=c", {"MDN \u2014 Web Docs \U0001F600 caf\u00e9", "Dev <Tools>", false}},
        {"https://example.com/it's-here", {"It's \"quoted\"  bold", "Dev <Tools>", false}},
        {"https://after.example/", {"After nested", "Toolbar Stuff", false}},
        {"https://news.example/", {"News", "Reading", false}},
        {"https://single.example/a\"b", {"Single quoted", "Reading", false}},
        {"https://top.example/", {"Top level", "", true}},
        {"https://img.example/", {"https://img.example/", "", true}},
    };
    EXPECT_EQ(byURL(r), expected);
    EXPECT_EQ(r.importedCount, 9);
    EXPECT_EQ(r.skippedForCapacityCount, 0);
    // Each imported bookmark is 1 ms after the one before; addBookmark puts the newest first.
    ASSERT_EQ(r.bookmarks.size(), 9u);
    // Newest first means that the file's first link ends up at the back.
    EXPECT_EQ(r.bookmarks.back().url, "https://www.mozilla.org/en-US/firefox/");
    EXPECT_DOUBLE_EQ(r.bookmarks.back().createdAt, kNow);
    // The ninth bookmark comes eight steps of 1 ms after the first.
    EXPECT_DOUBLE_EQ(r.bookmarks.front().createdAt, kNow + 0.008);
}

TEST(BookmarkHTMLImport, ReadsFilesThatAreNotUTF8) {
    // Import works on UTF-8 text, so file bytes have to go through textFromFileData first.
    auto gb =
        BookmarkHTMLTransfer::importHTML(BookmarkHTMLTransfer::textFromFileData(fixture("gb18030.html")), {}, {}, kNow);
    EXPECT_EQ(folderNames(gb.folders), std::vector<std::string>{"技术文章"});
    // The title includes a character beyond the basic plane, which GB18030 stores in four bytes,
    // so a decoder limited to two-byte codes would fail here.
    EXPECT_EQ(byURL(gb), (std::map<std::string, Placed>{{"https://gb.example/文章",
                                                         {"中文标题 \U00020000罕见字", "技术文章", false}},
                                                        {"https://www.baidu.com/", {"百度一下", "", true}}}));

    auto u16 = BookmarkHTMLTransfer::importHTML(BookmarkHTMLTransfer::textFromFileData(fixture("utf16-bom.html")), {},
                                                {}, kNow);
    EXPECT_EQ(folderNames(u16.folders), std::vector<std::string>{"Ünïcödé 文件夹"});
    EXPECT_EQ(byURL(u16),
              (std::map<std::string, Placed>{{"https://utf16.example/路径", {"十六位 ✓", "Ünïcödé 文件夹", false}}}));
}

TEST(BookmarkHTMLImport, FileDataDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // The UTF-16 case gives its length of 8 because the bytes include zeros, which would end a
    // plain literal early. In the case that wrongly claims UTF-8, D6 D0 is not a valid sequence,
    // so the claim is dropped and the bytes are read as GBK. The declaration itself stays in the
    // text.
    const Case cases[] = {
        {"UTF-8 as it is", "<A>\xe4\xb8\xad</A>", "<A>\xe4\xb8\xad</A>"},
        {"UTF-8 mark dropped", "\xef\xbb\xbf<A>x</A>", "<A>x</A>"},
        {"UTF-16 big-endian mark", std::string("\xfe\xff\x00<\x4e\x2d\x00>", 8), "<中>"},
        {"declared GBK", "<meta charset=\"gbk\"><A>\xd6\xd0</A>", "<meta charset=\"gbk\"><A>中</A>"},
        {"claims UTF-8 but is GBK", "<META CONTENT=\"text/html; charset=UTF-8\">\xd6\xd0",
         "<META CONTENT=\"text/html; charset=UTF-8\">中"},
        {"declared Latin-1", "<meta charset=iso-8859-1>caf\xe9", "<meta charset=iso-8859-1>caf\u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(BookmarkHTMLTransfer::textFromFileData(c.bytes), c.text) << c.name;
}

TEST(BookmarkHTMLImport, HeadingsAndListsFollowTheFolderRules) {
    // The first three headings name a browser's own root, so they make no folder and their links
    // land at the top level. "Bookmarks bar" is not among those names and becomes a normal folder.
    // Tags inside a heading stay part of the name, and a heading with an empty list still makes
    // its folder.
    const std::string html = wrap(
        "<DT><H3>Bookmarks</H3>\n<DL><p><DT><A HREF=\"https://a.example/\">A</A></DL><p>\n"
        "<DT><H3>BOOKMARKS</H3><DL><p><DT><A HREF=\"https://b.example/\">B</A></DL><p>\n"
        "<DT><H3>书签栏</H3><DL><p><DT><A HREF=\"https://c.example/\">C</A></DL><p>\n"
        "<DT><H3>Bookmarks bar</H3><DL><p><DT><A HREF=\"https://d.example/\">D</A></DL><p>\n"
        "<DT><H3><b>Bold</b> name</H3><DL><p></DL><p>\n"
        "<DT><H3>  existing  </H3><DL><p><DT><A HREF=\"https://e.example/\">E</A></DL><p>\n"
        "</DL><p></DL><p></DL><p>\n"  // unmatched closings never empty the stack
        "<DT><A HREF=\"https://f.example/\">F</A>\n"
        "<DT><A HREF=\"javascript:void(0)\">J</A><DT><A HREF=\"file:///etc/passwd\">P</A><DT><A HREF=\"ftp://x/\">X</A>\n"
        "<DT><A HREF=\"HTTPS://UPPER.example/\">U</A>\n"
        "<DT><A HREF=\"https://entity.example/\">&amp;lt; is &lt;</A>\n"
        "<DT><A HREF=\"https://unclosed.example/\">never closed\n"
        "<DT><A HREF=\"https://g.example/\">G</A>");
    // Spelled with a capital and without spaces, unlike the heading "  existing  ". The import has
    // to match them after trimming and ignoring case, not add a second folder.
    std::vector<BookmarkFolder> existing = {BookmarkFolder::make("EX", "Existing", "star", 1, std::nullopt, 0, false)};
    auto r = BookmarkHTMLTransfer::importHTML(html, existing, {}, kNow);
    EXPECT_EQ(folderNames(r.folders), (std::vector<std::string>{"Existing", "Bookmarks bar", "<b>Bold</b> name"}));
    // A matched folder keeps everything it had, including its own icon and its unpinned state.
    EXPECT_EQ(r.folders[0], existing[0]);
    // Only http and https addresses are taken, in either case, and the upper-case one keeps its
    // spelling. Entities are decoded once, so "&amp;lt;" becomes the text "&lt;" and not "<". The
    // link that is never closed is dropped, while the one after it is still read.
    const std::map<std::string, Placed> expected = {
        {"https://a.example/", {"A", "", true}},          {"https://b.example/", {"B", "", true}},
        {"https://c.example/", {"C", "", true}},          {"https://d.example/", {"D", "Bookmarks bar", false}},
        {"https://e.example/", {"E", "Existing", false}}, {"https://f.example/", {"F", "", true}},
        {"HTTPS://UPPER.example/", {"U", "", true}},      {"https://entity.example/", {"&lt; is <", "", true}},
        {"https://g.example/", {"G", "", true}},
    };
    EXPECT_EQ(byURL(r), expected);
    EXPECT_EQ(r.importedCount, 9);
}

TEST(BookmarkHTMLImport, DuplicatesAreSkippedAndOnlyRealAdditionsCount) {
    std::vector<BookmarkFolder> folders = {
        BookmarkFolder::make("F", "Folder", "folder.fill", 1, std::nullopt, 0, true)};
    // This entry and the first link below differ in outer spaces, in the case of the host and in
    // the final slash. They still count as the same page in the same folder.
    std::vector<BookmarkEntry> bookmarks = {bookmark("OLD", "Old", "https://dup.example/", "F", 5)};
    const std::string html = wrap(
        "<DT><H3>folder</H3><DL><p>\n"
        "<DT><A HREF=\" https://DUP.example \">Same page, same folder</A>\n"
        "<DT><A HREF=\"https://new.example/\">New</A>\n"
        "<DT><A HREF=\"https://new.example\">New again</A>\n"
        "</DL><p>\n"
        "<DT><A HREF=\"https://new.example/\">New at the top</A>");
    auto r = BookmarkHTMLTransfer::importHTML(html, folders, bookmarks, kNow);
    // The top-level link is not a duplicate (another folder): addBookmark refreshes the existing
    // bookmark in place, which adds nothing.
    EXPECT_EQ(r.importedCount, 1);
    ASSERT_EQ(r.bookmarks.size(), 2u);
    // The skipped duplicate leaves the old entry untouched, with its title and its time of 5.
    EXPECT_EQ(r.bookmarks[1], bookmarks[0]);
    EXPECT_EQ(r.bookmarks[0].url, "https://new.example/");
    // The refresh gave the entry the later title, so the last link in the file wins.
    EXPECT_EQ(r.bookmarks[0].title, "New at the top");
}

TEST(BookmarkHTMLImport, FullLibraryKeepsEveryBookmarkAndReportsWhatWasLeftOut) {
    std::vector<BookmarkEntry> bookmarks;
    // Stops one short of the maximum, which leaves room for exactly one new bookmark.
    for (size_t i = 0; i + 1 < LibraryPolicy::maxBookmarkCount; ++i)
        bookmarks.push_back(
            bookmark("B" + std::to_string(i), "t", "https://e" + std::to_string(i) + ".example/", std::nullopt, 1));
    const std::string html = wrap(
        "<DT><A HREF=\"https://first-new.example/\">fits</A>\n"
        "<DT><A HREF=\"https://second-new.example/\">no room</A>\n"
        "<DT><A HREF=\"https://third-new.example/\">no room</A>\n"
        "<DT><H3>Moved</H3><DL><p><DT><A HREF=\"https://e7.example/\">Refreshed</A></DL><p>");
    auto r = BookmarkHTMLTransfer::importHTML(html, {}, bookmarks, kNow);
    // The first link takes the free place, the next two find the library full, and the last one
    // refreshes an existing entry and counts as neither added nor skipped.
    EXPECT_EQ(r.importedCount, 1);
    EXPECT_EQ(r.skippedForCapacityCount, 2);
    ASSERT_EQ(r.bookmarks.size(), LibraryPolicy::maxBookmarkCount);
    // Checks by id, because the refreshed entry changes its title and folder but has to remain the
    // same record.
    for (const auto& b : bookmarks)
        EXPECT_TRUE(std::any_of(r.bookmarks.begin(), r.bookmarks.end(), [&](const BookmarkEntry& x) {
            return x.id == b.id;
        })) << b.id;
    // Refreshing an existing bookmark needs no room.
    auto e7 = std::find_if(r.bookmarks.begin(), r.bookmarks.end(), [](const BookmarkEntry& x) { return x.id == "B7"; });
    // The title and the folder both come from the file, so the refresh also moved the bookmark
    // into "Moved".
    EXPECT_EQ(e7->title, "Refreshed");
    EXPECT_TRUE(e7->folderID.has_value());

    // A library already past the cap (a sync merge applies none) loses nothing either.
    auto over = bookmarks;
    for (int i = 0; i < 10; ++i)
        over.push_back(
            bookmark("X" + std::to_string(i), "t", "https://x" + std::to_string(i) + ".example/", std::nullopt, 1));
    auto r2 = BookmarkHTMLTransfer::importHTML(html, {}, over, kNow);
    EXPECT_EQ(r2.importedCount, 0);
    // All four links are left out this time. Past the cap even the link to e7, which was refreshed
    // in the first run, is not applied, and the list comes back equal to the input.
    EXPECT_EQ(r2.skippedForCapacityCount, 4);
    EXPECT_EQ(r2.bookmarks, over);
}

TEST(BookmarkHTMLImport, HandWrittenScannerCopesWithAwkwardMarkup) {
    struct Case {
        const char* name;
        std::string html;
        std::map<std::string, Placed> expected;
    };
    // The filler alone is as long as the cap, so the prefix in front of it puts the address over.
    const std::string longURL = "https://long.example/" + std::string(BookmarkHTMLTransfer::kMaxURLBytes, 'a');
    // In the numeric case "&#x26;" and "&#38" both give "&", while 0 and a number above the
    // Unicode range give the replacement character and an unknown name stays as written. In the
    // comment case the text from the stray "<" to the next ">" is read as a tag, so the "2" goes
    // and three spaces remain. An address over the cap is skipped whole, never cut short.
    const Case cases[] = {
        {"everything on one line",
         "<DL><p><DT><H3>A</H3><DL><p><DT><A HREF=\"https://1.example/\">1</A></DL><p><DT><A HREF=\"https://2.example/\">2</A></DL>",
         {{"https://1.example/", {"1", "A", false}}, {"https://2.example/", {"2", "", true}}}},
        {"attributes in any case, spacing and order, unquoted values",
         "<dl><dt><a add_date=1 HrEf = https://3.example/?x=1 last_visit='2'>3</a></dl>",
         {{"https://3.example/?x=1", {"3", "", true}}}},
        {"a quote left open runs only to the end of its tag",
         "<DL><DT><A HREF=\"https://4.example/>4</A></DL>",
         {{"https://4.example/", {"4", "", true}}}},
        {"numeric references without semicolon and unknown names",
         "<DL><DT><A HREF=\"https://5.example/&#x26;&#38\">&#65&#66; &bogus; &#0; &#x110000;</A></DL>",
         {{"https://5.example/&&", {"AB &bogus; \uFFFD \uFFFD", "", true}}}},
        {"comments and stray less-than signs",
         "<DL><!-- <DT><A HREF=\"https://hidden.example/\">no</A> --><DT><A HREF=\"https://6.example/\">1 < 2 <!-- c --> x</A></DL>",
         {{"https://6.example/", {"1   x", "", true}}}},
        {"an address past the size cap is skipped",
         "<DL><DT><A HREF=\"" + longURL + "\">long</A><DT><A HREF=\"https://7.example/\">7</A></DL>",
         {{"https://7.example/", {"7", "", true}}}},
        {"a link without an address or text",
         "<DL><DT><A NAME=\"x\">no href</A><DT><A HREF=\"https://8.example/\"></A></DL>",
         {{"https://8.example/", {"https://8.example/", "", true}}}},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure below, since the comparison alone does not tell which
        // case it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(byURL(BookmarkHTMLTransfer::importHTML(c.html, {}, {}, kNow)), c.expected);
    }
    // Text that is no bookmark file imports nothing and never fails.
    for (const std::string& junk :
         {std::string(), std::string("<<<<>>>>"), std::string(100000, '<'),
          std::string("<A HREF=\"") + std::string(BookmarkHTMLTransfer::kMaxContentBytes * 2, 'x'),
          std::string("\0\xff<DL", 5)}) {
        // The inputs include empty text, a link whose address never ends and is twice the content
        // cap, and a string with a zero byte that needs its explicit length of 5.
        auto r = BookmarkHTMLTransfer::importHTML(junk, {}, {}, kNow);
        EXPECT_EQ(r.importedCount, 0);
        EXPECT_TRUE(r.bookmarks.empty());
    }
}

// Work is counted in bytes looked at, not timed: broken markup must not make a reader look at the
// same bytes again for every "<" that follows.
TEST(BookmarkHTMLImport, TheScannerLooksAtEachByteOnlyAFewTimes) {
    // Large enough that work growing with the square of the length would go far past the limit
    // checked at the end.
    const size_t size = 48u << 10;
    // Repeats the unit until the target size is reached, which can overshoot by less than one
    // unit, and then adds the tail once. A lone tail places the only closing character at the far
    // end of the text.
    auto repeat = [&](const std::string& unit, const std::string& tail = "") {
        std::string out;
        while (out.size() < size) out += unit;
        return out + tail;
    };
    // Each case leaves something open, except the well-formed file, which shows that normal input
    // keeps to the same bound.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"unclosed tags with an open quote", repeat("<a x=\"")},
        {"tags whose quote never closes", repeat("<a x=\">")},
        {"tags that never end", repeat("<a ")},
        {"open quotes and one far end", repeat("<a x=\"", ">")},
        {"links that never close", repeat("<DT><A HREF=\"https://a.example/\">", "</DL>")},
        {"headings that never close", repeat("<H3>name<b>")},
        {"a well-formed file", repeat("<DT><A HREF=\"https://a.example/\">a</A>\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BookmarkHTMLScanner scanner(c.text);
        // Driven the way an import drives it.
        while (auto tag = scanner.next()) {
            // Only start tags of links and headings ask for content; every other tag is passed
            // over. The content search has a byte cap and is also told about tags such as dt and
            // dl, so an unclosed link need not be searched to the end of the file.
            if (!tag->isEndTag && (tag->is("a") || tag->is("h3")))
                scanner.contentUntilEndTag(tag->is("a") ? "a" : "h3", BookmarkHTMLTransfer::kMaxContentBytes,
                                           {"a", "dt", "dl", "h3"}, {"dl"});
        }
        // For 48 KiB the bound is 393,216 bytes. The unit with the open quote is 6 bytes long and
        // fits 8,192 times, so reading on to the end from each one would take about 200 million. A
        // fixed multiple of the length therefore catches repeated scanning without depending on
        // the speed of the machine.
        EXPECT_LE(scanner.examinedBytes(), 8 * c.text.size());
    }
}
