// The ad-block rule lists: preparing them from the resources through the engine's store, once.
#include "core/foundation/FileIO.h"
#include "core/contentblocking/ContentBlocker.h"
#include "fakes/FakeContentRuleListStore.h"
#include "fakes/FakeWebView.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Drives ContentBlocker against a fake rule-list store and a scheduler the test runs by hand, with
// rule files in a temporary directory. A preparation looks each list up in the store, compares the
// stored digest with that of the resource and compiles only where they differ; install then hands
// the prepared lists to a view. Nothing moves on until the test runs the scheduler, so states
// halfway through can be checked. Tests set the store before prepare and call settle before they
// look at results. The last two tests add digests remembered on disk.
constexpr const char* kSupplement = R"([{"trigger":{"url-filter":"ads\\.js"},"action":{"type":"block"}}])";
// Differs from the supplement's rules, so a list compiled from the other one's text shows up in
// the JSON comparison.
constexpr const char* kEasyList = R"([{"trigger":{"url-filter":"banner"},"action":{"type":"block"}}])";

class TempDir {
public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ostrel-contentblocker-XXXXXX";
        path = fs::path(::mkdtemp(tmpl));
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// For comparing identifiers where the order in which the lists became ready doesn't matter. Takes
// a copy, so the caller's vector stays as it was.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Members are public because the case table in one test reaches them through a ContentBlockerTest
// reference. From a test's derived class, protected members would not be accessible that way.
class ContentBlockerTest : public ::testing::Test {
public:
    void SetUp() override {
        writeRule("rules/supplement.json", kSupplement);
        writeRule("rules/easylistchina.json", kEasyList);
    }

    void writeRule(const std::string& relative, const std::string& text) {
        // The rules directory doesn't exist at the first call, so this relies on the write
        // creating it. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(fileio::writeFileAtomically(resources.path / relative, text, 0644));
    }

    // Runs main-thread tasks and file reads until nothing is left to do.
    void settle(ContentBlocker& blocker) {
        // The bound turns a preparation that keeps posting tasks into a failure instead of a hang.
        for (int i = 0; i < 100; ++i) {
            sched.scheduler.runPending();
            blocker.drainFileReads();
            // Checked after the drain, since a finished read can post a task with its result.
            // Checking before it could return with that result still unhandled.
            if (sched.scheduler.pendingCount() == 0) return;
        }
        FAIL() << "preparation did not settle";
    }

    std::vector<std::string> compiledIdentifiers() const {
        std::vector<std::string> ids;
        for (const auto& c : store->compiles) ids.push_back(c.identifier);
        return ids;
    }

