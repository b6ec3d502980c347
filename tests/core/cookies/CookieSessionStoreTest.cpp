/*
 * Runs the cookie session store against a fake cookie jar and a clock moved by hand, while the
 * archive is a real file in a temporary directory. A test first lays out the file and the jar,
 * then calls makeStore(), then moves the scheduler so that engine answers and timers fire. File
 * writes finish separately from the scheduler, so the helpers that look at the archive drain them
 * first. The jar's counters tell whether the store asked the engine at all, which the file alone
 * cannot show.
 */
#include "core/foundation/FileIO.h"
#include "core/foundation/Time.h"
#include "core/cookies/CookieArchive.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/cookies/CookieTestSupport.h"
#include "core/cookies/PlistTestSupport.h"
#include "fakes/FakeCookieJar.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace ostrel;
using namespace ostrel::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double kDay = 86'400.0;

// Members are destroyed in reverse order, so the store goes before the jar and the jar before the
// clock, each of which the later one was built with.
class CookieSessionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, which is why this is a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/ostrel-cookies-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        // Just the path is set here. The folder is not created, which the test with persistence
        // off relies on.
        archive_ = root_ / "SessionCookies" / "session-cookies.archive";
        // Archive age is judged from the file's modification time, which the file system takes
        // from the real clock. The manual wall clock therefore has to start at real time, or a new
        // file would look old or lie in the future.
        clock.scheduler.setWallBase(timeutil::wallClockSince1970());
    }
    void TearDown() override {
        // The store goes first, so that it no longer exists when its directory is removed.
        store_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Calling this again stands for a restart with the same jar and file. The new store is
    // constructed before the previous one is destroyed, and references returned earlier are
    // invalid afterwards.
    CookieSessionStore& makeStore(bool persistent = true) {
        store_ = std::make_unique<CookieSessionStore>(&jar, clock.scheduler, persistent, archive_);
        return *store_;
    }
    double now() const { return clock.scheduler.wallNow(); }

    // The list must hold at least one cookie that can be encoded, since an empty one gives no
    // bytes. A failed assertion in these helpers leaves the helper, not the calling test.
    void writeArchive(const std::vector<HTTPCookie>& cookies, std::optional<double> ageSeconds = std::nullopt) {
        auto bytes = CookieArchive::encodeCookies(cookies);
        ASSERT_TRUE(bytes);
        writeArchiveBytes(*bytes, ageSeconds);
    }
    // Without an age the file keeps the modification time of the write itself.
    void writeArchiveBytes(const std::string& bytes, std::optional<double> ageSeconds = std::nullopt) {
        ASSERT_TRUE(fileio::writeFileAtomically(archive_, bytes));
        if (ageSeconds) setAge(*ageSeconds);
    }
    // Backdates the file by setting both access and modification time. The seconds are split into
    // a whole part and nanoseconds: 1'000.25 becomes 1'000 and 250'000'000.
    void setAge(double ageSeconds) {
        double modified = now() - ageSeconds;
        struct timespec times[2];
        for (auto& t : times) {
            t.tv_sec = static_cast<time_t>(modified);
            t.tv_nsec = static_cast<long>((modified - static_cast<double>(t.tv_sec)) * 1e9);
        }
        ASSERT_EQ(::utimensat(AT_FDCWD, archive_.c_str(), times, 0), 0);
    }
    // Needs a store, because pending writes are finished before the file is read. A missing file
    // and an undecodable one both give no value, and cookies already expired at now() are not in
    // the list.
    std::optional<std::vector<HTTPCookie>> archived() {
        store_->drainWrites();
        auto bytes = fileio::readFile(archive_);
        if (!bytes) return std::nullopt;
        return CookieArchive::decodeCookies(*bytes, now());
    }
    std::vector<std::string> archivedNames() {
        std::vector<std::string> names;
        if (auto cookies = archived()) {
            for (const auto& c : *cookies) names.push_back(c.name);
        }
        return names;
    }
    // Drains first so that a queued write or removal has taken effect before the check.
    bool archiveExists() {
        store_->drainWrites();
        return fileio::exists(archive_);
    }

    // Declared before the jar, which takes its scheduler during construction.
    fakes::ScopedManualScheduler clock;
    fakes::FakeCookieJar jar{clock.scheduler};
    fs::path root_;
    fs::path archive_;
    std::unique_ptr<CookieSessionStore> store_;
};

