/*
 * Exercises a store that keeps each origin's session storage in memory, mirrors it to one JSON
 * file and builds the scripts that put it back into pages. Changes arrive through direct updates
 * or script messages and reach the file after a delay or a flush; a later store reads that file
 * when constructed. Messages carry a generation number that must match the store's current one,
 * which clearing moves on. The fixture gives each test its own folder and a manual clock, so a
 * test must advance the time or flush before it expects a file.
 */
#include "core/foundation/FileIO.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/sessionstorage/SessionStorageScripts.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace ostrel;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Holds one store at a time along with the folder it writes to; the clock is declared first and so
// outlives the store that schedules on it.
class WebSessionStorageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/ostrel-sessionstorage-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        file_ = root_ / "SessionCookies" / "web-session-storage.json";
    }
    void TearDown() override {
        // Destroying the store before the folder keeps it from writing into a directory that is
        // being removed.
        store_.reset();
        std::error_code ec;
        // The error-code form does not throw on a file system error, so a failed cleanup cannot
        // fail the test.
        fs::remove_all(root_, ec);
    }

    WebSessionStorageStore& makeStore(bool persistent = true) {
        // The new store is constructed, and reads the file, before the assignment destroys the
        // previous one. References returned by earlier calls are dead from then on.
        store_ = std::make_unique<WebSessionStorageStore>(clock.scheduler, persistent, file_);
        return *store_;
    }
    // The file's content once every queued write is done; nullopt when there is no file.
    std::optional<json> fileContent() {
        // Waits for writes already queued but does not fire the delay timer, so an absent file
        // means the delay has not run out rather than that a write is still in progress.
        store_->drainWrites();
        auto text = fileio::readFile(file_);
        if (!text) return std::nullopt;
        // Exceptions are off: damaged text gives a discarded value, which fails the comparison
        // instead of aborting the test.
        return json::parse(*text, nullptr, false);
    }
    // A message as the bootstrap script of the current generation posts it.
    json message(const std::string& origin, json entries) {
        // The generation is read at the time of the call, so a message built before a clearing
        // keeps the old number and one built after it has the new.
        return json{{"origin", origin}, {"entries", std::move(entries)}, {"generation", currentGeneration()}};
    }
    // The generation the store's scripts carry, read from its bootstrap.
    uint64_t currentGeneration() {
        // The first script is the reporter, which is there even when nothing is saved, so this
        // also works on an empty store.
        auto script = store_->makeBootstrapUserScripts().front();
        const std::string marker = "var generation = ";
        auto at = script.source.find(marker);
        // Number parsing stops at the first non-digit, so the rest of the script after the value
        // does no harm.
        return std::stoull(script.source.substr(at + marker.size()));
    }
    // An empty origin stands for an engine that cannot name the sending frame's origin, and the
    // address is then left empty too.
    static ScriptMessageFrame frame(const std::string& origin) {
        ScriptMessageFrame f;
        f.origin = origin;
        f.url = origin.empty() ? "" : origin + "/page";
        return f;
    }

    fakes::ScopedManualScheduler clock;
    fs::path root_;
    fs::path file_;
    std::unique_ptr<WebSessionStorageStore> store_;
};

