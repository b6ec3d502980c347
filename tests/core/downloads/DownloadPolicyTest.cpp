// The download rules as tables: names, unique destinations, byte counts, the response test, the
// toolbar rule, overall progress, the cap and the automatic-download limit.
#include "core/downloads/DownloadPolicy.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

using namespace ostrel;

namespace {
// A total of -1 stands for an unknown size, so a record built with the defaults has no length to
// measure progress against. The id matters only to the cap test, which tells its records apart by
// it.
DownloadItem record(DownloadState state, int64_t received = 0, int64_t total = -1, std::string id = "x") {
    DownloadItem d;
    d.id = std::move(id);
    d.state = state;
    d.receivedBytes = received;
    d.totalBytes = total;
    return d;
}
}  // namespace

// White space is trimmed first and dots second, once each: "  ..hidden.  " loses its blanks, then
// its dots, while in ". a" the blank comes to the front only after its trim is over and stays. A
// name with nothing left, such as "...", becomes the fallback the caller passes. In
// "../../etc/passwd" the slashes turn into underscores and the leading dots go, which gives
// "_.._etc_passwd".
TEST(DownloadPolicy, SanitizesNames) {
    // The case with a NUL byte passes its length of 7, because a string built from the bare
    // literal would end after the "a".
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a/b:c.txt", "a_b_c.txt"},
        {"  ..hidden.  ", "hidden"},
        {". a", " a"},  // white space is trimmed before the dots
        {"...", "FALLBACK"},
        {"", "FALLBACK"},
        {std::string("a\0b.txt", 7), "ab.txt"},
        {"\x01report\x1f\x7f.pdf", "report.pdf"},
        {"line\nbreak.txt", "linebreak.txt"},
        {"\xc2\x85x.txt", "x.txt"},                                // C1 control
        {"invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},          // right-to-left override
        {"\xe2\x81\xa6x\xe2\x81\xa9.pdf", "x.pdf"},                // isolates
        {"bad\xff.bin", "bad_.bin"},                               // not UTF-8
        {"../../etc/passwd", "_.._etc_passwd"},                    // never a way out of the folder
        {"\u00A0name\u3000", "name"},                              // the platform's white space
        {"报告 2024\\\"final\".pdf", "报告 2024\\\"final\".pdf"},  // everything else stays
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadPolicy::sanitizeFilename(c.in, "FALLBACK"), c.out) << c.in;
}

TEST(DownloadPolicy, CapsNamesAt255BytesOnCharacterBoundariesKeepingTheExtension) {
    // 300 letters and ".pdf" make 304 bytes. The cut is taken from the stem, so 251 letters remain
    // in front of the four bytes of the extension.
    std::string longAscii(300, 'a');
    std::string cut = DownloadPolicy::sanitizeFilename(longAscii + ".pdf", "f");
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".pdf");

    std::string chinese;
    for (int i = 0; i < 120; ++i) chinese += "文";  // 3 bytes each
    std::string c = DownloadPolicy::sanitizeFilename(chinese + ".zip", "f");
    // Only an upper bound can hold here. Beside ".zip" there is room for 251 bytes, and 83
    // characters of 3 bytes fill 249 of them, so the name ends at 253 bytes; an 84th character
    // would have to be split.
    EXPECT_LE(c.size(), 255u);
    EXPECT_EQ(c.substr(c.size() - 4), ".zip");
    EXPECT_EQ((c.size() - 4) % 3, 0u) << "cut inside a character";

    // Numbered variants fit too.
    std::set<std::string> taken;
    // The first path asked about is reported as existing and the second as free. Were the stem not
    // shortened again to make room for the number, cutting to 255 bytes could lose the suffix or
    // repeat the first path, and the search for " (1).pdf" below would fail.
    std::string first = DownloadPolicy::uniqueDestinationURL("/d", longAscii + ".pdf", [&](const std::string& p) {
        bool was = taken.count(p) > 0;
        taken.insert(p);
        return !was && taken.size() == 1;
    });
    std::string name = first.substr(3);
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(name.find(" (1).pdf"), std::string::npos) << name;
}

TEST(DownloadPolicy, UniqueDestinations) {
    struct Case {
        std::string suggested;
        std::set<std::string> existing;
        std::string expected;
    } cases[] = {
        {"report.pdf", {}, "/d/report.pdf"},
        {"report.pdf", {"/d/report.pdf", "/d/report (1).pdf"}, "/d/report (2).pdf"},
        {"archive.tar.gz", {"/d/archive.tar.gz"}, "/d/archive.tar (1).gz"},
        {"", {"/d/download"}, "/d/download (1)"},
        {".profile", {"/d/profile"}, "/d/profile (1)"},
        {"README", {"/d/README"}, "/d/README (1)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto path = DownloadPolicy::uniqueDestinationURL("/d", c.suggested, [&](const std::string& p) {
            asked.push_back(p);
            return c.existing.count(p) > 0;
        });
        EXPECT_EQ(path, c.expected) << c.suggested;
        // One question for each taken path and one for the free path: the search neither skips a
        // number nor asks twice.
        EXPECT_EQ(asked.size(), c.existing.size() + 1);
    }
    // All 9999 numbered names taken: a random six-character form, untested.
    int calls = 0;
    auto path = DownloadPolicy::uniqueDestinationURL("/d", "a.txt", [&](const std::string&) {
        ++calls;
        return true;
    });
    // The plain name and the numbers 1 to 9999 make 10000 questions. The random name is returned
    // without a further one, so a predicate that always says "exists" can't keep the search going
    // forever.
    EXPECT_EQ(calls, 10000);
    ASSERT_EQ(path.size(), std::string("/d/a-XXXXXX.txt").size());
    EXPECT_EQ(path.substr(0, 5), "/d/a-");
    EXPECT_EQ(path.substr(path.size() - 4), ".txt");
}

