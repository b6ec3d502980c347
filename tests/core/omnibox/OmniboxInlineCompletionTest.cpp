/*
 * These tests pin down two decisions made from ranked suggestion rows: how typed text is completed
 * inline, and which address or text a submission yields. Rows come either from rank() over the
 * shared example history or from literals written out in a test, which isolates the matching rules
 * from the ranking. A completion is the typed text plus the rest of a matching form, or nullopt
 * when there is nothing to add. Submission takes the same text and rows plus a selected index, and
 * falls back to the trimmed text when no row matches.
 */
#include <gtest/gtest.h>

#include "core/omnibox/OmniboxSuggestionPolicy.h"
#include "OmniboxTestLibrary.h"

using namespace ostrel;
using namespace ostrel::omniboxtest;

namespace {

// Goes through the overload that takes history and bookmarks; tests that build their rows by hand
// call the overload taking rows directly. A nullopt result means nothing is offered.
std::optional<std::string> complete(std::string_view text, const std::vector<HistoryEntry>& history,
                                    const std::vector<BookmarkEntry>& bookmarks = {}) {
    return OmniboxSuggestionPolicy::inlineCompletion(text, history, bookmarks);
}

// The selected value is an index into rows, and a value outside them, such as -1, means no row is
// selected.
std::string submit(std::string_view text, const std::vector<OmniboxSuggestion>& rows, int selected) {
    return OmniboxSuggestionPolicy::resolveSubmissionTarget(text, rows, selected);
}

}  // namespace

TEST(OmniboxInlineCompletion, CompletesFromListedSitesAndKeepsTheTypedLetters) {
    auto history = exampleHistory();
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"g", "gitforge.test"},
        {"git", "gitforge.test"},
        {"Git", "Gitforge.test"},
        {"gitl", "gitly.test"},  // first form of www.gitly.test
        {"www.git", "www.gitly.test"},
        {"https://git", "https://gitforge.test"},
        {"HTTPS://Git", "HTTPS://Gitforge.test"},
        {"gitforge.test", std::nullopt},  // spells out the first site: nothing further is offered
        {"digit", std::nullopt},          // pages do not complete while a site is listed
        {"nothing-matches", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(complete(c.text, history), c.expected) << c.text;
}

TEST(OmniboxInlineCompletion, HostUntilASlashIsTypedThenTheAddress) {
    auto history = exampleHistory();
    // Without a slash the completion stops at the site name even though a longer page address also
    // begins with this text.
    EXPECT_EQ(complete("gitforge.te", history), "gitforge.test");
    EXPECT_EQ(complete("gitforge.test/", history), "gitforge.test/team/app");
    EXPECT_EQ(complete("gitforge.test/t", history), "gitforge.test/team/app");
    EXPECT_EQ(complete("gitforge.test/team/ap", history), "gitforge.test/team/app");
    // The whole address is already typed, so there is no remainder to append.
    EXPECT_EQ(complete("gitforge.test/team/app", history), std::nullopt);
    EXPECT_EQ(complete("https://gitforge.test/te", history), "https://gitforge.test/team/app");
}

TEST(OmniboxInlineCompletion, ASpelledOutSiteStopsTheSearch) {
    auto history = exampleHistory();
    // This name begins with "gitforge.test", so it could extend that text if matching went on past
    // the site already spelled out.
    history.push_back(visit("h6", "https://gitforge.testing.test/", "Testing", 500, 1));
    auto rows = rank("gitforge.test", history);
    // Stops the test before the three index accesses below if fewer rows came back.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "host-gitforge.test");
    EXPECT_EQ(rows[1].id, "host-gitforge.testing.test");
    EXPECT_EQ(rows[2].id, "link-h2");
    EXPECT_EQ(complete("gitforge.test", history), std::nullopt);
    EXPECT_EQ(complete("gitforge.tes", history), "gitforge.test");
    // One letter more rules out gitforge.test, so the longer site now completes.
    EXPECT_EQ(complete("gitforge.testi", history), "gitforge.testing.test");
}

TEST(OmniboxInlineCompletion, NothingForBlankPaddedOrSpacedText) {
    auto history = exampleHistory();
    // Whitespace anywhere blocks completion: leading, trailing or inner, and also the non-ASCII
    // ideographic space U+3000.
    for (std::string text : {"", " ", "git ", " git", "git hub", "git\n", "\tgit", "git\u3000"}) {
        EXPECT_EQ(complete(text, history), std::nullopt) << "[" << text << "]";
    }
    // The explicit vector type selects the overload that takes ready-made rows; an empty list
    // gives no completion.
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("git", std::vector<OmniboxSuggestion>{}), std::nullopt);
}

