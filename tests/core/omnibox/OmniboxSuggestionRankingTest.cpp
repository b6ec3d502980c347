/*
 * These tests fix the order, contents and scores of the suggestion rows that rank() builds from
 * history and bookmarks. The rows carry no score, so expectRows rebuilds the candidate pools from
 * the same input, and scoreOf finds the candidate behind a row and scores it again. Expected
 * scores are written as a base for the kind of match plus a bonus, which shows which part a change
 * has moved. Site rows come first, then pages, then an optional search row, and the later tests
 * cover limits, ties, duplicates and letter case within that layout.
 */
#include <gtest/gtest.h>

#include "core/omnibox/OmniboxSuggestionPolicy.h"
#include "OmniboxTestLibrary.h"

using namespace ostrel;
using namespace ostrel::omniboxtest;

namespace {

struct ExpectedRow {
    std::string id;
    OmniboxSuggestionKind kind;
    std::string title;
    std::string subtitle;
    std::string url;
    std::string completionText;
    int64_t score;
};

struct Needles {
    std::string raw, host, bare;
    bool queryHasPath = false;
};

// The score the row's candidate earns for the needles: host rows by authority, page rows by id.
std::optional<int64_t> scoreOf(const OmniboxSuggestion& row, const OmniboxCandidatePools& pools, const Needles& n) {
    if (row.kind == OmniboxSuggestionKind::host) {
        for (const auto& site : pools.hosts) {
            // A site row's title is its authority, which makes it the key back to the candidate.
            if (site.authority == row.title)
                return OmniboxSuggestionPolicy::scoreHostCandidate(site, n.raw, n.host, n.bare);
        }
    } else {
        for (const auto& page : pools.fullLinks) {
            // Page rows carry the candidate's id behind "link-", so the prefix is added before
            // comparing.
            if ("link-" + page.id == row.id)
                return OmniboxSuggestionPolicy::scoreFullLinkCandidate(page, n.raw, n.host, n.bare, n.queryHasPath);
        }
    }
    // Reached when no candidate belongs to the row, or for a search row, which has none.
    // ADD_FAILURE records the failure without ending the test, so a value must still be returned.
    ADD_FAILURE() << "no candidate for row " << row.id;
    return std::nullopt;
}

// The history and bookmarks must be the ones the rows were ranked from, since the scores are
// computed afresh from them. The return type has to stay void because ASSERT_EQ leaves the
// function with a plain return.
void expectRows(const std::vector<OmniboxSuggestion>& rows, const std::vector<ExpectedRow>& expected,
                const std::vector<HistoryEntry>& history, const std::vector<BookmarkEntry>& bookmarks,
                const Needles& needles) {
    // Checked first because the loop indexes rows by the expected count; a mismatch prints the
    // actual ids and leaves only this helper.
    ASSERT_EQ(ids(rows).size(), expected.size()) << ::testing::PrintToString(ids(rows));
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, bookmarks);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Adds the row's position, counted from 1, and its expected id to failures inside the
        // loop.
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + expected[i].id);
        const auto& row = rows[i];
        EXPECT_EQ(row.id, expected[i].id);
        EXPECT_EQ(row.kind, expected[i].kind);
        EXPECT_EQ(row.title, expected[i].title);
        EXPECT_EQ(row.subtitle, expected[i].subtitle);
        EXPECT_EQ(row.url, expected[i].url);
        EXPECT_EQ(row.completionText, expected[i].completionText);
        // The left side is an optional, so a candidate that does not match at all (nullopt) fails
        // here too.
        EXPECT_EQ(scoreOf(row, pools, needles), expected[i].score);
    }
}

