// The tab list on its own: the record rules, the selection that follows a close, the neighbours and
// the reopen stack.
#include "core/browser/TabList.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
// Exercises TabList with hand-made records and no session, web view or clock; times are plain
// numbers passed in by the tests. Most tests load a list with reset, which sets records and
// selection together, then change it and read back the selection, its neighbours or the
// announcements sent to observers. The records use their id as title and keep a last active time
// of 0, so a later stamp or title change stands out. Closed pages go through a separate stack,
// filled by rememberClosed and emptied newest first by takeLastClosed.
BrowserTab record(const std::string& id, const std::string& url = "https://a.example/", bool isPrivate = false) {
    BrowserTab t;
    t.id = id;
    t.url = url;
    t.title = id;
    t.isPrivate = isPrivate;
    return t;
}

std::vector<BrowserTab> three() { return {record("a"), record("b"), record("c")}; }
}  // namespace

TEST(TabList, NewRecordsAreTitledByWhatTheyShow) {
    struct Case {
        std::string url;
        bool isPrivate;
        std::string title;
    } cases[] = {
        {"ostrel://home", false, "新标签页"},
        {"ostrel://home", true, "无痕新标签"},
        {"https://x.example/", true, "https://x.example/"},
    };
    for (const auto& c : cases) {
        auto t = TabList::makeTab(c.url, c.isPrivate, 42);
        EXPECT_EQ(t.title, c.title) << c.url;
        EXPECT_EQ(t.isPrivate, c.isPrivate);
        EXPECT_EQ(t.lastActiveTime, 42);
        EXPECT_EQ(t.id.size(), 36u);
    }
    // Equal arguments must still give different ids, because tabs are looked up by id.
    EXPECT_NE(TabList::makeTab("ostrel://home", false, 0).id, TabList::makeTab("ostrel://home", false, 0).id);
}

TEST(TabList, TheShownTabFollowsTheSelectionAndAClose) {
    TabList list;
    EXPECT_FALSE(list.activeTab());
    list.reset(three(), std::nullopt);
    EXPECT_EQ(list.activeTab()->id, "a");  // none selected: the first
    // The result tells whether the selection changed, so selecting the same tab again gives false.
    EXPECT_TRUE(list.select("b"));
    EXPECT_FALSE(list.select("b"));
    list.select("gone");
    EXPECT_FALSE(list.activeTab());  // a selection naming no tab shows none

    // Which tab comes forward once the selected one at an index has gone.
    struct Case {
        size_t removed;
        std::string next;
    } cases[] = {{0, "b"}, {1, "c"}, {2, "b"}};
    for (const auto& c : cases) {
        list.reset(three(), std::nullopt);
        // The removal has to come first: the successor is read from the shortened list at the old
        // index. Removing 1 of a, b, c leaves c at index 1; removing 2 leaves nothing at index 2,
        // so the last tab, b, is taken.
        list.removeAt(c.removed);
        EXPECT_EQ(list.successorOfRemoved(c.removed), c.next) << c.removed;
    }
    list.reset({record("a")}, "a");
    list.removeAt(0);
    // With no tab left there is no successor to name.
    EXPECT_FALSE(list.successorOfRemoved(0));

    list.reset(three(), "b");
    list.keepOnly("c");
    ASSERT_EQ(list.tabs.get().size(), 1u);
    EXPECT_EQ(list.tabs.get()[0].id, "c");
}

TEST(TabList, NeighboursWrapAroundTheSelectedTab) {
    TabList list;
    list.reset({record("a")}, "a");
    // A lone tab is not its own neighbour, although wrapping around would lead back to it.
    EXPECT_FALSE(list.nextID());
    EXPECT_FALSE(list.previousID());
    EXPECT_EQ(list.lastID(), "a");

    list.reset(three(), "c");
    EXPECT_EQ(list.nextID(), "a");
    EXPECT_EQ(list.previousID(), "b");
    list.select("a");
    EXPECT_EQ(list.previousID(), "c");
    // An unknown selection counts as index 0, so the next tab is b at index 1.
    list.select("missing");  // counted from the first
    EXPECT_EQ(list.nextID(), "b");
    EXPECT_EQ(list.lastID(), "c");
    list.reset({}, std::nullopt);
    EXPECT_FALSE(list.lastID());
}