TEST(OmniboxInlineCompletion, RowFormsForWwwSitesAndPages) {
    // The initialisers follow member order: id, kind, source, title, subtitle, url, completion
    // text, host, icon name. Several neighbours are strings, so swapping two would still compile.
    std::vector<OmniboxSuggestion> hostRows = {{"host-www.gitly.test",
                                                OmniboxSuggestionKind::host,
                                                OmniboxSuggestionSource::history,
                                                "www.gitly.test",
                                                "",
                                                "http://www.gitly.test",
                                                "gitly.test",
                                                "www.gitly.test",
                                                {}}};
    // Forms: gitly.test, www.gitly.test, http://www.gitly.test, http://gitly.test.
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("gi", hostRows), "gitly.test");
    // "ww" does not begin the first form, gitly.test, so the second one supplies the completion.
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("ww", hostRows), "www.gitly.test");
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("http://w", hostRows), "http://www.gitly.test");
    // The www-less form keeps the scheme of the row's URL, here http.
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("http://g", hostRows), "http://gitly.test");

    // The completion text is left empty, so the expected results can only come from the URL. Its
    // capital "Docs" must still match lower-case typing.
    std::vector<OmniboxSuggestion> pageRows = {{"link-p",
                                                OmniboxSuggestionKind::bookmark,
                                                OmniboxSuggestionSource::bookmark,
                                                "Docs",
                                                "",
                                                "https://www.Docs.test/a/b",
                                                "",
                                                "www.docs.test",
                                                {}}};
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("docs.test/", pageRows), "docs.test/a/b");
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("www.docs.test/a", pageRows), "www.docs.test/a/b");
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("https://docs", pageRows), "https://docs.test/a/b");

    // The row's completion text "git" would extend "gi", so the nullopt below shows that search
    // rows are skipped because of their kind.
    std::vector<OmniboxSuggestion> searchOnly = {{"search-git",
                                                  OmniboxSuggestionKind::search,
                                                  OmniboxSuggestionSource::searchEngine,
                                                  "git",
                                                  "",
                                                  "https://s/?q=git",
                                                  "git",
                                                  "",
                                                  {}}};
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("gi", searchOnly), std::nullopt);
}

TEST(OmniboxSubmissionTarget, UnselectedTextOpensTheSiteItNamesOrItself) {
    auto history = exampleHistory();
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"gitforge.test", "https://gitforge.test"},
        {"GITFORGE.TEST", "https://gitforge.test"},
        {"  gitforge.test \n", "https://gitforge.test"},
        {"HTTP://GitForge.test", "http://gitforge.test"},  // the typed scheme, lower-cased, joins the authority
        {"git", "git"},                                    // no site is named: the text itself
        {"  git  ", "git"},
        {"gitly.test", "https://www.gitly.test"},      // matched by completion text
        {"www.gitly.test", "https://www.gitly.test"},  // matched by title
        {"", ""},
        {" \t\n", ""},
    };
    for (const auto& c : cases) {
        // The rows are ranked from the very text being submitted, and -1 leaves all of them
        // unselected.
        EXPECT_EQ(submit(c.text, rank(c.text, history), -1), c.expected) << "[" << c.text << "]";
    }
}

TEST(OmniboxSubmissionTarget, SelectedRowOpensWhileTheTextStillMatchesIt) {
    auto history = exampleHistory();
    // The rows stay those for "git" while the submitted text varies below, as when text is edited
    // after a row was selected.
    auto rows = rank("git", history);
    ASSERT_EQ(rows.size(), 6u);
    // Index 3 is used as the selection below, so the test stops here if another row holds that
    // place.
    ASSERT_EQ(rows[3].id, "link-h2");
    // The selected page is recognised by its address with or without scheme and by its title,
    // ignoring letter case and outer spaces.
    for (std::string text : {"gitforge.test/team/app", "app - Gitforge", "https://gitforge.test/team/app",
                             "APP - GITFORGE", " gitforge.test/team/app "}) {
        EXPECT_EQ(submit(text, rows, 3), "https://gitforge.test/team/app") << text;
    }
    // With the last letter missing the text no longer matches the selected row, so the selection
    // is ignored and the text is returned.
    EXPECT_EQ(submit("gitforge.test/team/ap", rows, 3), "gitforge.test/team/ap");
    // An edited text that names a listed site still opens that site.
    EXPECT_EQ(submit("gitforge.test", rows, 3), "https://gitforge.test");
    // Without a selection (indexes outside the rows mean none) a listed page spelled out, as inline
    // completion writes it, opens that page with its own scheme; other text stays as typed.
    EXPECT_EQ(submit("gitforge.test/team/app", rows, 9), "https://gitforge.test/team/app");
    // Six rows have indexes 0 to 5, so 6 is the first value that counts as no selection.
    EXPECT_EQ(submit("gitforge.test/team/app", rows, 6), "https://gitforge.test/team/app");
    EXPECT_EQ(submit("gitforge.test/team/app", rows, -1), "https://gitforge.test/team/app");
    EXPECT_EQ(submit("gitforge.test/team", rows, -1), "gitforge.test/team");
    auto plain = rank("plain", {visit("p", "http://plain.test/page?q=1", "", 10, 1)});
    // The stored page uses http, and that scheme is restored when none was typed.
    EXPECT_EQ(submit("plain.test/page?q=1", plain, -1), "http://plain.test/page?q=1");
    // A typed https differs from the stored http, so the text is returned as typed.
    EXPECT_EQ(submit("https://plain.test/page?q=1", plain, -1), "https://plain.test/page?q=1");
    // Empty text yields an empty target even though a valid row is selected.
    EXPECT_EQ(submit("", rows, 3), "");
}

TEST(OmniboxSubmissionTarget, SelectedSearchRowIsNotTakenAsAnAddress) {
    // The last argument asks for a search row, which is placed at the end.
    auto rows = rank("git", exampleHistory(), {}, 8, true);
    ASSERT_EQ(rows.back().kind, OmniboxSuggestionKind::search);
    // The result is the typed text, not the search URL held by the selected row.
    EXPECT_EQ(submit("git", rows, static_cast<int>(rows.size()) - 1), "git");
}