const std::vector<ExpectedRow> kRowsForGit = {
    {"host-gitforge.test", OmniboxSuggestionKind::host, "gitforge.test", "Gitforge", "https://gitforge.test",
     "gitforge.test", 8200 + 185},
    {"host-www.gitly.test", OmniboxSuggestionKind::host, "www.gitly.test", "Gitly", "https://www.gitly.test",
     "gitly.test", 8000 + 95},
    {"host-news.digit.test", OmniboxSuggestionKind::host, "news.digit.test", "Digit news", "https://news.digit.test",
     "news.digit.test", 4000 + 95},
    {"link-h2", OmniboxSuggestionKind::history, "app - Gitforge", "https://gitforge.test/team/app",
     "https://gitforge.test/team/app", "gitforge.test/team/app", 7500 + 84},
    {"link-h4", OmniboxSuggestionKind::history, "Digit news", "https://news.digit.test/today",
     "https://news.digit.test/today", "news.digit.test/today", 4200 + 72},
    {"link-h5", OmniboxSuggestionKind::history, "Git intro", "https://docs.example.test/git/intro",
     "https://docs.example.test/git/intro", "docs.example.test/git/intro", 4200 + 72},
};

}  // namespace

TEST(OmniboxSuggestionRanking, QueryGitListsThreeSitesThenThreePages) {
    auto history = exampleHistory();
    auto rows = rank("git", history);
    expectRows(rows, kRowsForGit, history, {}, {"git", "git", "git"});
    // No bookmarks were passed, so each row comes from history alone and has no icon.
    for (const auto& row : rows) {
        EXPECT_EQ(row.source, OmniboxSuggestionSource::history) << row.id;
        EXPECT_EQ(row.iconName, std::nullopt) << row.id;
    }
    EXPECT_EQ(rows[0].host, "gitforge.test");
    EXPECT_EQ(rows[1].host, "www.gitly.test");
    EXPECT_EQ(rows[4].host, "news.digit.test");

    // The root pages scored but repeat the sites already listed.
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, {});
    // With 7620, h1 would stand ahead of link-h2 at 7584, so its absence from the rows is due to
    // the duplicate rule and not to a low score.
    for (const auto& [id, score] : std::vector<std::pair<std::string, int64_t>>{{"h1", 7620}, {"h3", 7572}}) {
        // The init-capture gives the lambda an ordinary reference, because C++17 does not let a
        // lambda capture a structured binding by name.
        auto page =
            std::find_if(pools.fullLinks.begin(), pools.fullLinks.end(), [&id = id](auto& p) { return p.id == id; });
        ASSERT_NE(page, pools.fullLinks.end());
        EXPECT_EQ(OmniboxSuggestionPolicy::scoreFullLinkCandidate(*page, "git", "git", "git", false), score) << id;
    }
    // A fallback title never makes a site match.
    auto docs =
        std::find_if(pools.hosts.begin(), pools.hosts.end(), [](auto& s) { return s.bareHost == "docs.example.test"; });
    ASSERT_NE(docs, pools.hosts.end());
    // The site is in the pool but earns no score, which is why link-h5 is listed without a site
    // row for docs.example.test.
    EXPECT_EQ(OmniboxSuggestionPolicy::scoreHostCandidate(*docs, "git", "git", "git"), std::nullopt);
}

TEST(OmniboxSuggestionRanking, LetterCaseOfTheQueryDoesNotMatter) {
    auto history = exampleHistory();
    // Whole rows are compared, so the completion texts are equal as well. Typed capitals reappear
    // only in inline completion and in the search row, which is not requested here.
    EXPECT_EQ(rank("Git", history), rank("git", history));
    EXPECT_EQ(rank("GIT", history), rank("git", history));
}

TEST(OmniboxSuggestionRanking, WwwQueryPrefersAuthoritiesThatStartWithIt) {
    auto history = exampleHistory();
    auto rows = rank("www.git", history);
    Needles n{"www.git", "www.git", "git"};
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, {});
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"host-www.gitly.test", "host-gitforge.test", "host-news.digit.test",
                                                   "link-h2", "link-h4", "link-h5"}));
    EXPECT_EQ(scoreOf(rows[0], pools, n), 8200 + 95);
    EXPECT_EQ(scoreOf(rows[1], pools, n), 8000 + 185);
    EXPECT_EQ(rows[0].completionText, "www.gitly.test");
    EXPECT_EQ(rows[1].completionText, "gitforge.test");
    EXPECT_EQ(rows[2].completionText, "news.digit.test");
}

