/*
 * Runs the tab state store against real files in a temporary directory, together with the restore
 * policy and the snapshot encoding it relies on. Most store tests write through one store, let it
 * go out of scope and open another on the same directory, so what the second returns must have
 * come from disk. drain() comes before any check on queued work such as pruning, start-up cleanup
 * or a prefetch. A store test removes its directory as its last step.
 */
#include "core/foundation/FileIO.h"
#include "core/tabs/TabStateStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {
fs::path tempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ostrel-tabstate-XXXXXX";
    // Only the parent exists on return; TabState itself is still to be created. Cleanup therefore
    // removes root.parent_path().
    return fs::path(::mkdtemp(tmpl)) / "TabState";
}
TabStateSnapshot snapshot(std::vector<uint8_t> engine, double capturedAt = 10) {
    TabStateSnapshot s;
    s.url = "https://a.example/";
    s.title = "A";
    s.scrollPositionY = 12.5;
    s.capturedAt = capturedAt;
    s.rawInteractionState = engine;
    // Both forms are filled, as for a page captured in this run. A snapshot read back from JSON
    // has only the encoded one.
    s.interactionState = InteractionStateCodec::encode(engine);
    return s;
}
}  // namespace

TEST(TabRestorePolicy, StrategyByAge) {
    auto s = snapshot({1});
    struct Case {
        double age;
        TabRestorePolicy::Strategy expected;
    } cases[] = {
        {-10, TabRestorePolicy::Strategy::restoreState},
        {899.9, TabRestorePolicy::Strategy::restoreState},
        {900, TabRestorePolicy::Strategy::restoreStateMarkedStale},
        {3599.9, TabRestorePolicy::Strategy::restoreStateMarkedStale},
        {3600, TabRestorePolicy::Strategy::restoreStateThenRefresh},
    };
    // The age is added to the capture time, so 900 asks at 910 for a capture at 10. The limits
    // belong to the older group: 899.9 restores plainly, 900 is already stale, and 3600 also
    // refreshes. A clock that went backwards (-10) counts as fresh.
    for (auto c : cases) EXPECT_EQ(TabRestorePolicy::decide(false, s, s.capturedAt + c.age), c.expected) << c.age;
    // A live web view wins before any snapshot is looked at, so none is needed here.
    EXPECT_EQ(TabRestorePolicy::decide(true, std::nullopt, 0), TabRestorePolicy::Strategy::reuseLiveWebView);
    EXPECT_EQ(TabRestorePolicy::decide(false, std::nullopt, 0), TabRestorePolicy::Strategy::reload);
    TabStateSnapshot empty = s;
    empty.rawInteractionState.reset();
    // Present but empty bytes must count as no state. At time 0 the age is -10, which would
    // otherwise restore, so the reload can only come from the missing state.
    empty.interactionState = std::vector<uint8_t>{};
    EXPECT_EQ(TabRestorePolicy::decide(false, empty, 0), TabRestorePolicy::Strategy::reload);
}

TEST(TabStateSnapshot, JSONRoundTripDropsTheRawStateAndRejectsBadFields) {
    auto s = snapshot({0xAA, 0xBB});
    auto j = nlohmann::json(s);
    EXPECT_EQ(j["interactionState"], "Aaq7");  // 01 AA BB
    auto back = j.get<TabStateSnapshot>();
    // s still has its raw state and back has none, so equality must leave that field out.
    EXPECT_EQ(back, s);
    EXPECT_FALSE(back.rawInteractionState);
    // With the raw bytes gone, the state comes from decoding interactionState, which strips the
    // leading 01.
    EXPECT_EQ(back.restorableInteractionState(), (std::vector<uint8_t>{0xAA, 0xBB}));
    // In turn: a missing title, a string where a boolean belongs, and a state that is not base64.
    for (
        const char* bad :
        {R"({"url":"u","scrollPositionY":0,"canGoBack":false,"canGoForward":false,"capturedAt":0})",
         R"({"url":"u","title":"t","scrollPositionY":0,"canGoBack":"no","canGoForward":false,"capturedAt":0})",
         R"({"url":"u","title":"t","scrollPositionY":0,"canGoBack":false,"canGoForward":false,"capturedAt":0,"interactionState":"%%"})"}) {
        EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<TabStateSnapshot>()) << bad;
    }
    // A prefix with nothing behind it is refused, as is any state under the prefix 02. Encoding
    // empty input gives no value, so a bare prefix is never produced.
    EXPECT_FALSE(InteractionStateCodec::decode({0x01}));
    EXPECT_FALSE(InteractionStateCodec::decode({0x02, 0xAA}));
    EXPECT_FALSE(InteractionStateCodec::encode(std::vector<uint8_t>{}));
}

