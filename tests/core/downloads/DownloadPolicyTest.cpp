#include "core/downloads/DownloadPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

using namespace std::string_literals;

TEST(DownloadPolicy, SanitizedNamesAreOnePathComponent) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a/b:c.txt", "a_b_c.txt"},
        {"  ..hidden.  ", "hidden"},
        // White space is trimmed before the dots, so the space inside stays.
        {". a", " a"},
        {"name .", "name "},
        {"\n\t report.pdf \r\n", "report.pdf"},
        {"\u00A0name\u3000", "name"},
        {"a\0b.txt"s, "ab.txt"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/", "_"},
        {"..:..", "_"},
        // Nothing else changes: backslashes, quotes, control characters, other scripts.
        {"back\\slash \"q\" \x01 文件.txt", "back\\slash \"q\" \x01 文件.txt"},
        {std::string(300, 'x') + ".bin", std::string(300, 'x') + ".bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadPolicy::sanitizeFilename(c.name, "fallback"), c.expected) << c.name;
    }
}

TEST(DownloadPolicy, NamesThatSanitizeToNothingGiveTheFallbackUnchanged) {
    for (const std::string& name : {""s, "..."s, " .\0. \n"s, "\0\0"s, " \u3000. "s}) {
        EXPECT_EQ(DownloadPolicy::sanitizeFilename(name, " odd/fallback. "), " odd/fallback. ") << name;
    }
}

// An existence test over a set of taken paths that records every path it was asked about.
struct Folder {
    std::set<std::string> taken;
    std::vector<std::string> asked;
    std::function<bool(const std::string&)> exists() {
        return [this](const std::string& path) {
            asked.push_back(path);
            return taken.count(path) > 0;
        };
    }
};

TEST(DownloadPolicy, UniqueDestinationTriesNumberedNamesInOrder) {
    struct Case {
        std::string suggested;
        std::vector<std::string> taken;
        std::vector<std::string> tries;  // the last one is the answer
    };
    const std::vector<Case> cases = {
        {"report.pdf", {}, {"report.pdf"}},
        {"report.pdf", {"report.pdf", "report (1).pdf"}, {"report.pdf", "report (1).pdf", "report (2).pdf"}},
        {"archive.tar.gz", {"archive.tar.gz"}, {"archive.tar.gz", "archive.tar (1).gz"}},
        {"README", {"README"}, {"README", "README (1)"}},
        {"", {"download"}, {"download", "download (1)"}},
        {"...", {}, {"download"}},
        {".profile", {"profile"}, {"profile", "profile (1)"}},
        {"a/b:c.txt", {}, {"a_b_c.txt"}},
        {"report (1).pdf", {"report (1).pdf"}, {"report (1).pdf", "report (1) (1).pdf"}},
        {"my file.v2", {"my file.v2"}, {"my file.v2", "my file (1).v2"}},
    };
    for (const auto& c : cases) {
        Folder folder;
        for (const auto& t : c.taken) folder.taken.insert("/home/u/Downloads/" + t);
        std::string result = DownloadPolicy::uniqueDestinationURL("/home/u/Downloads", c.suggested, folder.exists());
        std::vector<std::string> expected;
        for (const auto& t : c.tries) expected.push_back("/home/u/Downloads/" + t);
        EXPECT_EQ(folder.asked, expected) << c.suggested;
        EXPECT_EQ(result, expected.back()) << c.suggested;
    }
}

TEST(DownloadPolicy, UniqueDestinationCountsPastNineAndAcceptsAFolderWithATrailingSlash) {
    Folder folder;
    folder.taken.insert("/dl/report.pdf");
    for (int n = 1; n <= 11; ++n) folder.taken.insert("/dl/report (" + std::to_string(n) + ").pdf");
    EXPECT_EQ(DownloadPolicy::uniqueDestinationURL("/dl/", "report.pdf", folder.exists()), "/dl/report (12).pdf");
    EXPECT_EQ(folder.asked.size(), 13u);
}

TEST(DownloadPolicy, WhenEveryNumberedNameIsTakenARandomSuffixIsReturnedUntested) {
    struct Case {
        std::string suggested;
        std::string lastTry;
        std::string pattern;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "/dl/report (9999).pdf", R"(/dl/report-[0-9A-F]{6}\.pdf)"},
        {"README", "/dl/README (9999)", R"(/dl/README-[0-9A-F]{6})"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto everything = [&](const std::string& path) {
            asked.push_back(path);
            return true;
        };
        std::string first = DownloadPolicy::uniqueDestinationURL("/dl", c.suggested, everything);
        EXPECT_EQ(asked.size(), 10000u) << c.suggested;
        EXPECT_EQ(asked.back(), c.lastTry);
        EXPECT_TRUE(std::regex_match(first, std::regex(c.pattern))) << first;
        EXPECT_EQ(std::count(asked.begin(), asked.end(), first), 0);
        // The suffix is random: two answers differ.
        EXPECT_NE(DownloadPolicy::uniqueDestinationURL("/dl", c.suggested, everything), first);
    }
}

TEST(DownloadPolicy, ResponsesThatAreSavedInsteadOfShown) {
    auto http = [](std::string mime, std::map<std::string, std::string> headers = {}) {
        NavigationResponse r;
        r.isHTTP = true;
        r.statusCode = 200;
        r.mimeType = std::move(mime);
        r.headers = std::move(headers);
        return std::optional<NavigationResponse>(r);
    };
    auto file = [](std::string mime) {
        NavigationResponse r;
        r.url = "file:///tmp/a";
        r.mimeType = std::move(mime);
        return std::optional<NavigationResponse>(r);
    };
    struct Case {
        const char* what;
        std::optional<NavigationResponse> response;
        bool canShow;
        bool download;
    };
    const std::vector<Case> cases = {
        {"a type the view cannot show, without a response", std::nullopt, false, true},
        {"no response", std::nullopt, true, false},
        {"a type the view cannot show", http("text/html"), false, true},
        {"an attachment", http("text/html", {{"content-disposition", "Attachment; filename=a.pdf"}}), true, true},
        {"the word anywhere", http("text/html", {{"content-disposition", "inline; filename=attachment.pdf"}}), true,
         true},
        {"a header name in other case", http("text/html", {{"Content-Disposition", "attachment"}}), true, true},
        {"inline", http("application/pdf", {{"content-disposition", "inline"}}), true, false},
        {"an archive type in capitals", http("APPLICATION/ZIP"), true, true},
        {"the last archive type", http("application/gzip"), true, true},
        {"a type outside the list", http("application/x-gzip"), true, false},
        {"a displayable document", http("application/pdf"), true, false},
        {"a non-HTTP archive", file("application/zip"), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadPolicy::shouldDownloadResponse(c.response, c.canShow), c.download) << c.what;
    }
}

}  // namespace