TEST(OmniboxSuggestionRanking, TypedSchemeCarriesIntoAddressesAndCompletionTexts) {
    auto history = exampleHistory();
    auto rows = rank("https://git", history);
    // The scheme changes the texts in the rows but not which rows are found or their order.
    EXPECT_EQ(ids(rows), ids(rank("git", history)));
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> completions;
    for (const auto& r : rows) completions.push_back(r.completionText);
    EXPECT_EQ(completions,
              (std::vector<std::string>{"https://gitforge.test", "https://gitly.test", "https://news.digit.test",
                                        "https://gitforge.test/team/app", "https://news.digit.test/today",
                                        "https://docs.example.test/git/intro"}));

    auto exact = rank("http://gitforge.test", history);
    ASSERT_FALSE(exact.empty());
    EXPECT_EQ(exact[0].id, "host-gitforge.test");
    EXPECT_EQ(exact[0].url, "http://gitforge.test");  // the typed scheme wins over the stored one
    EXPECT_EQ(exact[0].completionText, "http://gitforge.test");
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, {});
    // The whole authority is spelled out, which earns a base of 10200 instead of the 8200 for a
    // mere beginning; the bonus of 185 is unchanged.
    EXPECT_EQ(scoreOf(exact[0], pools, {"http://gitforge.test", "gitforge.test", "gitforge.test"}), 10200 + 185);
}

TEST(OmniboxSuggestionRanking, SingleQueriesFromTheExamples) {
    auto history = exampleHistory();
    struct Case {
        std::string query;
        Needles needles;
        std::vector<ExpectedRow> rows;
    };
    const std::vector<Case> cases = {
        {"gitforge.test/t",
         {"gitforge.test/t", "gitforge.test/t", "gitforge.test/t", true},
         {{"link-h2", OmniboxSuggestionKind::history, "app - Gitforge", "https://gitforge.test/team/app",
           "https://gitforge.test/team/app", "gitforge.test/team/app", 7500 + 84}}},
        {"digit",
         {"digit", "digit", "digit"},
         {{"host-news.digit.test", OmniboxSuggestionKind::host, "news.digit.test", "Digit news",
           "https://news.digit.test", "news.digit.test", 6000 + 95},
          {"link-h4", OmniboxSuggestionKind::history, "Digit news", "https://news.digit.test/today",
           "https://news.digit.test/today", "news.digit.test/today", 5200 + 72}}},
        {"intro",
         {"intro", "intro", "intro"},
         {{"link-h5", OmniboxSuggestionKind::history, "Git intro", "https://docs.example.test/git/intro",
           "https://docs.example.test/git/intro", "docs.example.test/git/intro", 4200 + 72}}},
        {"www.",
         {"www.", "www.", "www."},
         {{"host-www.gitly.test", OmniboxSuggestionKind::host, "www.gitly.test", "Gitly", "https://www.gitly.test",
           "www.gitly.test", 8200 + 95}}},
    };
    for (const auto& c : cases) {
        // Names the query in each failure, since all cases share the same checking code.
        SCOPED_TRACE(c.query);
        expectRows(rank(c.query, history), c.rows, history, {}, c.needles);
    }
}

TEST(OmniboxSuggestionRanking, BlankAndSchemeOnlyQueriesGiveNothing) {
    auto history = exampleHistory();
    // Removing the whitespace or the scheme leaves no text to search for.
    for (std::string query : {"", "   ", " \n\t", "https://", "http://", "HTTPS://"}) {
        EXPECT_TRUE(rank(query, history).empty()) << query;
        EXPECT_TRUE(rank(query, history, {}, 8, true).empty()) << query;  // not even a search row
    }
    EXPECT_TRUE(rank("git", history, {}, 0).empty());
    // A limit of zero or below yields no rows, even when a search row is requested.
    EXPECT_TRUE(rank("git", history, {}, -3, true).empty());
    EXPECT_TRUE(rank("git", {}, {}).empty());
}

