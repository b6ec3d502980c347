#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/omnibox/OmniboxSuggestionPolicy.h"
#include "OmniboxTestLibrary.h"

using namespace ostrel;
using namespace ostrel::omniboxtest;

namespace {

const AggregatedHostCandidate* site(const OmniboxCandidatePools& pools, std::string_view bareHost) {
    for (const auto& s : pools.hosts) {
        if (s.bareHost == bareHost) return &s;
    }
    return nullptr;
}

const AggregatedFullLinkCandidate* page(const OmniboxCandidatePools& pools, std::string_view id) {
    for (const auto& p : pools.fullLinks) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

OmniboxCandidatePools pools(const std::vector<HistoryEntry>& history,
                            const std::vector<BookmarkEntry>& bookmarks = {}) {
    return OmniboxSuggestionPolicy::buildCandidatePools(history, bookmarks);
}

// Every text a row shows, opens or completes to.
std::string everythingShown(const std::vector<OmniboxSuggestion>& rows) {
    std::string out;
    for (const auto& r : rows)
        out += r.id + "|" + r.title + "|" + r.subtitle + "|" + r.url + "|" + r.completionText + "|" + r.host + "\n";
    return out;
}

}  // namespace

TEST(OmniboxCandidateAggregation, ExampleHistoryGivesFourSitesAndFivePages) {
    auto p = pools(exampleHistory());
    struct Row {
        std::string bareHost, authority, rootTitle, fallbackTitle;
        int64_t visitCount;
        double latestTimestamp;
    };
    const std::vector<Row> expected = {
        {"gitforge.test", "gitforge.test", "Gitforge", "Gitforge", 7, 1000},
        {"gitly.test", "www.gitly.test", "Gitly", "Gitly", 1, 800},
        {"news.digit.test", "news.digit.test", "", "Digit news", 1, 700},
        {"docs.example.test", "docs.example.test", "", "Git intro", 1, 600},
    };
    ASSERT_EQ(p.hosts.size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.bareHost);
        const auto* s = site(p, e.bareHost);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->authority, e.authority);
        EXPECT_EQ(s->rawHost, e.authority);
        EXPECT_EQ(s->rootTitle, e.rootTitle);
        EXPECT_EQ(s->fallbackTitle, e.fallbackTitle);
        EXPECT_EQ(s->visitCount, e.visitCount);
        EXPECT_EQ(s->latestTimestamp, e.latestTimestamp);
        EXPECT_EQ(s->scheme, "https");
        EXPECT_TRUE(s->isFromHistory);
        EXPECT_FALSE(s->isFromBookmark);
        EXPECT_EQ(s->iconName, std::nullopt);
    }
    ASSERT_EQ(p.fullLinks.size(), 5u);
    for (const auto& entry : exampleHistory()) {
        const auto* link = page(p, entry.id);
        ASSERT_NE(link, nullptr) << entry.id;
        EXPECT_EQ(link->url, entry.url);
        EXPECT_EQ(link->title, entry.title);
        EXPECT_EQ(link->isRootHostURL, entry.id == "h1" || entry.id == "h3") << entry.id;
    }
}

TEST(OmniboxCandidateAggregation, RootBookmarkReplacesAuthorityAndRootTitle) {
    auto p = pools(exampleHistory(), {bookmark("b1", "https://gitly.test/", "Gitly home", "gitly", 850)});
    const auto* s = site(p, "gitly.test");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->authority, "gitly.test");
    EXPECT_EQ(s->rawHost, "gitly.test");
    EXPECT_EQ(s->rootTitle, "Gitly home");
    EXPECT_EQ(s->fallbackTitle, "Gitly");
    EXPECT_EQ(s->iconName, std::optional<std::string>("gitly"));
    EXPECT_TRUE(s->isFromHistory && s->isFromBookmark);
    EXPECT_EQ(s->source(), OmniboxSuggestionSource::historyAndBookmark);
    EXPECT_EQ(s->visitCount, 2);
    EXPECT_EQ(s->latestTimestamp, 850);
    const auto* b1 = page(p, "b1");
    ASSERT_NE(b1, nullptr);
    EXPECT_TRUE(b1->isRootHostURL);
    EXPECT_TRUE(b1->isFromBookmark);
    EXPECT_FALSE(b1->isFromHistory);
    EXPECT_EQ(b1->kind(), OmniboxSuggestionKind::bookmark);
    EXPECT_EQ(b1->iconName, std::optional<std::string>("gitly"));
}