TEST_F(CookieSessionStoreTest, RestoreHandsBackEveryCookieAndRunsWaitingTabsInOrderBeforeTheCompletion) {
    HTTPCookie session = cookie("session", std::nullopt);
    session.httpOnly = true;
    session.secure = true;
    writeArchive({cookie("a", now() + kDay), session});
    auto& store = makeStore();

    std::vector<std::string> order;
    // The completion is registered first but expected last: tabs that wait must not be held up
    // behind it.
    store.restoreArchivedCookies([&] { order.push_back("completion"); });
    EXPECT_FALSE(store.isReady());
    store.performWhenReady([&] {
        order.push_back("first");
        EXPECT_EQ(jar.cookies.size(), 2u);  // everything is back before a tab loads
    });
    store.performWhenReady([&] { order.push_back("second"); });
    EXPECT_TRUE(order.empty());

    // Even with a jar that answers at once, the restore ends on a later turn of the scheduler, so
    // the callbacks above were still queued until here.
    clock.scheduler.runPending();
    EXPECT_TRUE(store.isReady());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "completion"}));
    ASSERT_EQ(jar.cookies.size(), 2u);
    EXPECT_EQ(jar.cookies[1], session);  // a session cookie comes back as one

    // The changes the restore itself made cause no write.
    clock.scheduler.advance(Scheduler::Duration(2));
    EXPECT_EQ(jar.getAllCount, 0);
}

// With no file there is nothing to wait for: the restore ends inside its own call, and a tab's
// callback then runs inline without a turn of the scheduler.
TEST_F(CookieSessionStoreTest, WithoutAnArchiveATabRunsInsidePerformWhenReady) {
    auto& store = makeStore();
    bool completed = false;
    store.restoreArchivedCookies([&] { completed = true; });
    EXPECT_TRUE(completed);
    bool ran = false;
    store.performWhenReady([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(jar.addCount, 0);
}

TEST_F(CookieSessionStoreTest, AnArchiveThirtyDaysOldIsDeletedInsteadOfRestored) {
    // Exactly 30 days already counts as too old. The cookie itself is valid for 60 more days, so
    // the file's age alone decides, and the completion runs in either case.
    struct Case {
        double age;
        bool restored;
    } cases[] = {{30 * kDay, false}, {30 * kDay + 60, false}, {29 * kDay, true}};
    for (const auto& c : cases) {
        // The jar outlives each store, so a cookie restored in one round would otherwise be
        // counted in the next.
        jar.cookies.clear();
        writeArchive({cookie("a", now() + 60 * kDay)}, c.age);
        auto& store = makeStore();
        bool completed = false;
        store.restoreArchivedCookies([&] { completed = true; });
        clock.scheduler.runPending();
        EXPECT_TRUE(completed) << c.age;
        EXPECT_EQ(jar.cookies.size(), c.restored ? 1u : 0u) << c.age;
        EXPECT_EQ(archiveExists(), c.restored) << c.age;
    }
}

TEST_F(CookieSessionStoreTest, RestoreRewritesTheArchiveInTheCurrentForm) {
    // Five days is young enough to be restored and old enough that the check for less than one day
    // at the end can only pass if the file was rewritten.
    writeArchiveBytes(legacyArchive({{{"Name", "a"}, {"Value", "1"}, {"Domain", "a.example"}},
                                     {{"Name", "b"}, {"Value", "2"}, {"Domain", "b.example"}},
                                     {{"Name", "c"}, {"Value", "3"}, {"Domain", "c.example"}}}),
                      5 * kDay);
    auto& store = makeStore();
    store.restoreArchivedCookies();
    clock.scheduler.runPending();
    EXPECT_EQ(jar.cookies.size(), 3u);
    store.drainWrites();
    auto bytes = fileio::readFile(archive_);
    ASSERT_TRUE(bytes);
    // The root type is looked at directly because the decoder accepts both forms and would hide
    // the difference.
    Plist root = parse(*bytes);
    ASSERT_EQ(plist_get_node_type(root.get()), PLIST_ARRAY);  // no longer a keyed archive
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"a", "b", "c"}));
    struct stat st {};
    ASSERT_EQ(::stat(archive_.c_str(), &st), 0);
    EXPECT_LT(now() - static_cast<double>(st.st_mtime), kDay);  // the age starts afresh
}