TEST(TabStateStore, FilesAreNamedSafelyCappedAndPruned) {
    auto root = tempDir();
    {
        TabStateStore store(root, true);
        store.store(snapshot({1, 2, 3}), "a/b", true, true);
        // The slash becomes an underscore, so an id cannot name a subdirectory. The file is
        // expected as soon as store() returns, hence no drain().
        EXPECT_TRUE(fs::exists(root / "a_b.snapshot"));
        // Zeroed first, so if stat fails the mode reads 0 and the permission checks fail instead
        // of seeing leftover bytes.
        struct stat st {};
        ::stat((root / "a_b.snapshot").c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ::stat(root.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // With a_b that makes 21 snapshots written, of which at most 17 may remain.
        for (int i = 0; i < 20; ++i) store.store(snapshot({1}), "t" + std::to_string(i), true, true);
        size_t files = 0;
        for (auto& e : fs::directory_iterator(root)) files += e.path().extension() == ".snapshot";
        EXPECT_LE(files, 17u);
        EXPECT_TRUE(fs::exists(root / "t19.snapshot"));
        EXPECT_FALSE(fs::exists(root / "a_b.snapshot"));  // the oldest file went first
        // The cap has removed this file, so it is written again to give the prune something to
        // keep.
        store.store(snapshot({1, 2, 3}), "a/b", true, true);
        store.saveTabSession({{"a/b", "https://a.example/", "A", true, 1}}, true);
        store.pruneSnapshots({"a/b"});
        store.drain();
        files = 0;
        for (auto& e : fs::directory_iterator(root)) files += e.path().extension() == ".snapshot";
        EXPECT_EQ(files, 1u);
        EXPECT_TRUE(fs::exists(root / "session.json"));
    }
    TabStateStore fresh(root, true);
    auto back = fresh.snapshot("a/b");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->restorableInteractionState(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(fresh.loadTabSession()->size(), 1u);
    fs::remove_all(root.parent_path());
}

TEST(TabStateStore, OversizedStateStaysInMemoryAndPrivateSnapshotsSurviveAPrune) {
    auto root = tempDir();
    TabStateStore store(root, true);
    // Ten bytes over the limit before encoding adds its prefix.
    std::vector<uint8_t> huge(TabStateStore::maxSnapshotBytes + 10, 7);
    store.store(snapshot(huge), "big", true, true);
    EXPECT_FALSE(fs::exists(root / "big.snapshot"));
    EXPECT_TRUE(store.snapshot("big"));  // still usable for this run
    store.store(snapshot({1}), "private", false, false);
    // "private" is missing from the first list and named in the second, which is enough to keep it
    // in memory.
    store.pruneSnapshots({"big"}, {"big", "private"});
    store.drain();
    EXPECT_TRUE(store.snapshot("private"));
    EXPECT_FALSE(fs::exists(root / "private.snapshot"));
    fs::remove_all(root.parent_path());
}

TEST(TabStateStore, SessionFileDecodesWholeOrNotAtAll) {
    auto root = tempDir();
    TabStateStore store(root, true);
    // fopen does not create directories, and tempDir() made only the parent.
    fs::create_directories(root);
    auto write = [&](const std::string& text) {
        FILE* f = fopen((root / "session.json").c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    };
    write("[]");
    // An empty array is a valid session with no tabs, distinct from having no session.
    EXPECT_EQ(store.loadTabSession().value().size(), 0u);
    // isActive is missing, and one bad entry makes the whole load fail.
    write(R"([{"id":"a","url":"u","title":"t","lastActiveTime":1}])");
    EXPECT_FALSE(store.loadTabSession());
    TabStateStore off(root, false);
    EXPECT_FALSE(off.loadTabSession());
    fs::remove_all(root.parent_path());
}

TEST(TabStateStore, ADamagedOrOversizedSessionIsKeptAsideAndLeftoversGoAtStart) {
    auto root = tempDir();
    fs::create_directories(root);
    const auto session = root / "session.json";
    auto readText = [](const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); };
    // What kills during writes leave behind; other files stay.
    ASSERT_TRUE(fileio::writeFileAtomically(root / "session.json.tmp-0123456789ab", "half"));
    ASSERT_TRUE(fileio::writeFileAtomically(root / "tab_1.snapshot.tmp-abcdefabcdef", "half"));
    ASSERT_TRUE(fileio::writeFileAtomically(root / "notes.txt", "mine"));
    // Cut off before the closing brackets, so it does not parse.
    ASSERT_TRUE(fileio::writeFileAtomically(session, R"([{"id":"a","url":"u","title":"t","isActive":true)"));
    {
        TabStateStore store(root, true);
        store.drain();  // the leftovers go on the store's queue
        EXPECT_FALSE(fileio::exists(root / "session.json.tmp-0123456789ab"));
        EXPECT_FALSE(fileio::exists(root / "tab_1.snapshot.tmp-abcdefabcdef"));
        EXPECT_TRUE(fileio::exists(root / "notes.txt"));
        EXPECT_FALSE(store.loadTabSession());
        store.saveTabSession({{"b", "https://b.example/", "B", true, 5}}, true);
    }
    EXPECT_EQ(readText(root / "session.json.corrupt"), R"([{"id":"a","url":"u","title":"t","isActive":true)");

    // A second damaged file, this one 300 MB: kept aside unread, next to the first.
    fs::resize_file(session, 300ull << 20);
    {
        TabStateStore store(root, true);
        EXPECT_FALSE(store.loadTabSession());
        store.saveTabSession({{"c", "https://c.example/", "C", true, 6}}, true);
        EXPECT_EQ(store.loadTabSession().value().at(0).id, "c");
    }
    // The plain .corrupt name is taken, so a number is added. The unchanged size shows the file
    // was moved whole.
    EXPECT_EQ(fs::file_size(root / "session.json.corrupt-2"), 300ull << 20);
    EXPECT_EQ(readText(root / "session.json.corrupt"), R"([{"id":"a","url":"u","title":"t","isActive":true)");
    fs::remove_all(root.parent_path());
}

// Start-up asks, without waiting, which page the session will bring to the front.
TEST(TabStateStore, APrefetchTellsTheFrontTabsAddressOnceItHasRead) {
    struct Case {
        const char* name;
        std::optional<std::vector<PersistedTabState>> saved;  // nullopt: no session file
        std::string front;
    };
    const std::vector<Case> cases = {
        {"the active tab",
         std::vector<PersistedTabState>{{"a", "https://a.example/", "A", false, 1},
                                        {"b", "ostrel://home", "B", true, 2}},
         "ostrel://home"},
        {"the first tab when none is active",
         std::vector<PersistedTabState>{{"a", "https://a.example/", "A", false, 1}}, "https://a.example/"},
        {"nothing without a session", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto root = tempDir();
        // This temporary store is gone by the end of the statement, so the next one knows only
        // what is on disk.
        if (c.saved) TabStateStore(root, true).saveTabSession(*c.saved, true);
        TabStateStore store(root, true);
        EXPECT_EQ(store.prefetchedFrontURL(), std::nullopt) << c.name;  // nothing asked yet
        store.prefetchTabSession();
        store.drain();
        // An empty string means the read found no session, while nullopt means no answer yet; the
        // explicit optional keeps the two apart.
        EXPECT_EQ(store.prefetchedFrontURL(), std::optional<std::string>(c.front)) << c.name;
        // Reading the session afterwards is unchanged by the question.
        EXPECT_EQ(store.loadTabSession().value_or(std::vector<PersistedTabState>{}),
                  c.saved.value_or(std::vector<PersistedTabState>{}))
            << c.name;
        fs::remove_all(root.parent_path());
    }
}

TEST(TabStateStore, APrefetchedSessionBringsItsFrontSnapshotAndYieldsToChangesMadeSince) {
    auto root = tempDir();
    const std::vector<PersistedTabState> saved = {{"a", "https://a.example/", "A", false, 1},
                                                  {"b", "https://b.example/", "B", true, 2}};
    auto writeProfile = [&] {
        TabStateStore store(root, true);
        store.store(snapshot({1}), "a", true, true);
        store.store(snapshot({2}), "b", true, true);
        store.saveTabSession(saved, true);
    };
    writeProfile();
    {
        // Read while start-up goes on: what the files said then is what the session gets.
        TabStateStore store(root, true);
        store.prefetchTabSession();
        store.drain();
        // With both files deleted after the read, the checks below can pass only from the
        // prefetched copies.
        fs::remove(root / "b.snapshot");
        fs::remove(root / "session.json");
        EXPECT_EQ(store.loadTabSession().value(), saved);
        ASSERT_TRUE(store.snapshot("b"));
        EXPECT_EQ(store.snapshot("b")->rawInteractionState, std::nullopt);
        EXPECT_EQ(store.snapshot("b")->restorableInteractionState(), (std::vector<uint8_t>{2}));
        EXPECT_TRUE(store.snapshot("a"));  // from its file, as without a prefetch
    }
    writeProfile();
    {
        TabStateStore store(root, true);
        store.prefetchTabSession();
        // The prefetch may or may not have read b's file by now. Either way the load must not
        // bring the removed snapshot back.
        store.removeSnapshot("b");
        store.drain();
        EXPECT_EQ(store.loadTabSession().value(), saved);
        EXPECT_FALSE(store.snapshot("b"));
        store.prefetchTabSession();
        // The files still listed two tabs when the prefetch was asked for; the load must return
        // the one saved since.
        store.saveTabSession({saved[0]}, true);
        EXPECT_EQ(store.loadTabSession().value(), std::vector<PersistedTabState>{saved[0]});
    }
    // A damaged file read ahead is still kept aside before the next save replaces it.
    ASSERT_TRUE(fileio::writeFileAtomically(root / "session.json", "[{"));
    {
        TabStateStore store(root, true);
        store.prefetchTabSession();
        // No drain() here, so the load has to cope with a prefetch that may still be under way.
        EXPECT_FALSE(store.loadTabSession());
        store.saveTabSession(saved, true);
    }
    EXPECT_EQ(fileio::readFile(root / "session.json.corrupt").value_or(""), "[{");
    fs::remove_all(root.parent_path());
}