TEST(OmniboxCandidateAggregation, TitlesThatOnlyRepeatTheAddressAreNotMeaningful) {
    auto p = pools({visit("h", "https://plain.test/page", "https://plain.test/page", 10, 1)},
                   {bookmark("empty", "https://Fresh.test/", ""),
                    bookmark("same", "https://other.test/", "https://other.test/"),
                    bookmark("host", "https://named.test/", "NAMED.TEST")});
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{{"empty", "fresh.test"},
                                                                                    {"same", "other.test"},
                                                                                    {"host", "named.test"}}) {
        const auto* link = page(p, id);
        ASSERT_NE(link, nullptr) << id;
        EXPECT_EQ(link->title, title) << id;  // a root page falls back to its authority
    }
    EXPECT_EQ(site(p, "fresh.test")->rootTitle, "");
    EXPECT_EQ(site(p, "named.test")->displaySubtitle(), "");
    // A page that is not a root keeps its given title even when it repeats the address.
    EXPECT_EQ(page(p, "h")->title, "https://plain.test/page");
    EXPECT_EQ(site(p, "plain.test")->fallbackTitle, "");
}

TEST(OmniboxCandidateAggregation, PagesWithOneComparisonKeyMerge) {
    auto p =
        pools({visit("first", "https://a.test/x/", "", 20, 2), visit("second", "https://A.test/x", "X page", 10, 3)});
    ASSERT_EQ(p.fullLinks.size(), 1u);
    const auto& link = p.fullLinks[0];
    EXPECT_EQ(link.id, "first");
    EXPECT_EQ(link.url, "https://a.test/x/");
    EXPECT_EQ(link.visitCount, 5);
    EXPECT_EQ(link.latestTimestamp, 20);
    EXPECT_EQ(link.title, "X page");  // the first entry had no title
    ASSERT_EQ(p.hosts.size(), 1u);
    EXPECT_EQ(p.hosts[0].visitCount, 5);
}

TEST(OmniboxCandidateAggregation, LaterBookmarkTitleWinsOverHistoryTitle) {
    auto p = pools({visit("h", "https://t.test/doc", "From history", 10, 1)},
                   {bookmark("b", "https://t.test/doc", "From bookmark", "doc-icon", 5)});
    ASSERT_EQ(p.fullLinks.size(), 1u);
    EXPECT_EQ(p.fullLinks[0].title, "From bookmark");
    EXPECT_EQ(p.fullLinks[0].iconName, std::optional<std::string>("doc-icon"));
    EXPECT_EQ(p.fullLinks[0].source(), OmniboxSuggestionSource::historyAndBookmark);
    // A page that is not the root lends its icon to no site.
    EXPECT_EQ(site(p, "t.test")->iconName, std::nullopt);
}

TEST(OmniboxCandidateAggregation, SitesKeepTheSchemeTheirVisitsUsed) {
    auto p = pools({visit("l", "http://localhost:8080/", "", 10, 1), visit("g", "http://gitforge.test/", "", 10, 1),
                    visit("ip", "http://192.168.1.4/admin", "", 10, 1)});
    const auto* local = site(p, "localhost:8080");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->rawHost, "localhost");
    EXPECT_EQ(local->scheme, "http");
    EXPECT_EQ(local->canonicalURL(), "http://localhost:8080");
    EXPECT_EQ(site(p, "gitforge.test")->scheme, "http");
    EXPECT_EQ(site(p, "gitforge.test")->canonicalURL(), "http://gitforge.test");
    EXPECT_EQ(site(p, "192.168.1.4")->scheme, "http");
    // An https visit of a site makes the site https, public or local.
    auto publicMixed =
        pools({visit("a", "http://news.test/a", "", 10, 1), visit("b", "https://news.test/b", "", 9, 1)});
    EXPECT_EQ(site(publicMixed, "news.test")->scheme, "https");
    auto mixed =
        pools({visit("a", "http://localhost:3000/a", "", 10, 1), visit("b", "https://localhost:3000/b", "", 9, 1)});
    EXPECT_EQ(site(mixed, "localhost:3000")->scheme, "https");
}

TEST(OmniboxCandidateAggregation, EntriesWithoutAHostContributeNothing) {
    auto p = pools({visit("home", "ostrel://home", "新标签页", 10, 1), visit("empty", "   ", "", 10, 1),
                    visit("nohost", "about:blank", "", 10, 1), visit("file", "file:///tmp/a.html", "", 10, 1)});
    EXPECT_TRUE(p.hosts.empty());
    EXPECT_TRUE(p.fullLinks.empty());
}