TEST(OmniboxSuggestionRanking, RootBookmarkTakesOverItsSite) {
    auto history = exampleHistory();
    std::vector<BookmarkEntry> bookmarks = {bookmark("b1", "https://gitly.test/", "Gitly home", "gitly", 850)};
    auto rows = rank("git", history, bookmarks);
    ASSERT_FALSE(rows.empty());
    const auto& first = rows[0];
    EXPECT_EQ(first.id, "host-gitly.test");
    EXPECT_EQ(first.kind, OmniboxSuggestionKind::host);
    EXPECT_EQ(first.source, OmniboxSuggestionSource::historyAndBookmark);
    EXPECT_EQ(first.title, "gitly.test");
    EXPECT_EQ(first.subtitle, "Gitly home");
    EXPECT_EQ(first.url, "https://gitly.test");
    EXPECT_EQ(first.completionText, "gitly.test");
    EXPECT_EQ(first.host, "gitly.test");
    // The icon name can only come from the bookmark, as rows from history alone have none.
    EXPECT_EQ(first.iconName, std::optional<std::string>("gitly"));
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, bookmarks);
    // The sum is 8400, just above the 8385 of gitforge.test, so the bookmark lifts this site from
    // second place to first.
    EXPECT_EQ(scoreOf(first, pools, {"git", "git", "git"}), 8200 + (30 + 80) + 90);
    // Both roots of the shown site are dropped.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"host-gitly.test", "host-gitforge.test", "host-news.digit.test",
                                                   "link-h2", "link-h4", "link-h5"}));
}

TEST(OmniboxSuggestionRanking, EqualSitesOrderByLengthThenNewestThenName) {
    // All four sites earn the same score, so only the tie rules decide. ab.test leads for its
    // length although it is the oldest at 400, abe.test follows as the newest at 600, and abc.test
    // and abd.test tie at 500 and fall back to their names.
    std::vector<HistoryEntry> history = {
        visit("e", "https://abe.test/", "", 600, 1),
        visit("c", "https://abc.test/", "", 500, 1),
        visit("d", "https://abd.test/", "", 500, 1),
        visit("a", "https://ab.test/", "", 400, 1),
    };
    auto rows = rank("ab", history);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"host-ab.test", "host-abe.test", "host-abc.test", "host-abd.test"}));
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, {});
    for (const auto& row : rows) {
        // An entry without a title leaves the subtitle empty.
        EXPECT_EQ(row.subtitle, "") << row.id;
        EXPECT_EQ(scoreOf(row, pools, {"ab", "ab", "ab"}), 8200 + 95) << row.id;
    }
}

TEST(OmniboxSuggestionRanking, SlotSplitLeavesRoomForPages) {
    auto history = exampleHistory();
    // Three sites match, but only two are shown, so that the best page still gets a row.
    EXPECT_EQ(ids(rank("git", history, {}, 3)),
              (std::vector<std::string>{"host-gitforge.test", "host-www.gitly.test", "link-h2"}));
    // With a single row there is nothing to share out, and the best site takes it.
    EXPECT_EQ(ids(rank("git", history, {}, 1)), (std::vector<std::string>{"host-gitforge.test"}));
}

TEST(OmniboxSuggestionRanking, RootsOfSitesBelowTheHostCutFillTheFreeRows) {
    std::vector<HistoryEntry> history;
    // Eight root pages with equal visit counts, where a higher number means a more recent visit:
    // git7 gets 170 and git0 gets 100.
    for (int i = 7; i >= 0; --i) {
        history.push_back(
            visit("r" + std::to_string(i), "https://git" + std::to_string(i) + ".test/", "", 100 + 10 * i, 1));
    }
    // These extra pages raise git0.test above the other sites although its root visit is the
    // oldest.
    history.push_back(visit("p1", "https://git0.test/a", "", 30, 1));
    history.push_back(visit("p2", "https://git0.test/b", "", 20, 1));
    history.push_back(visit("p3", "https://git0.test/c", "", 10, 1));
    // Five of the eight sites are shown. The roots of those five would repeat them and are
    // dropped, so the remaining three rows go to r3, r2 and r1, ahead of the pages p1 to p3.
    EXPECT_EQ(ids(rank("git", history)),
              (std::vector<std::string>{"host-git0.test", "host-git7.test", "host-git6.test", "host-git5.test",
                                        "host-git4.test", "link-r3", "link-r2", "link-r1"}));
}