TEST(TabList, UpdatesStampAnAddressChangeAndStayQuietWhenNothingChanged) {
    TabList list;
    list.reset(three(), "a");
    int announced = 0;
    ScopedConnection watch = list.tabs.observe([&](const auto&) { ++announced; });

    // The record's title is already "b", so the edit runs but changes nothing. The result is still
    // present, with both flags false, and observers hear nothing.
    auto same = list.update(
        "b", [](BrowserTab& t) { t.title = "b"; }, 100);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->urlChanged || same->titleChanged);
    EXPECT_EQ(announced, 0);

    auto titled = list.update(
        "b", [](BrowserTab& t) { t.title = "B"; }, 100);
    EXPECT_TRUE(titled->titleChanged);
    EXPECT_EQ(list.tab("b")->lastActiveTime, 0);  // a title is no visit

    auto moved = list.update(
        "b", [](BrowserTab& t) { t.url = "https://b.example/"; }, 100);
    EXPECT_TRUE(moved->urlChanged);
    EXPECT_EQ(moved->url, "https://b.example/");
    EXPECT_EQ(list.tab("b")->lastActiveTime, 100);
    // One announcement for the title and one for the address; the edit without effect added none.
    EXPECT_EQ(announced, 2);

    // An empty result means that no tab has this id, which differs from a tab that was found
    // unchanged.
    EXPECT_FALSE(list.update(
        "nobody", [](BrowserTab& t) { t.title = "x"; }, 100));

    // Selecting again moments later keeps the stamp; later on it is renewed.
    list.touch("b", 100.5);
    // 100.5 is half a second after the stamp of 100 and is ignored, while 102 is two seconds after
    // it and is stored.
    EXPECT_EQ(list.tab("b")->lastActiveTime, 100);
    list.touch("b", 102);
    EXPECT_EQ(list.tab("b")->lastActiveTime, 102);
}

TEST(TabList, TheReopenStackKeepsTheLatestTwentyOrdinaryPages) {
    TabList list;
    std::vector<bool> announced;
    ScopedConnection watch = list.canReopenClosedTab.observe([&](bool v) { announced.push_back(v); });

    // A private page, the start page and an empty address are all refused, so the stack stays
    // empty.
    list.rememberClosed({record("p", "https://p.example/", true), record("h", "ostrel://home"), record("e", "")});
    EXPECT_FALSE(list.canReopenClosedTab.get());
    EXPECT_FALSE(list.takeLastClosed());

    std::vector<BrowserTab> closed;
    // Twenty-two pages, t0 to t21, go in at once. The stack keeps t2 to t21 and hands them out
    // from t21 downwards.
    for (int i = 0; i < 22; ++i)
        closed.push_back(record("t" + std::to_string(i), "https://s" + std::to_string(i) + ".example/"));
    list.rememberClosed(closed);
    EXPECT_TRUE(list.canReopenClosedTab.get());

    std::vector<std::string> reopened;
    while (auto entry = list.takeLastClosed()) reopened.push_back(entry->title);
    // Asserted because front and back below are undefined on an empty vector.
    ASSERT_EQ(reopened.size(), TabList::kRecentlyClosedCapacity);
    EXPECT_EQ(reopened.front(), "t21");
    EXPECT_EQ(reopened.back(), "t2");  // the two oldest fell off
    EXPECT_FALSE(list.canReopenClosedTab.get());
    EXPECT_EQ(announced.front(), false);
    EXPECT_EQ(announced.back(), false);
}