    // Declared first, so it outlives the other members. Blockers are locals of the test bodies and
    // are gone before any of these.
    fakes::ScopedManualScheduler sched;
    TempDir resources;
    std::shared_ptr<fakes::FakeContentRuleListStore> store = std::make_shared<fakes::FakeContentRuleListStore>();
};

// The inner block ends the first blocker's life, so the second launch can know the lists only
// through the shared store.
TEST_F(ContentBlockerTest, FirstLaunchCompilesBothListsAndTheNextTakesThemFromTheStore) {
    {
        ContentBlocker blocker(resources.path);
        blocker.setRuleListStore(store);
        int completions = 0;
        blocker.prepare([&] { ++completions; });
        // Still true here because the work waits for the scheduler, which has not run yet.
        EXPECT_TRUE(blocker.isPreparing());
        settle(blocker);

        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(blocker.hasPrepared());
        EXPECT_FALSE(blocker.isPreparing());
        EXPECT_EQ(store->lookUps, (std::vector<std::string>{"supplement", "easylistchina"}));
        ASSERT_EQ(store->compiles.size(), 2u);
        for (const auto& c : store->compiles) {
            std::string expected = c.identifier == "supplement" ? kSupplement : kEasyList;
            EXPECT_EQ(c.json, expected) << c.identifier;
            // The digest is stored next to the compiled list; the next launch compares against it.
            EXPECT_EQ(c.digest, ContentBlocker::sourceDigest(expected)) << c.identifier;
        }
        EXPECT_EQ(sorted(blocker.preparedIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));

        fakes::FakeWebView view({});
        blocker.install(view);
        EXPECT_EQ(sorted(view.ruleLists), (std::vector<std::string>{"easylistchina", "supplement"}));
    }

    // Next launch: same store, same resources.
    store->compiles.clear();
    // Cleared so that the checks below see the second launch alone. The stored lists themselves
    // are kept.
    store->lookUps.clear();
    ContentBlocker next(resources.path);
    next.setRuleListStore(store);
    // A null completion is accepted.
    next.prepare(nullptr);
    settle(next);
    EXPECT_TRUE(store->compiles.empty());
    EXPECT_EQ(sorted(next.preparedIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));
}

TEST_F(ContentBlockerTest, OnlyAListWhoseSourceChangedIsCompiledAgain) {
    // The digest belongs to another text, so it can't match the resource. The other list's digest
    // does match, and its rules must be used without a compile.
    store->stored["supplement"] = {"[]", ContentBlocker::sourceDigest("an older supplement")};
    store->stored["easylistchina"] = {kEasyList, ContentBlocker::sourceDigest(kEasyList)};
    ContentBlocker blocker(resources.path);
    blocker.setRuleListStore(store);
    blocker.prepare(nullptr);
    settle(blocker);

    EXPECT_EQ(compiledIdentifiers(), std::vector<std::string>{"supplement"});
    // The compile replaces the outdated entry under the same identifier.
    EXPECT_EQ(store->stored["supplement"].json, kSupplement);
    EXPECT_EQ(sorted(blocker.preparedIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));
}

// The stored rules equal the resources here, so only the missing digest can be the cause of the
// compiles.
TEST_F(ContentBlockerTest, AStoredListWithoutARecordedDigestIsCompiledAgain) {
    // Lists compiled before digests were kept.
    store->stored["supplement"] = {kSupplement, ""};
    store->stored["easylistchina"] = {kEasyList, ""};
    ContentBlocker blocker(resources.path);
    blocker.setRuleListStore(store);
    blocker.prepare(nullptr);
    settle(blocker);
    EXPECT_EQ(sorted(compiledIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));
    EXPECT_EQ(blocker.preparedIdentifiers().size(), 2u);
}

TEST_F(ContentBlockerTest, AMissingOrUnreadableListIsLeftOutSilently) {
    struct Case {
        const char* name;
        // Gets the fixture, so a case can change either the files or the store before the blocker
        // exists.
        std::function<void(ContentBlockerTest&)> arrange;
    };
    // Each case breaks easylistchina at a later stage: finding the file, decoding it, compiling
    // it. The bytes FF and FE never occur in UTF-8.
    const Case cases[] = {
        {"missing file", [](ContentBlockerTest& t) { fs::remove(t.resources.path / "rules/easylistchina.json"); }},
        {"not UTF-8", [](ContentBlockerTest& t) { t.writeRule("rules/easylistchina.json", "[\"\xff\xfe\"]"); }},
        {"compile error", [](ContentBlockerTest& t) { t.store->failingCompiles.insert("easylistchina"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has called this once already; calling it again restores the file that the
        // previous case removed or spoiled.
        SetUp();
        // A new store per case, so that no list compiled earlier can stand in for one that should
        // be missing.
        store = std::make_shared<fakes::FakeContentRuleListStore>();
        c.arrange(*this);
        ContentBlocker blocker(resources.path);
        blocker.setRuleListStore(store);
        int completions = 0;
        blocker.prepare([&] { ++completions; });
        settle(blocker);
        // A failed list still counts as answered. Otherwise the completion would never run, and
        // the good list would be held back with it.
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(blocker.hasPrepared());
        EXPECT_EQ(blocker.preparedIdentifiers(), std::vector<std::string>{"supplement"});
        fakes::FakeWebView view({});
        blocker.install(view);
        EXPECT_EQ(view.ruleLists, std::vector<std::string>{"supplement"});
    }
}

TEST_F(ContentBlockerTest, ARuleFileAtTheTopOfTheResourcesIsUsed) {
    // Removed so that the copy at the top is the only one to be found.
    fs::remove(resources.path / "rules/easylistchina.json");
    writeRule("easylistchina.json", kEasyList);
    ContentBlocker blocker(resources.path);
    blocker.setRuleListStore(store);
    blocker.prepare(nullptr);
    settle(blocker);
    EXPECT_EQ(sorted(blocker.preparedIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));
}

// With no source there is no digest to compare, and the stored list is taken as it is. The
// supplement is compiled only because the store never had it.
TEST_F(ContentBlockerTest, AStoredListStaysInUseWhenItsResourceIsGone) {
    store->stored["easylistchina"] = {kEasyList, ContentBlocker::sourceDigest(kEasyList)};
    fs::remove(resources.path / "rules/easylistchina.json");
    ContentBlocker blocker(resources.path);
    blocker.setRuleListStore(store);
    blocker.prepare(nullptr);
    settle(blocker);
    EXPECT_EQ(compiledIdentifiers(), std::vector<std::string>{"supplement"});
    EXPECT_EQ(sorted(blocker.preparedIdentifiers()), (std::vector<std::string>{"easylistchina", "supplement"}));
}

TEST_F(ContentBlockerTest, CallsDuringAPreparationWaitForItAndLaterCallsAnswerAtOnce) {
    ContentBlocker blocker(resources.path);
    blocker.setRuleListStore(store);
    std::vector<std::string> order;
    blocker.prepare([&] { order.push_back("first"); });
    blocker.prepare([&] { order.push_back("second"); });
    blocker.prepare([&] { order.push_back("third"); });
    EXPECT_TRUE(order.empty());
    settle(blocker);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    // One look-up for each of the two lists; three separate preparations would have made six.
    EXPECT_EQ(store->lookUps.size(), 2u);  // one preparation only

    blocker.prepare([&] { order.push_back("after"); });
    // No settle in between: once prepared, the completion runs inside the call itself.
    EXPECT_EQ(order.back(), "after");
    EXPECT_EQ(store->lookUps.size(), 2u);
    EXPECT_EQ(store->compiles.size(), 2u);
}

TEST_F(ContentBlockerTest, NothingIsInstalledBeforeThePreparationHasFinished) {
    // One rule file is a pipe, so its read waits until the test writes it.
    const fs::path pipe = resources.path / "rules" / "easylistchina.json";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ContentBlocker blocker(resources.path);
    // However the test ends, a read still waiting gets its end of file before the blocker waits for it.
    struct ReleaseReader {
        fs::path path;
        ~ReleaseReader() {
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    } release{pipe};
    blocker.setRuleListStore(store);
    blocker.prepare(nullptr);
    sched.scheduler.runPending();  // look-ups answered, files not yet handed back
    fakes::FakeWebView view({});
    blocker.install(view);
    EXPECT_TRUE(view.ruleLists.empty());
    // Opening the writing end succeeds once the blocker's read has the pipe open.
    int writer = -1;
    for (int i = 0; i < 10000 && writer < 0; ++i) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) ::usleep(1000);
    }
    ASSERT_GE(writer, 0);
    const std::string text = kEasyList;
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    settle(blocker);
    blocker.install(view);
    EXPECT_EQ(view.ruleLists.size(), 2u);
}

TEST_F(ContentBlockerTest, WithoutAStoreNothingIsPreparedAndALaterCallTriesAgain) {
    ContentBlocker blocker(resources.path);
    int completions = 0;
    blocker.prepare([&] { ++completions; });
    // Runs at once even though nothing was done, so a caller waiting for it is not stuck.
    // hasPrepared stays false, which is what lets the later call start a real preparation.
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(blocker.hasPrepared());
    EXPECT_TRUE(blocker.preparedIdentifiers().empty());

    blocker.setRuleListStore(store);
    blocker.prepare([&] { ++completions; });
    settle(blocker);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(blocker.preparedIdentifiers().size(), 2u);
}

TEST_F(ContentBlockerTest, AnswersArrivingAfterTheBlockerIsGoneAreDropped) {
    // On the heap, so it can be destroyed in the middle of a preparation.
    auto blocker = std::make_unique<ContentBlocker>(resources.path);
    blocker->setRuleListStore(store);
    bool completed = false;
    blocker->prepare([&] { completed = true; });
    blocker.reset();
    // settle needs a live blocker, so the scheduler is run directly. The second run covers tasks
    // posted during the first.
    sched.scheduler.runPending();
    sched.scheduler.runPending();
    EXPECT_FALSE(completed);
    EXPECT_TRUE(store->compiles.empty());
}

// Digests are kept between launches, so a different algorithm or spelling would make all stored
// lists look outdated. The form is lowercase hexadecimal, 64 characters long.
TEST(ContentBlockerDigest, IsTheSHA256OfTheSource) {
    EXPECT_EQ(ContentBlocker::sourceDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ContentBlocker::sourceDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

// The digest cache spares an unchanged rule file its reading; a changed one is still noticed.
TEST_F(ContentBlockerTest, RememberedDigestsStandOnlyForUnchangedRuleFiles) {
    TempDir cache;
    // Each call uses a new blocker, so only the store and the cache directory carry anything from
    // one launch to the next.
    auto launch = [&] {
        ContentBlocker blocker(resources.path);
        blocker.setRuleListStore(store);
        blocker.setDigestCacheDirectory(cache.path);
        blocker.prepare(nullptr);
        settle(blocker);
        return sorted(blocker.preparedIdentifiers());
    };
    const std::vector<std::string> both{"easylistchina", "supplement"};
    EXPECT_EQ(launch(), both);
    EXPECT_EQ(store->compiles.size(), 2u);
    EXPECT_TRUE(fs::exists(cache.path / "supplement.digest"));

    // Unchanged: the remembered digests match the stored lists; nothing is compiled.
    store->compiles.clear();
    EXPECT_EQ(launch(), both);
    EXPECT_TRUE(store->compiles.empty());

    // A rewritten file (same length, other rules) is read, hashed and compiled again.
    std::string changed = kSupplement;
    // Equal length, so an entry that went by file size alone would miss the change.
    changed.replace(changed.find("ads"), 3, "adz");
    writeRule("rules/supplement.json", changed);
    EXPECT_EQ(launch(), both);
    // ASSERT, because the next lines read the first compile. The other list's entry still stands,
    // so it must not appear here.
    ASSERT_EQ(compiledIdentifiers(), std::vector<std::string>{"supplement"});
    EXPECT_EQ(store->compiles[0].json, changed);
    EXPECT_EQ(store->compiles[0].digest, ContentBlocker::sourceDigest(changed));

    // A remembered digest that no longer matches the stored list (the store lost it, or was
    // replaced) makes the text be read for the compile.
    store->compiles.clear();
    // The remembered digest alone can't bring the list back, since it holds no rules. The file has
    // to be read although it is unchanged.
    store->stored.erase("easylistchina");
    EXPECT_EQ(launch(), both);
    ASSERT_EQ(compiledIdentifiers(), std::vector<std::string>{"easylistchina"});
    EXPECT_EQ(store->compiles[0].json, kEasyList);

    // A damaged cache entry is ignored.
    store->compiles.clear();
    ASSERT_TRUE(fileio::writeFileAtomically(cache.path / "supplement.digest", "garbage", 0600));
    // The digest is worked out from the file again. It equals that of the adz version compiled
    // above, so no compile follows.
    EXPECT_EQ(launch(), both);
    EXPECT_TRUE(store->compiles.empty());
}

// Entries written at build time stand for the rule files exactly as the build saw them.
TEST_F(ContentBlockerTest, SeedDigestEntriesStandOnlyForTheFilesTheBuildSaw) {
    TempDir seed;
    // An entry naming a digest unlike the file's own: when it is used, the file is not hashed.
    const std::string recorded = ContentBlocker::sourceDigest("as the build compiled it");
    for (const char* id : ContentBlocker::kRuleListIdentifiers) {
        // Ties the recorded digest to the file as it is on disk now, so the rule files must
        // already be written.
        std::string entry =
            ContentBlocker::digestCacheEntry(resources.path / "rules" / (std::string(id) + ".json"), recorded);
        ASSERT_FALSE(entry.empty());
        ASSERT_TRUE(fileio::writeFileAtomically(seed.path / (std::string(id) + ".digest"), entry, 0644));
        // Matches only if the seed entry is believed. Hashing the file would give another digest
        // and cause a compile.
        store->stored[id] = {"[]", recorded};
    }
    auto launch = [&] {
        ContentBlocker blocker(resources.path);
        blocker.setRuleListStore(store);
        blocker.setSeedDigestDirectory(seed.path);
        blocker.prepare(nullptr);
        settle(blocker);
        return blocker.preparedIdentifiers().size();
    };
    EXPECT_EQ(launch(), 2u);
    EXPECT_TRUE(store->compiles.empty());

    // The file changed since: its own digest decides, and it differs from the stored list's.
    writeRule("rules/easylistchina.json", kEasyList);
    // The file was rewritten with the same text, yet its entry no longer counts, so an entry is
    // bound to more than the content. The supplement was not touched and keeps its seed.
    EXPECT_EQ(launch(), 2u);
    ASSERT_EQ(compiledIdentifiers(), std::vector<std::string>{"easylistchina"});
    EXPECT_EQ(store->compiles[0].digest, ContentBlocker::sourceDigest(kEasyList));
}
