/*
 * Covers the address field's suggestions: which rows are offered, what submitting does with them,
 * and who owns the text while it is being edited. History is planted directly into the session,
 * updateOmniboxSuggestions turns typed text into rows, and submitOmniboxInput decides between
 * opening a row, searching and doing nothing. Focus is shared state that changes the outcome:
 * while it is set, the typed text survives tab changes, and once it is cleared the field shows the
 * active tab's address again.
 */
#include "BrowserSessionTestSupport.h"

#include "core/library/LibraryPolicy.h"

#include <gtest/gtest.h>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {
HistoryEntry visit(std::string url, std::string title, double at, int64_t count = 3) {
    HistoryEntry e;
    // The id is built while url still holds its text; after the move below it could come out as
    // just the prefix.
    e.id = "h-" + url;
    e.url = std::move(url);
    e.title = std::move(title);
    e.visitedAt = at;
    e.visitCount = count;
    return e;
}
}  // namespace

TEST(BrowserSessionOmnibox, OpenTabsWidenTheHistoryOncePerPageAndNeverPrivately) {
    SessionHarness h;
    BrowserSessionTestAccess::setHistory(h.s(),
                                         std::vector<HistoryEntry>{visit("https://known.example/", "Known", 100)});
    h.s().createTab("https://open.example/page", false, false);
    h.s().createTab("https://OPEN.example/page/", false, false);  // same comparison key
    h.s().createTab("https://known.example", false, false);       // already in history
    h.s().createTab("https://secret.example/", true, false);
    auto widened = h.s().effectiveHistoryForSuggestions();
    // Five tabs are open and one adds a row. The start page, the second spelling of open.example,
    // the page already in history and the private tab are all left out.
    ASSERT_EQ(widened.size(), 2u);
    EXPECT_EQ(widened[0].url, "https://known.example/");
    EXPECT_EQ(widened[1].url, "https://open.example/page");
    // The prefix marks a row that comes from an open tab and not from a stored visit.
    EXPECT_EQ(widened[1].id.rfind("tab-", 0), 0u);
    EXPECT_EQ(widened[1].visitCount, 1);
}

TEST(BrowserSessionOmnibox, UpdateShowsRowsWithoutSelectionAndBlankTextDismisses) {
    SessionHarness h;
    BrowserSessionTestAccess::setHistory(h.s(),
                                         std::vector<HistoryEntry>{visit("https://github.com/", "GitHub", 100, 9)});
    // An old selection is planted so that the reset to -1 can be seen.
    h.s().setSelectedOmniboxSuggestionIndex(2);
    h.s().updateOmniboxSuggestions("git");
    ASSERT_FALSE(h.s().omniboxSuggestions.get().empty());
    EXPECT_TRUE(h.s().isShowingOmniboxSuggestions.get());
    EXPECT_EQ(h.s().selectedOmniboxSuggestionIndex.get(), -1);
    // The completion is the whole host and not just the missing letters, and it carries no scheme.
    EXPECT_EQ(h.s().inlineCompletion("git").value_or(""), "github.com");
    h.s().updateOmniboxSuggestions("   ");
    EXPECT_TRUE(h.s().omniboxSuggestions.get().empty());
    EXPECT_FALSE(h.s().isShowingOmniboxSuggestions.get());
}