TEST_F(CookieSessionStoreTest, WaitingTabsLoadAnywayWhenTheEngineNeverConfirms) {
    writeArchive({cookie("a", now() + kDay), cookie("b", {})});
    // The jar now holds back its confirmations, leaving the deadline as the only way for the
    // restore to end.
    jar.respondsImmediately = false;
    auto& store = makeStore();
    int completions = 0;
    int loads = 0;
    store.restoreArchivedCookies([&] { ++completions; });
    store.performWhenReady([&] { ++loads; });

    // Stops 0.01 s short of the deadline, then the next step reaches it, which pins the moment
    // from both sides.
    clock.scheduler.advance(Scheduler::Duration(CookieSessionStore::restoreDeadline - 0.01));
    EXPECT_EQ(loads, 0);
    clock.scheduler.advance(Scheduler::Duration(0.01));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(store.isReady());

    // The late confirmations end nothing a second time.
    jar.answerPending();
    clock.scheduler.runPending();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(completions, 1);
}

TEST_F(CookieSessionStoreTest, ABurstOfChangesIsWrittenOnceHalfASecondAfterTheLast) {
    auto& store = makeStore();
    store.restoreArchivedCookies();
    // Changes fall at 0, 0.04 and so on up to 0.36 s, so the write is due at 0.86 s. The loop ends
    // at 0.40, the next step reaches 0.85 with no read, and the one after reaches 0.87 with one. A
    // delay counted from the first change would have fired at 0.5.
    for (int i = 0; i < 10; ++i) {
        jar.setCookieFromPage(cookie("c" + std::to_string(i), now() + kDay));
        clock.scheduler.advance(Scheduler::Duration(0.04));
    }
    // 0.5 s after the last change, not after the first.
    clock.scheduler.advance(Scheduler::Duration(0.45));
    EXPECT_EQ(jar.getAllCount, 0);
    clock.scheduler.advance(Scheduler::Duration(0.02));
    EXPECT_EQ(jar.getAllCount, 1);
    EXPECT_EQ(archivedNames().size(), 10u);
    // Five idle seconds show that the write does not trigger another one.
    clock.scheduler.advance(Scheduler::Duration(5));
    EXPECT_EQ(jar.getAllCount, 1);
}

TEST_F(CookieSessionStoreTest, ChangesThatKeepComingAreStillWrittenWithinASecond) {
    auto& store = makeStore();
    store.restoreArchivedCookies();
    // A change every 0.3 s would push the 0.5 s delay on forever.
    for (int i = 0; i < 4; ++i) {
        jar.setCookieFromPage(cookie("c" + std::to_string(i), now() + kDay));
        clock.scheduler.advance(Scheduler::Duration(0.3));
    }
    // The last change at 0.9 s alone would put the write at 1.4 s, but the loop ends at 1.2 s. A
    // read by then comes from the one-second limit.
    EXPECT_EQ(jar.getAllCount, 1);
    EXPECT_EQ(archivedNames().size(), 4u);  // read at 1.0 s, after the fourth change at 0.9 s
}

TEST_F(CookieSessionStoreTest, WritesOnlyUnexpiredCookiesAndRemovesTheArchiveWhenNoneIsLeft) {
    writeArchive({cookie("old", now() + kDay)});
    auto& store = makeStore();
    // Set directly and not through setCookieFromPage, so the write below stems from the explicit
    // call.
    jar.cookies = {cookie("expired", now() - 1), cookie("valid", now() + kDay), cookie("session", {})};
    bool completed = false;
    store.persistSessionCookies([&] { completed = true; });
    // Lets the engine's answer arrive, which leads to the write; archivedNames() then waits for
    // that write to finish.
    clock.scheduler.runPending();
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"valid", "session"}));
    clock.scheduler.runPending();  // the completion comes back to the main thread after the write
    EXPECT_TRUE(completed);

    // The engine now holds only an expired cookie: keeping the last archive would bring back cookies
    // the engine has dropped.
    jar.cookies = {cookie("expired", now() - 1)};
    store.persistSessionCookies();
    clock.scheduler.runPending();
    EXPECT_FALSE(archiveExists());
}

TEST_F(CookieSessionStoreTest, AFailedReadOfTheEngineKeepsTheArchive) {
    writeArchive({cookie("kept", now() + kDay)});
    auto& store = makeStore();
    // A failed read must not be taken for an empty jar, because an empty jar removes the archive.
    // The caller's completion still runs.
    jar.failsGetAll = true;
    bool completed = false;
    store.persistSessionCookies([&] { completed = true; });
    clock.scheduler.runPending();
    EXPECT_TRUE(completed);
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"kept"}));
}