TEST(OmniboxCandidateAggregation, OtherSchemesListPagesButFormNoSite) {
    auto p = pools({visit("ext", "ostrel-extension://abcdefgh/popup.html", "Popup", 10, 1)});
    EXPECT_TRUE(p.hosts.empty());
    ASSERT_EQ(p.fullLinks.size(), 1u);
    EXPECT_EQ(p.fullLinks[0].rawHost, "abcdefgh");
    auto rows = rank("popup", {visit("ext", "ostrel-extension://abcdefgh/popup.html", "Popup", 10, 1)});
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"link-ext"}));
}

TEST(OmniboxCandidateAggregation, UserNamesAndPasswordsAreNeverShownRankedOrCompleted) {
    std::vector<HistoryEntry> history = {
        visit("h1", "https://alice:hunter2@private.test/inbox", "https://alice:hunter2@private.test/inbox", 30, 3),
        visit("h2", "https://private.test/inbox", "Inbox", 20, 1),
        visit("h3", "http://bob@localhost:8080/", "", 10, 1),
    };
    std::vector<BookmarkEntry> bookmarks = {bookmark("b1", "https://carol:s3cret@vault.test/", ""),
                                            bookmark("b2", "https://gitforge.test@evil.test/x", "Look")};
    auto p = pools(history, bookmarks);
    const auto* inbox = page(p, "h1");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->url, "https://private.test/inbox");
    EXPECT_EQ(inbox->visitCount, 4);                        // the same page as h2 once the user part is gone
    EXPECT_EQ(inbox->title, "https://private.test/inbox");  // the first title, cleaned like its address
    ASSERT_NE(site(p, "private.test"), nullptr);
    ASSERT_NE(site(p, "localhost:8080"), nullptr);
    EXPECT_EQ(site(p, "localhost:8080")->scheme, "http");
    ASSERT_NE(site(p, "vault.test"), nullptr);
    // The part before "@" is never the host.
    ASSERT_NE(site(p, "evil.test"), nullptr);
    EXPECT_EQ(site(p, "gitforge.test@evil.test"), nullptr);

    for (std::string query : {"alice", "hunter2", "bob", "carol", "s3cret", "https://alice", "alice:hunter2@p"}) {
        EXPECT_TRUE(rank(query, history, bookmarks).empty()) << query;
        EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion(query, history, bookmarks), std::nullopt) << query;
    }
    for (std::string query : {"priv", "private.test/", "local", "vau", "https://", "evil", "gitforge"}) {
        auto shown = everythingShown(rank(query, history, bookmarks));
        for (std::string secret : {"alice", "hunter2", "bob", "carol", "s3cret", "@"}) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << query << " shows " << secret << ":\n" << shown;
        }
    }
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("priv", history, bookmarks), "private.test");
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("private.test/", history, bookmarks), "private.test/inbox");
    EXPECT_EQ(OmniboxSuggestionPolicy::inlineCompletion("vau", history, bookmarks), "vault.test");
}

TEST(OmniboxCandidateMemo, UnchangedListsServeTheSamePools) {
    auto history = exampleHistory();
    std::vector<BookmarkEntry> bookmarks = {bookmark("b0", "https://a.test/", "A"),
                                            bookmark("b1", "https://b.test/x", "B")};
    auto first = OmniboxSuggestionPolicy::aggregateCandidates(history, bookmarks);
    auto historyCopy = history;
    auto bookmarksCopy = bookmarks;
    // Equal lists in other vectors, as the session rebuilds them on each keystroke.
    EXPECT_EQ(OmniboxSuggestionPolicy::aggregateCandidates(historyCopy, bookmarksCopy).get(), first.get());
    // Fields the aggregation does not read leave the memo valid.
    bookmarksCopy[1].isPinnedToStartPage = !bookmarksCopy[1].isPinnedToStartPage;
    bookmarksCopy[1].folderID = "folder";
    EXPECT_EQ(OmniboxSuggestionPolicy::aggregateCandidates(historyCopy, bookmarksCopy).get(), first.get());
}