TEST(BrowserSessionOmnibox, SubmissionIgnoresHiddenRowsAndAlwaysLeavesTheField) {
    SessionHarness h;
    BrowserSessionTestAccess::setHistory(h.s(),
                                         std::vector<HistoryEntry>{visit("https://github.com/", "GitHub", 100, 9)});
    h.s().updateOmniboxSuggestions("git");
    h.s().setSelectedOmniboxSuggestionIndex(0);
    h.s().setShowingOmniboxSuggestions(false);  // hidden: the typed text alone decides
    h.s().setOmniboxFocused(true);
    // With the rows hidden, the selected index 0 must not count, so "git" goes to the search
    // engine instead of opening GitHub.
    h.s().submitOmniboxInput("git");
    EXPECT_FALSE(h.s().isOmniboxFocused.get());
    EXPECT_NE(h.s().activeTab()->url.find("bing.com/search?q=git"), std::string::npos) << h.s().activeTab()->url;

    // The first session has already navigated, so the visible-row case starts from a new one.
    SessionHarness fresh;
    BrowserSessionTestAccess::setHistory(fresh.s(),
                                         std::vector<HistoryEntry>{visit("https://github.com/", "GitHub", 100, 9)});
    fresh.s().updateOmniboxSuggestions("git");
    fresh.s().setSelectedOmniboxSuggestionIndex(0);
    // Moving to a row puts its completion text in the field; that text opens the row.
    fresh.s().submitOmniboxInput(fresh.s().omniboxSuggestions.get()[0].completionText);
    // Both sides are in the comparison form, which drops the closing slash, so the check does not
    // depend on how the row spells it.
    EXPECT_EQ(LibraryPolicy::normalizeComparableURL(fresh.s().activeTab()->url), "https://github.com");
    EXPECT_FALSE(fresh.s().isShowingOmniboxSuggestions.get());

    h.s().setOmniboxFocused(true);
    auto before = h.s().activeTab()->url;
    // Blank text leaves the page as it is but still gives up the focus.
    h.s().submitOmniboxInput("  ");
    EXPECT_EQ(h.s().activeTab()->url, before);
    EXPECT_FALSE(h.s().isOmniboxFocused.get());
}

TEST(BrowserSessionOmnibox, AnHttpSiteChosenByKeyboardOpensOverHttp) {
    SessionHarness h;
    BrowserSessionTestAccess::setHistory(h.s(),
                                         std::vector<HistoryEntry>{visit("http://plain.example/", "Plain", 100, 9)});
    h.s().setOmniboxFocused(true);
    h.s().updateOmniboxSuggestions("plain");
    ASSERT_FALSE(h.s().omniboxSuggestions.get().empty());
    h.s().setSelectedOmniboxSuggestionIndex(0);
    // An address typed without a scheme is opened over https. Here the text comes from a row, so
    // the scheme stored in history has to win, or a site that speaks only http would not open.
    h.s().submitOmniboxInput(h.s().omniboxSuggestions.get()[0].completionText);
    EXPECT_EQ(h.s().activeTab()->url.rfind("http://plain.example", 0), 0u) << h.s().activeTab()->url;
}

TEST(BrowserSessionOmnibox, TypingStaysInTheFieldWhicheverTabComesForward) {
    SessionHarness h;
    auto first = h.s().createTab("https://first.example/", false, true);
    // Focus is what protects the text: without it, the tab coming forward would write its own
    // address into the field.
    h.s().setOmniboxFocused(true);
    h.s().setOmniboxText("typed so far");
    h.s().createTabOpenedBy(first.id, "https://opened.example/");  // a target=_blank link
    EXPECT_EQ(h.activeID(), h.s().tabs.get().back().id);
    EXPECT_EQ(h.s().omniboxText.get(), "typed so far");
    // Ctrl+T and choosing a tab keep it too.
    h.s().createTab(BrowserSession::kHomeURL, false, true);
    EXPECT_TRUE(h.s().isOmniboxFocused.get());
    EXPECT_EQ(h.s().omniboxText.get(), "typed so far");
    h.s().setOmniboxText("more typing");
    // Going back to an existing tab is checked apart from opening new ones, with new text so that
    // a leftover of the old cannot pass.
    h.s().selectTab(first.id);
    EXPECT_EQ(h.s().omniboxText.get(), "more typing");
    // Left, the field shows the tab in front.
    h.s().setOmniboxFocused(false);
    // Clearing the focus gives up "more typing" and shows the front tab's address without scheme
    // and closing slash.
    EXPECT_EQ(h.s().omniboxText.get(), "first.example");
}