TEST_F(CookieSessionStoreTest, FlushesEveryThirtySecondsOnceStarted) {
    auto& store = makeStore();
    store.startPeriodicFlush();
    store.startPeriodicFlush();  // a second start adds no second timer
    jar.cookies = {cookie("a", now() + kDay)};
    clock.scheduler.advance(Scheduler::Duration(29.9));
    EXPECT_EQ(jar.getAllCount, 0);
    clock.scheduler.advance(Scheduler::Duration(0.1));
    EXPECT_EQ(jar.getAllCount, 1);
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"a"}));
    // The next ticks come at 60 and 90 s, so the count goes from 1 to 3. A second timer would have
    // doubled it.
    clock.scheduler.advance(Scheduler::Duration(60));
    EXPECT_EQ(jar.getAllCount, 3);
}

TEST_F(CookieSessionStoreTest, TerminationWritesBeforeReturningOrGivesUpAfterTheTimeout) {
    auto& store = makeStore();
    jar.cookies = {cookie("a", now() + kDay)};
    jar.setCookieFromPage(cookie("b", {}));  // a debounced write is pending
    store.persistSessionCookiesSynchronously(0.6);
    EXPECT_TRUE(fileio::exists(archive_));  // no drain needed: written when the call returns
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"a", "b"}));
    // One second covers both the 0.5 s delay and the one-second limit, so a write that was still
    // scheduled would have shown up as a second read.
    clock.scheduler.advance(Scheduler::Duration(1));
    EXPECT_EQ(jar.getAllCount, 1);  // the pending debounced write was cancelled

    // An engine that does not answer: back after 0.6 s, nothing written, also not later.
    fileio::removeFile(archive_);
    jar.respondsImmediately = false;
    double before = clock.scheduler.monotonicNow();
    store.persistSessionCookiesSynchronously(0.6);
    EXPECT_NEAR(clock.scheduler.monotonicNow() - before, 0.6, 1e-9);
    EXPECT_FALSE(archiveExists());
    // The answer arrives after the caller gave up. It belongs to an abandoned write and must not
    // create the file.
    jar.answerPending();
    clock.scheduler.runPending();
    EXPECT_FALSE(archiveExists());
}

TEST_F(CookieSessionStoreTest, ClearingSticks) {
    writeArchive({cookie("old", now() + kDay)});
    auto& store = makeStore();
    jar.cookies = {cookie("old", now() + kDay)};
    // From here the jar keeps its answers back, so the read and the later deletion are both open
    // when the archive is cleared.
    jar.respondsImmediately = false;
    store.persistSessionCookies();              // an answer with the old cookies is on its way
    jar.setCookieFromPage(cookie("old2", {}));  // and a debounced write is pending

    store.clearArchive();
    EXPECT_FALSE(archiveExists());
    EXPECT_EQ(jar.deleteAllCount, 1);

    // Until the engine confirms the deletion, no write of any kind brings the old cookies back.
    store.startPeriodicFlush();
    // 31 s takes in the delayed write and the periodic flush due at 30 s; the synchronous call
    // below is the third way to write.
    clock.scheduler.advance(Scheduler::Duration(31));
    store.persistSessionCookiesSynchronously(0.6);
    EXPECT_FALSE(archiveExists());
    // Not even asked: the engine may still answer with cookies its deletion has not reached yet.
    EXPECT_EQ(jar.getAllCount, 1);
    jar.answerPending();  // the old read answers first, then the deletion
    clock.scheduler.runPending();
    EXPECT_TRUE(jar.cookies.empty());
    EXPECT_FALSE(archiveExists());

    // Afterwards the cookies the engine then holds are written again.
    jar.respondsImmediately = true;
    jar.setCookieFromPage(cookie("new", now() + kDay));
    // The delay is back to its normal 0.5 s, so clearing does not block later writes for good.
    clock.scheduler.advance(Scheduler::Duration(0.5));
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"new"}));
}