TEST(OmniboxCandidateMemo, AnyEditInTheMiddleOfTheListsRebuildsTheCandidates) {
    // Entries in the middle are neither first nor last: a fingerprint of the ends would miss them.
    std::vector<HistoryEntry> history = {
        visit("h0", "https://first.test/", "First", 300, 1),
        visit("h1", "https://middle.test/page", "Middle page", 200, 1),
        visit("h2", "https://last.test/", "Last", 100, 1),
    };
    std::vector<BookmarkEntry> bookmarks = {
        bookmark("b0", "https://one.test/", "One", "", 10),
        bookmark("b1", "https://mark.test/notes", "Old notes", "", 20),
        bookmark("b2", "https://three.test/", "Three", "", 30),
    };
    struct Edit {
        std::string name;
        std::string query;
        std::function<void(std::vector<HistoryEntry>&, std::vector<BookmarkEntry>&)> apply;
        bool changesRows = true;  // visit counts and times move scores, not necessarily rows
    };
    const std::vector<Edit> edits = {
        {"bookmark title", "mark", [](auto&, auto& b) { b[1].title = "New notes"; }},
        {"bookmark address", "mark", [](auto&, auto& b) { b[1].url = "https://mark.test/archive"; }},
        {"bookmark icon", "mark", [](auto&, auto& b) { b[1].iconName = "notes"; }},
        {"bookmark replaced", "mark",
         [](auto&, auto& b) { b[1] = bookmark("b9", "https://mark.test/other", "Other", "", 20); }},
        {"history title", "middle", [](auto& h, auto&) { h[1].title = "Renamed page"; }},
        {"history visits", "middle", [](auto& h, auto&) { h[1].visitCount = 9; }, false},
        {"history address", "middle", [](auto& h, auto&) { h[1].url = "https://middle.test/moved"; }},
        {"history visit time", "test", [](auto& h, auto&) { h[1].visitedAt = 1000; }, false},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        auto editedHistory = history;
        auto editedBookmarks = bookmarks;
        edit.apply(editedHistory, editedBookmarks);
        // What a fresh aggregation of the edited lists gives.
        auto expected = pools(editedHistory, editedBookmarks);

        auto before = OmniboxSuggestionPolicy::aggregateCandidates(history, bookmarks);
        auto rowsBefore = rank(edit.query, history, bookmarks);
        auto after = OmniboxSuggestionPolicy::aggregateCandidates(editedHistory, editedBookmarks);
        EXPECT_NE(after.get(), before.get());
        ASSERT_EQ(after->hosts.size(), expected.hosts.size());
        for (size_t i = 0; i < expected.hosts.size(); ++i) {
            EXPECT_EQ(after->hosts[i].authority, expected.hosts[i].authority);
            EXPECT_EQ(after->hosts[i].rootTitle, expected.hosts[i].rootTitle);
            EXPECT_EQ(after->hosts[i].fallbackTitle, expected.hosts[i].fallbackTitle);
            EXPECT_EQ(after->hosts[i].visitCount, expected.hosts[i].visitCount);
            EXPECT_EQ(after->hosts[i].latestTimestamp, expected.hosts[i].latestTimestamp);
        }
        ASSERT_EQ(after->fullLinks.size(), expected.fullLinks.size());
        for (size_t i = 0; i < expected.fullLinks.size(); ++i) {
            EXPECT_EQ(after->fullLinks[i].id, expected.fullLinks[i].id);
            EXPECT_EQ(after->fullLinks[i].url, expected.fullLinks[i].url);
            EXPECT_EQ(after->fullLinks[i].title, expected.fullLinks[i].title);
            EXPECT_EQ(after->fullLinks[i].iconName, expected.fullLinks[i].iconName);
            EXPECT_EQ(after->fullLinks[i].visitCount, expected.fullLinks[i].visitCount);
            EXPECT_EQ(after->fullLinks[i].latestTimestamp, expected.fullLinks[i].latestTimestamp);
        }
        if (edit.changesRows) {
            EXPECT_NE(rank(edit.query, editedHistory, editedBookmarks), rowsBefore);
        }
    }
}

TEST(OmniboxCandidateMemo, RenamedMiddleBookmarkShowsItsNewTitleAtOnce) {
    std::vector<BookmarkEntry> bookmarks = {bookmark("b0", "https://one.test/", "One"),
                                            bookmark("b1", "https://mark.test/notes", "Old notes"),
                                            bookmark("b2", "https://three.test/", "Three")};
    auto before = rank("mark.test/", {}, bookmarks);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].title, "Old notes");
    bookmarks[1].title = "New notes";
    auto after = rank("mark.test/", {}, bookmarks);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].title, "New notes");
}

TEST(OmniboxCandidateMemo, ConcurrentCallersEachGetTheirOwnLibrary) {
    auto gitLibrary = exampleHistory();
    std::vector<HistoryEntry> otherLibrary = {visit("o1", "https://gitother.test/", "Other", 10, 1)};
    const auto gitRows = rank("git", gitLibrary);
    const auto otherRows = rank("git", otherLibrary);
    ASSERT_NE(gitRows, otherRows);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                bool git = (i + t) % 2 == 0;
                auto rows = rank("git", git ? gitLibrary : otherLibrary);
                if (rows != (git ? gitRows : otherRows)) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