TEST(OmniboxSuggestionRanking, SearchRowComesLastWhenAskedForAndRoomIsLeft) {
    auto history = exampleHistory();
    auto rows = rank("git", history, {}, 8, true, SearchEngine::bing);
    ASSERT_EQ(rows.size(), 7u);
    // Compared as a whole row below, so the empty host and the missing icon name are part of the
    // expectation too.
    OmniboxSuggestion search{"search-git",
                             OmniboxSuggestionKind::search,
                             OmniboxSuggestionSource::searchEngine,
                             "git",
                             "使用 Bing 搜索",
                             "https://www.bing.com/search?q=git",
                             "git",
                             "",
                             std::nullopt};
    EXPECT_EQ(rows[6], search);
    // Asking for a search row must leave the six rows before it unchanged.
    EXPECT_EQ(std::vector<OmniboxSuggestion>(rows.begin(), rows.begin() + 6), rank("git", history));
    EXPECT_EQ(badgeLabel(rows[6].source), "搜索");

    auto capital = rank("Git", history, {}, 8, true, SearchEngine::google);
    ASSERT_EQ(capital.size(), 7u);
    // The id is lower-cased, while the title and completion text keep the letters as typed.
    EXPECT_EQ(capital[6].id, "search-git");
    EXPECT_EQ(capital[6].title, "Git");
    EXPECT_EQ(capital[6].completionText, "Git");
    EXPECT_EQ(capital[6].subtitle, "使用 Google 搜索");

    EXPECT_EQ(rank("git", history, {}, 6, true).size(), 6u);  // no free row, no search row
    EXPECT_EQ(rank("git", history, {}, 6, true), rank("git", history, {}, 6, false));
}

TEST(OmniboxSuggestionRanking, OpenTabEntryIsListedUnderItsTabID) {
    auto history = exampleHistory();
    // The entry's id already has a prefix of its own, and the row puts "link-" in front of it,
    // giving "link-tab-T1".
    history.push_back(visit("tab-T1", "https://tabonly.test/page", "Tab page", 1100, 1));
    auto rows = rank("tabonly", history);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"host-tabonly.test", "link-tab-T1"}));
    EXPECT_EQ(rows[1].title, "Tab page");
}

TEST(OmniboxSuggestionRanking, BadgeLabels) {
    // These labels are compared literally, so rewording one means changing it here as well.
    EXPECT_EQ(badgeLabel(OmniboxSuggestionSource::history), "历史记录");
    EXPECT_EQ(badgeLabel(OmniboxSuggestionSource::bookmark), "收藏夹");
    EXPECT_EQ(badgeLabel(OmniboxSuggestionSource::historyAndBookmark), "收藏与历史");
    EXPECT_EQ(badgeLabel(OmniboxSuggestionSource::searchEngine), "搜索");
    // Pins the numeric values of the first and last kinds checked here; reordering the enum or
    // inserting a kind between them breaks this.
    EXPECT_EQ(static_cast<int>(OmniboxSuggestionKind::host), 0);
    EXPECT_EQ(static_cast<int>(OmniboxSuggestionKind::search), 3);
}

TEST(OmniboxSuggestionRanking, NonASCIITextMatchesIgnoringCase) {
    std::vector<HistoryEntry> history = {visit("s", "https://straße.test/", "Straße", 20, 1),
                                         visit("u", "https://wiki.test/about", "Über uns", 10, 1)};
    // Folding only ASCII letters would leave "Ü" and "ü" different and miss this title. The match
    // gives a page row but no site row for wiki.test.
    auto rows = rank("ÜBER", history);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"link-u"}));
    auto pools = OmniboxSuggestionPolicy::buildCandidatePools(history, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(scoreOf(rows[0], pools, {"über", "über", "über"}), 3500 + 72);  // title starts with the needle
    // The typed capitals stay and the rest is appended as stored, with "ß" not expanded to "ss".
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("STRA", history, {}), "STRAße.test");
}