// A number already in the suggestion is treated as plain text: when "report (1).pdf" is taken, the
// next try is "report (1) (1).pdf" and not "report (2).pdf". A folder given with a trailing slash
// must not yield a double one.
TEST(DownloadPolicy, UniqueDestinationAsksAboutEachCandidateInOrder) {
    struct Case {
        std::string folder, suggested;
        int taken;  // the name and this many numbered ones exist
        std::vector<std::string> asked;
    } cases[] = {
        {"/d", "report (1).pdf", 1, {"/d/report (1).pdf", "/d/report (1) (1).pdf"}},
        {"/d/", "a/b:c.txt", 0, {"/d/a_b_c.txt"}},
        {"/d", "my file.v2", 0, {"/d/my file.v2"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto path = DownloadPolicy::uniqueDestinationURL(c.folder, c.suggested, [&](const std::string& p) {
            asked.push_back(p);
            return static_cast<int>(asked.size()) <= c.taken;
        });
        EXPECT_EQ(asked, c.asked) << c.suggested;
        EXPECT_EQ(path, c.asked.back()) << c.suggested;
    }
    // Past nine the numbers simply grow.
    std::vector<std::string> asked;
    auto path = DownloadPolicy::uniqueDestinationURL("/d", "report.pdf", [&](const std::string& p) {
        asked.push_back(p);
        return asked.size() <= 12;
    });
    EXPECT_EQ(path, "/d/report (12).pdf");
    // Index 0 is the plain name, so index n carries number n. The first 12 answers cover the plain
    // name and 1 to 11, which leaves 12 as the free one.
    EXPECT_EQ(asked[10], "/d/report (10).pdf");
}

TEST(DownloadPolicy, TheUntestedFormAfterTheLastNumberIsFreshUpperCaseHex) {
    for (std::string suggested : {"report.pdf", "README"}) {
        std::string last;
        auto everything = [&](const std::string& p) {
            last = p;
            return true;
        };
        auto first = DownloadPolicy::uniqueDestinationURL("/d", suggested, everything);
        // The random path is never passed to the predicate, so the last path seen is still the one
        // numbered 9999.
        EXPECT_EQ(last, suggested == "README" ? "/d/README (9999)" : "/d/report (9999).pdf");
        std::regex form(suggested == "README" ? R"(/d/README-[0-9A-F]{6})" : R"(/d/report-[0-9A-F]{6}\.pdf)");
        EXPECT_TRUE(std::regex_match(first, form)) << first;
        // Six hex digits allow 16,777,216 forms, so two searches in a row practically never agree
        // unless the digits are fixed or seeded alike.
        EXPECT_NE(DownloadPolicy::uniqueDestinationURL("/d", suggested, everything), first);
    }
}

// The unit is picked from the exact count and the rounding comes after it, so 1048575 bytes read
// "1024 KB" and not "1.0 MB". Halves go up: 2560 bytes are 2.5 KB and show as 3. One byte still
// counts as 1 KB, while zero and negative counts give "0 KB". Megabytes have one decimal below 100
// MB and none from there on, and gigabytes are the largest unit.
TEST(DownloadPolicy, FormatsByteCounts) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {-5, "0 KB"},
        {1, "1 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2560, "3 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {104857599, "100.0 MB"},
        {104857600, "100 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.00 GB"},
        {5LL << 40, "5120.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadPolicy::formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(DownloadPolicy, ResponseTest) {
    auto http = [](std::string mime, std::map<std::string, std::string> headers = {}) {
        NavigationResponse r;
        r.isHTTP = true;
        r.mimeType = std::move(mime);
        r.headers = std::move(headers);
        return std::optional<NavigationResponse>(r);
    };
    // isHTTP keeps its default here, so the zip type alone must not force a download when the view
    // can show the response.
    std::optional<NavigationResponse> fileZip = NavigationResponse{};
    fileZip->mimeType = "application/zip";
    // A response that can't be shown is downloaded even when nothing else is known about it.
    // Otherwise the disposition is searched for "attachment" anywhere and in either case, so a
    // mere file name containing the word is enough.
    struct Case {
        const char* what;
        std::optional<NavigationResponse> response;
        bool canShow;
        bool download;
    } cases[] = {
        {"cannot show, no response", std::nullopt, false, true},
        {"no response", std::nullopt, true, false},
        {"attachment", http("text/html", {{"content-disposition", "Attachment; filename=a.txt"}}), true, true},
        {"substring", http("text/html", {{"content-disposition", "inline; filename=attachment.txt"}}), true, true},
        {"upper-case zip", http("APPLICATION/ZIP"), true, true},
        {"gzip", http("application/gzip"), true, true},
        {"pdf shown", http("application/pdf"), true, false},
        {"html shown", http("text/html", {{"content-disposition", "inline"}}), true, false},
        {"non-http zip", fileZip, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadPolicy::shouldDownloadResponse(c.response, c.canShow), c.download) << c.what;
}

TEST(DownloadPolicy, ToolbarButtonShowsWithRecordsOrAnOpenPopover) {
    std::vector<DownloadItem> none, one{record(DownloadState::completed)};
    EXPECT_FALSE(DownloadPolicy::shouldShowToolbarButton(none, false));
    EXPECT_TRUE(DownloadPolicy::shouldShowToolbarButton(none, true));
    EXPECT_TRUE(DownloadPolicy::shouldShowToolbarButton(one, false));
    EXPECT_TRUE(DownloadPolicy::shouldShowToolbarButton(one, true));
}

// Only running downloads of known size enter the sum, each with its received bytes held to its
// total: 300 of 100 beside 0 of 100 gives 100/200, not 300/200. The result is raised to at least
// 0.05, so 1 MB of 100 MB doesn't show as 0.01, and unknown sizes alone give that same minimum. No
// value at all means that nothing is running.
TEST(DownloadPolicy, OverallProgress) {
    using S = DownloadState;
    struct Case {
        const char* what;
        std::vector<DownloadItem> items;
        std::optional<double> expected;
    } cases[] = {
        {"nothing running", {record(S::completed, 5, 10), record(S::failed)}, std::nullopt},
        {"unknown sizes only", {record(S::downloading, 500), record(S::downloading)}, 0.05},
        {"1 MB of 100 MB", {record(S::downloading, 1 << 20, 100 << 20)}, 0.05},
        {"half", {record(S::downloading, 50, 100)}, 0.5},
        {"over-received counts as done", {record(S::downloading, 300, 100), record(S::downloading, 0, 100)}, 0.5},
        {"never above 1", {record(S::downloading, 900, 100)}, 1.0},
        {"unknown beside known", {record(S::downloading, 25, 100), record(S::downloading, 999)}, 0.25},
        {"finished ones do not count", {record(S::downloading, 25, 100), record(S::completed, 100, 100)}, 0.25},
    };
    for (const auto& c : cases) {
        auto p = DownloadPolicy::overallProgress(c.items);
        ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.what;
        if (p) {
            EXPECT_DOUBLE_EQ(*p, *c.expected) << c.what;
        }
    }
}

// The list runs from newest to oldest. The new record goes to the front, which makes 201, and the
// cap then removes from the back: "old199" goes and "old198" becomes the last.
TEST(DownloadPolicy, CapDropsTheOldestFinishedRecordsButNeverARunningOne) {
    std::vector<DownloadItem> list;
    for (int i = 0; i < 200; ++i) list.push_back(record(DownloadState::completed, 0, -1, "old" + std::to_string(i)));
    auto capped = DownloadPolicy::listWithNewRecord(list, record(DownloadState::downloading, 0, -1, "new"));
    ASSERT_EQ(capped.size(), 200u);
    EXPECT_EQ(capped.front().id, "new");
    EXPECT_EQ(capped.back().id, "old198");

    // The oldest one is still running: the oldest finished one goes instead.
    list.back().state = DownloadState::downloading;
    capped = DownloadPolicy::listWithNewRecord(list, record(DownloadState::downloading, 0, -1, "new"));
    ASSERT_EQ(capped.size(), 200u);
    EXPECT_EQ(capped.back().id, "old199");
    // "old199" is passed over because it runs, so "old198" goes in its place and the order of the
    // others is kept.
    EXPECT_EQ(capped[capped.size() - 2].id, "old197");

    // Everything running: the list grows past the cap rather than lose a running download.
    for (auto& d : list) d.state = DownloadState::downloading;
    capped = DownloadPolicy::listWithNewRecord(list, record(DownloadState::downloading, 0, -1, "new"));
    EXPECT_EQ(capped.size(), 201u);
}

// Three starts within 60 seconds use up the allowance. At 159.9 the start at 100 is 59.9 seconds
// old and still counts; at 160.5 it is 60.5 seconds old and drops out, which leaves two.
TEST(DownloadPolicy, AutomaticDownloadsAreLimitedPerWindow) {
    std::deque<double> starts;
    EXPECT_TRUE(DownloadPolicy::allowsAutomaticDownload(starts, 100));
    starts = {100, 101, 102};
    EXPECT_FALSE(DownloadPolicy::allowsAutomaticDownload(starts, 103));
    EXPECT_FALSE(DownloadPolicy::allowsAutomaticDownload(starts, 159.9));
    // This also shows that a refused request isn't recorded as a start: with 103 and 159.9 in the
    // list, four would still be inside the window.
    EXPECT_TRUE(DownloadPolicy::allowsAutomaticDownload(starts, 160.5));
}