TEST_F(CookieSessionStoreTest, ADamagedArchiveIsKeptAsideAndOneWithSkippedCookiesIsCopiedFirst) {
    // Named like a temporary file of an interrupted atomic write; the restore is expected to
    // remove it.
    const fs::path leftover = archive_.string() + ".tmp-0123456789ab";
    auto readText = [](const fs::path& p) { return fileio::readFile(p).value_or("<missing>"); };
    // Unreadable: kept aside whole, and the next write starts a fresh archive.
    ASSERT_TRUE(fileio::writeFileAtomically(leftover, "half"));
    // The right opening mark with an unreadable rest.
    writeArchiveBytes("bplist00 damaged");
    makeStore().restoreArchivedCookies();
    EXPECT_FALSE(fileio::exists(leftover));
    EXPECT_EQ(readText(archive_.string() + ".corrupt"), "bplist00 damaged");
    jar.setCookieFromPage(cookie("fresh", now() + kDay));
    clock.scheduler.advance(Scheduler::Duration(1));
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"fresh"}));
    EXPECT_EQ(readText(archive_.string() + ".corrupt"), "bplist00 damaged");

    // One cookie without a domain: the others come back, the original is copied aside first.
    plist_t root = plist_new_array();
    for (const char* name : {"a", "b"}) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "Name", plist_new_string(name));
        plist_dict_set_item(dict, "Value", plist_new_string("v"));
        if (std::string(name) == "a") plist_dict_set_item(dict, "Domain", plist_new_string("example.com"));
        plist_array_append_item(root, dict);
    }
    const std::string original = toBinary(root);
    plist_free(root);
    writeArchiveBytes(original);
    // Empties the jar without going through the store. Otherwise "fresh" would be among the
    // cookies written after the restore.
    jar.deleteAllCookies([](bool) {});
    makeStore().restoreArchivedCookies();
    jar.answerPending();
    clock.scheduler.runPending();
    EXPECT_EQ(archivedNames(), (std::vector<std::string>{"a"}));
    // The plain ".corrupt" name is taken, so the copy gets "-2" and the next one "-3". Files kept
    // aside earlier are not overwritten.
    EXPECT_EQ(readText(archive_.string() + ".corrupt-2"), original);

    // Far too large: kept aside unread.
    fs::resize_file(archive_, CookieSessionStore::maxArchiveBytes + 1);
    makeStore().restoreArchivedCookies();
    EXPECT_FALSE(fileio::exists(archive_));
    EXPECT_EQ(fs::file_size(archive_.string() + ".corrupt-3"), CookieSessionStore::maxArchiveBytes + 1);
    EXPECT_EQ(readText(archive_.string() + ".corrupt"), "bplist00 damaged");
}

TEST_F(CookieSessionStoreTest, KeepsTheArchivePrivate) {
    // The folder exists beforehand with wider permissions, so the test shows that the store
    // tightens a folder it did not create. They are set explicitly because the umask affects the
    // ones given at creation.
    fs::create_directories(archive_.parent_path());
    fs::permissions(archive_.parent_path(), fs::perms(0755));
    auto& store = makeStore();
    jar.cookies = {cookie("a", now() + kDay)};
    store.persistSessionCookiesSynchronously(0.6);
    struct stat dir {
    }, file{};
    ASSERT_EQ(::stat(archive_.parent_path().c_str(), &dir), 0);
    ASSERT_EQ(::stat(archive_.c_str(), &file), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(CookieSessionStoreTest, WithPersistenceOffNothingIsTouched) {
    auto& store = makeStore(false);
    EXPECT_FALSE(store.archivePath());
    EXPECT_FALSE(fs::exists(archive_.parent_path()));
    int completions = 0;
    store.restoreArchivedCookies([&] { ++completions; });
    store.persistSessionCookies([&] { ++completions; });
    EXPECT_EQ(completions, 2);  // at once, not later
    bool ran = false;
    store.performWhenReady([&] { ran = true; });
    EXPECT_TRUE(ran);
    store.startPeriodicFlush();
    jar.setCookieFromPage(cookie("a", {}));
    store.persistSessionCookiesSynchronously(0.6);
    store.clearArchive();
    // Long enough for two periodic flushes, had the timer been started.
    clock.scheduler.advance(Scheduler::Duration(60));
    EXPECT_EQ(jar.getAllCount, 0);
    // Clearing leaves the engine's own cookies alone too when persistence is off.
    EXPECT_EQ(jar.deleteAllCount, 0);
    EXPECT_EQ(clock.scheduler.pendingCount(), 0u);
    EXPECT_FALSE(fs::exists(archive_.parent_path()));
}

}  // namespace