TEST_F(WebSessionStorageStoreTest, WritesTheMapPointFourSecondsAfterTheLastChange) {
    auto& store = makeStore();
    store.update("https://a.example", {{"k", "1"}});
    clock.scheduler.advance(Scheduler::Duration(0.3));
    // Each update replaces the origin's whole set of entries and restarts the 0.4 second wait.
    // This one comes at 0.3, so the file is still absent at 0.69 and written at 0.70.
    store.update("https://a.example", {{"k", "2"}, {"other", "x"}});
    clock.scheduler.advance(Scheduler::Duration(0.39));
    EXPECT_FALSE(fileContent());
    clock.scheduler.advance(Scheduler::Duration(0.01));
    EXPECT_EQ(fileContent(), json::parse(R"({"https://a.example":{"k":"2","other":"x"}})"));

    // The last key gone: the origin leaves the map and the file.
    store.update("https://a.example", {});
    store.update("http://b.example:8080", {{"b", "y"}});
    clock.scheduler.advance(Scheduler::Duration(0.4));
    EXPECT_EQ(fileContent(), json::parse(R"({"http://b.example:8080":{"b":"y"}})"));
}

// Updates at 0, 0.3, 0.6 and 0.9 seconds keep restarting the 0.4 second wait, which alone would
// not end before 1.3. The file is there at 1.2 because the first unsaved change sets a limit of
// one second, and by then the value is 3.
TEST_F(WebSessionStorageStoreTest, ChangesThatKeepComingAreStillWrittenWithinASecond) {
    auto& store = makeStore();
    for (int i = 0; i < 4; ++i) {
        store.update("https://a.example", {{"k", std::to_string(i)}});
        clock.scheduler.advance(Scheduler::Duration(0.3));
    }
    EXPECT_EQ(fileContent(), json::parse(R"({"https://a.example":{"k":"3"}})"));
}

TEST_F(WebSessionStorageStoreTest, UnusableOriginsChangeNothing) {
    auto& store = makeStore();
    store.update("", {{"k", "v"}});
    // Browsers write the text null for an opaque origin; different sites can share it, so it
    // cannot serve as a key.
    store.update("null", {{"k", "v"}});
    EXPECT_TRUE(store.storageByOrigin().empty());
    // Past both the short wait and the one-second limit, so no late write is overlooked.
    clock.scheduler.advance(Scheduler::Duration(1));
    EXPECT_FALSE(fileContent());
}

// The frame's origin is compared with the one in the message: if both exist they must agree, if
// one is missing the other is used, and if neither exists nothing is stored. Malformed fields
// reject the whole message.
TEST_F(WebSessionStorageStoreTest, TheSendingFramesOriginDecidesNeverTheMessageAlone) {
    struct Case {
        const char* label;
        std::string frameOrigin;
        json body;
        std::optional<std::string> storedUnder;
    };
    auto& store = makeStore();
    // This number merely marks which bodies have a generation; the loop replaces it after each
    // clearing.
    uint64_t gen = currentGeneration();
    json entries = {{"k", "v"}};
    Case cases[] = {
        {"frame and script agree", "https://a.example", message("https://a.example", entries), "https://a.example"},
        {"script claims another origin", "https://a.example", message("https://bank.example", entries), std::nullopt},
        {"no origin in the body", "https://a.example", json{{"entries", entries}, {"generation", gen}},
         "https://a.example"},
        {"engine cannot say", "", message("https://c.example", entries), "https://c.example"},
        {"nobody names an origin", "", json{{"entries", entries}, {"generation", gen}}, std::nullopt},
        {"origin not a string", "https://a.example", json{{"origin", 5}, {"entries", entries}, {"generation", gen}},
         std::nullopt},
        {"entries not an object", "https://a.example", message("https://a.example", json::array({"k"})), std::nullopt},
        {"not an object", "https://a.example", json("text"), std::nullopt},
        {"no generation", "https://a.example", json{{"origin", "https://a.example"}, {"entries", entries}},
         std::nullopt},
        {"null origin", "null", message("null", entries), std::nullopt},
    };
    for (const auto& c : cases) {
        // Empties the map so that an entry stored by the previous row cannot satisfy or spoil this
        // one.
        store.clearAll();
        // clearAll moves the generation on; rebuild the body with the current one where it had one.
        json body = c.body;
        // Without the new number, a body would be refused as stale and the row would pass or fail
        // for the wrong reason. The row without a generation is left as it is.
        if (body.is_object() && body.contains("generation")) body["generation"] = currentGeneration();
        store.handleMessage(body, frame(c.frameOrigin));
        auto map = store.storageByOrigin();
        if (c.storedUnder) {
            ASSERT_EQ(map.size(), 1u) << c.label;
            EXPECT_EQ(map.begin()->first, *c.storedUnder) << c.label;
            EXPECT_EQ(map.begin()->second, (WebSessionStorageStore::Entries{{"k", "v"}})) << c.label;
        } else {
            EXPECT_TRUE(map.empty()) << c.label;
        }
    }
}

TEST_F(WebSessionStorageStoreTest, KeepsOnlyStringValuedEntries) {
    auto& store = makeStore();
    // A value of another type drops its own entry and not the message, so s survives beside a
    // number, an object and a null.
    store.handleMessage(message("https://a.example", {{"s", "x"}, {"n", 1}, {"o", {{"a", 1}}}, {"z", nullptr}}),
                        frame("https://a.example"));
    EXPECT_EQ(store.storageByOrigin()["https://a.example"], (WebSessionStorageStore::Entries{{"s", "x"}}));
}

TEST_F(WebSessionStorageStoreTest, TheBootstrapRunsIsolatedAtDocumentStartInEveryFrameAndIsCachedUntilAChange) {
    auto& store = makeStore();
    // Holds what is awkward to embed: a quote in the key, and in the value a line separator and a
    // closing script tag.
    store.update("https://a.example", {{"quote\"key", "line\u2028sep</script>"}});
    auto scripts = store.makeBootstrapUserScripts();
    // One reporter plus one script for the single saved origin; a second origin later makes three.
    ASSERT_EQ(scripts.size(), 2u);
    for (const auto& script : scripts) {
        EXPECT_EQ(script.worldName, InjectedScripts::kBrowserWorld);
        EXPECT_EQ(script.injectionTime, UserScriptInjectionTime::atDocumentStart);
        EXPECT_FALSE(script.forMainFrameOnly);
    }
    // The reporter runs everywhere and carries no data.
    EXPECT_TRUE(scripts[0].allowList.empty());
    EXPECT_NE(scripts[0].source.find("messageHandlers"), std::string::npos);
    EXPECT_NE(scripts[0].source.find("\"ostrelSessionStorage\""), std::string::npos);
    EXPECT_NE(scripts[0].source.find("JSON.parse(\"{}\")"), std::string::npos);
    // The origin's own script goes only to its host. Its map rides as an ASCII JSON string handed
    // to JSON.parse: no raw line separator, and the embedded text parses back to the map.
    const auto& script = scripts[1];
    EXPECT_EQ(script.allowList, (std::vector<std::string>{"https://a.example/*"}));
    EXPECT_EQ(script.source.find("\u2028"), std::string::npos);
    const std::string open = "JSON.parse(";
    auto at = script.source.find(open) + open.size();
    auto end = script.source.find(");", at);
    // Decoded twice: the first parse turns the script's literal into a string, and the second
    // turns that string into the map. The search for the closing bracket relies on the stored
    // values not containing the same two characters.
    json literal = json::parse(script.source.substr(at, end - at));
    EXPECT_EQ(json::parse(literal.get<std::string>()),
              json::parse(R"({"https://a.example":{"quote\"key":"line\u2028sep</script>"}})"));

    // Nothing has changed since, so the source must be identical to the earlier one.
    EXPECT_EQ(store.makeBootstrapUserScripts()[1].source, script.source);
    store.update("https://b.example", {{"k", "v"}});
    EXPECT_EQ(store.makeBootstrapUserScripts().size(), 3u);

    auto notifier = store.makeChangeNotifierUserScript();
    ASSERT_TRUE(notifier);
    EXPECT_TRUE(notifier->worldName.empty());  // it must see the page's own Storage calls
    EXPECT_EQ(notifier->injectionTime, UserScriptInjectionTime::atDocumentStart);
    EXPECT_FALSE(notifier->forMainFrameOnly);
    EXPECT_NE(notifier->source.find(SessionStorageScripts::changeEventName), std::string::npos);
    EXPECT_EQ(notifier->source.find("https://a.example"), std::string::npos);  // it carries no data
}

TEST_F(WebSessionStorageStoreTest, ReadsTheFileOnceAtConstruction) {
    // An origin without entries is dropped from an otherwise good file, whereas one non-string
    // value discards the whole file, stricter than for messages, where just that entry is lost.
    struct Case {
        const char* label;
        std::optional<std::string> text;
        WebSessionStorageStore::StorageMap expected;
    } cases[] = {
        {"missing", std::nullopt, {}},
        {"valid",
         R"({"https://a.example":{"k":"v"},"https://empty.example":{}})",
         {{"https://a.example", {{"k", "v"}}}}},
        {"malformed", "{\"https://a.example\":", {}},
        {"a number value", R"({"https://a.example":{"k":1}})", {}},
        {"an array", R"([{"k":"v"}])", {}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears the previous row's file, so that the row for a missing file really finds none.
        fs::remove(file_, ec);
        if (c.text) {
            ASSERT_TRUE(fileio::writeFileAtomically(file_, *c.text));
        }
        EXPECT_EQ(makeStore().storageByOrigin(), c.expected) << c.label;
    }
}

TEST_F(WebSessionStorageStoreTest, ADamagedOrOversizedFileIsKeptAsideAndLeftoversGoAtStart) {
    // Named like an unfinished write of this store's own file, so construction removes it; the
    // neighbour has the same ending but another base name and must stay.
    const fs::path leftover = file_.string() + ".tmp-0123456789ab";
    const fs::path neighbour = file_.parent_path() / "session-cookies.archive.tmp-0123456789ab";
    ASSERT_TRUE(fileio::writeFileAtomically(leftover, "half"));
    ASSERT_TRUE(fileio::writeFileAtomically(neighbour, "the cookie store's own"));
    ASSERT_TRUE(fileio::writeFileAtomically(file_, R"({"https://a.example":{"k":1}})"));
    // The number value makes the file unusable, so the store starts empty and the flush below
    // writes only b.example, with the old text kept under the corrupt suffix.
    makeStore().update("https://b.example", {{"k", "v"}});
    EXPECT_FALSE(fileio::exists(leftover));
    EXPECT_TRUE(fileio::exists(neighbour));
    store_->flushSynchronously();
    EXPECT_EQ(fileContent(), json::parse(R"({"https://b.example":{"k":"v"}})"));
    EXPECT_EQ(fileio::readFile(file_.string() + ".corrupt"), R"({"https://a.example":{"k":1}})");

    // Grows the file to one byte over the limit.
    fs::resize_file(file_, WebSessionStorageStore::maxFileBytes + 1);
    EXPECT_TRUE(makeStore().storageByOrigin().empty());
    EXPECT_FALSE(fileio::exists(file_));
    // The first kept copy still exists, so the second gets a numbered name and does not overwrite
    // it.
    EXPECT_EQ(fs::file_size(file_.string() + ".corrupt-2"), WebSessionStorageStore::maxFileBytes + 1);
    EXPECT_EQ(fileio::readFile(file_.string() + ".corrupt"), R"({"https://a.example":{"k":1}})");
}

TEST_F(WebSessionStorageStoreTest, ClearingEmptiesEverythingAndOldScriptsCannotBringItBack) {
    ASSERT_TRUE(fileio::writeFileAtomically(file_, R"({"https://a.example":{"k":"old"}})"));
    auto& store = makeStore();
    // Must be built before the clearing, since that is what gives it the old generation.
    json staleMessage = message("https://a.example", {{"k", "old"}});  // from a page whose script predates the clearing
    // Leaves a delayed write waiting, which would bring the file back if clearing did not cancel
    // it.
    store.update("https://b.example", {{"pending", "write"}});

    store.clearAll();
    EXPECT_TRUE(store.storageByOrigin().empty());
    // Clearing deletes the file, whereas flushing an empty map writes an empty object.
    EXPECT_FALSE(fileContent());
    clock.scheduler.advance(Scheduler::Duration(1));
    EXPECT_FALSE(fileContent());  // the pending write was cancelled

    // The origin matches and the entries are well formed, so the outdated generation is the one
    // reason to refuse it.
    store.handleMessage(staleMessage, frame("https://a.example"));
    EXPECT_TRUE(store.storageByOrigin().empty());
    auto scripts = store.makeBootstrapUserScripts();
    ASSERT_EQ(scripts.size(), 1u);  // nothing saved: the reporter alone
    EXPECT_NE(scripts[0].source.find("JSON.parse(\"{}\")"), std::string::npos);

    // Scripts built after the clearing report as before.
    store.handleMessage(message("https://a.example", {{"k", "new"}}), frame("https://a.example"));
    clock.scheduler.advance(Scheduler::Duration(0.4));
    EXPECT_EQ(fileContent(), json::parse(R"({"https://a.example":{"k":"new"}})"));
}

// A script contains only the values of the origin it is for, because page processes of other sites
// would otherwise receive them.
TEST_F(WebSessionStorageStoreTest, NoScriptCarriesAnotherSitesValues) {
    auto& store = makeStore();
    store.update("https://bank.example", {{"token", "secret-1"}});
    store.update("http://127.0.0.1:8765", {{"local", "v"}});
    store.update("https://news.example", {{"seen", "3"}});
    for (const auto& script : store.makeBootstrapUserScripts()) {
        const bool forBank = script.allowList == std::vector<std::string>{"https://bank.example/*"};
        // Checks both directions: the bank's script must hold the value, and no other script may.
        EXPECT_EQ(script.source.find("secret-1") != std::string::npos, forBank) << script.name;
        if (script.source.find("\\\"local\\\"") != std::string::npos) {
            EXPECT_EQ(script.allowList, (std::vector<std::string>{"http://127.0.0.1/*"}));
        }
    }
}

TEST_F(WebSessionStorageStoreTest, FlushesWriteTheWholeMapPrivately) {
    fs::create_directories(file_.parent_path());
    // The folder starts out readable by others, so the check below shows that the store tightens
    // an existing folder too.
    fs::permissions(file_.parent_path(), fs::perms(0755));
    auto& store = makeStore();
    store.update("https://a.example", {{"k", "v"}});
    store.flushSynchronously();
    // Comes before fileContent, which waits for queued writes and would hide a flush that returned
    // too early.
    EXPECT_TRUE(fs::exists(file_));  // written before the call returned
    EXPECT_EQ(fileContent(), json::parse(R"({"https://a.example":{"k":"v"}})"));
    struct stat dir {
    }, file{};
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &dir), 0);
    ASSERT_EQ(::stat(file_.c_str(), &file), 0);
    // The mask keeps the permission bits and drops the file type that stat puts in the same field:
    // 0700 for the folder, 0600 for the file.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    // Starts the delay timer again, which the flush has to cancel for the pending count below to
    // be zero.
    store.update("https://a.example", {});
    store.flushAsync();
    EXPECT_EQ(fileContent(), json::object());       // no origins: the empty object
    EXPECT_EQ(clock.scheduler.pendingCount(), 0u);  // the flush took the debounced write's place
}

TEST_F(WebSessionStorageStoreTest, WithPersistenceOffTheMapLivesInMemoryOnly) {
    // A valid file is put in place first, so that an unwanted read would fill the map and an
    // unwanted write or deletion would change the file.
    ASSERT_TRUE(fileio::writeFileAtomically(file_, R"({"https://a.example":{"k":"v"}})"));
    auto& store = makeStore(false);
    EXPECT_TRUE(store.storageByOrigin().empty());
    EXPECT_FALSE(store.storagePath());
    store.update("https://b.example", {{"x", "y"}});
    // An update sets no timer at all here, as there is nothing to write later.
    EXPECT_EQ(clock.scheduler.pendingCount(), 0u);
    store.flushAsync();
    store.flushSynchronously();
    store.clearAll();
    store.update("https://c.example", {{"x", "z"}});
    // The map still feeds the scripts, so saved values keep working for as long as the store
    // lives.
    EXPECT_NE(store.makeBootstrapUserScripts().back().source.find("c.example"), std::string::npos);
    EXPECT_EQ(fileio::readFile(file_), R"({"https://a.example":{"k":"v"}})");
}

}  // namespace
