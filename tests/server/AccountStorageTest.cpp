// What every storage must do with sessions, run against each implementation.
#include "AccountStorage.h"
#include "TemporaryPostgres.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

using namespace ostrel::accountserver;
namespace fs = std::filesystem;

namespace {

// The name becomes part of a folder name and of the test name, so it must be unique and hold only
// letters, digits or underscores.
struct StorageKind {
    const char* name;
    std::function<std::unique_ptr<AccountStorage>(const fs::path& dir)> open;
};

// Each test gets a new fixture, and with it a new storage that already holds the users U1 and U2
// the sessions belong to.
class StorageContract : public ::testing::TestWithParam<StorageKind> {
protected:
    StorageContract() {
        dir = fs::temp_directory_path() / ("ostrel-storage-" + std::to_string(getpid()) + "-" + GetParam().name);
        // The folder name is the same for every test of one kind in this process, so whatever an
        // interrupted run left there is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        storage = GetParam().open(dir);
        storage->createUser({"U1", "a@b.cn", "a", "hash", 0});
        storage->createUser({"U2", "c@d.cn", "c", "hash", 0});
    }
    ~StorageContract() override {
        // Closes the storage before its files are deleted.
        storage.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::unique_ptr<AccountStorage> storage;
};

TEST_P(StorageContract, ASessionIsAcceptedUntilItIdlesPastTheLimitAndUseKeepsItAlive) {
    // Both sessions start at 1000. From here on only s1 is used, so the two differ only in their
    // last use.
    storage->addSession("s1", "U1", 1000, 10);
    storage->addSession("s2", "U1", 1000, 10);
    EXPECT_EQ(storage->useSession("s1", 1000, 0), "U1");
    EXPECT_EQ(storage->useSession("nope", 1000, 0), std::nullopt);
    // Used again at 5000: its time moves on, so a cut-off at 2000 keeps it and ends the untouched one.
    EXPECT_EQ(storage->useSession("s1", 5000, 1000), "U1");
    EXPECT_EQ(storage->useSession("s1", 6000, 2000), "U1");
    EXPECT_EQ(storage->useSession("s2", 6000, 2000), std::nullopt);
    // The refused s2 no longer counts, so a session past the cut-off is removed and not merely
    // turned away.
    EXPECT_EQ(storage->sessionCount("U1"), 1);
    // A use within the touch interval writes nothing, so it does not move the time.
    EXPECT_EQ(storage->useSession("s1", 6000 + kSessionTouchSeconds, 0), "U1");
    // The use just before came exactly kSessionTouchSeconds after 6000, which still counts as
    // within the interval. Had it moved the time, the cut-off of 6001 would have kept the session.
    EXPECT_EQ(storage->useSession("s1", 6000 + kSessionTouchSeconds, 6001), std::nullopt);
}

TEST_P(StorageContract, TheSweepRemovesOnlyIdleSessions) {
    storage->addSession("old", "U1", 100, 10);
    storage->addSession("old2", "U2", 150, 10);
    storage->addSession("new", "U1", 900, 10);
    // The cut-off of 500 takes the sessions last used at 100 and 150, whichever user they belong
    // to, and the answer is how many were removed.
    EXPECT_EQ(storage->removeIdleSessions(500), 2);
    EXPECT_EQ(storage->useSession("old", 900, 0), std::nullopt);
    EXPECT_EQ(storage->useSession("old2", 900, 0), std::nullopt);
    EXPECT_EQ(storage->useSession("new", 900, 0), "U1");
}

TEST_P(StorageContract, TheCapDropsTheLeastRecentlyUsedOfThatUserOnly) {
    storage->addSession("a", "U1", 100, 3);
    storage->addSession("b", "U1", 200, 3);
    storage->addSession("c", "U1", 300, 3);
    storage->addSession("other", "U2", 50, 3);
    // The 300 seconds since sign-in have to exceed the touch interval, or a would keep its time of
    // 100 and be dropped instead of b.
    ASSERT_EQ(storage->useSession("a", 400, 0), "U1");  // a is now the most recently used
    // The last uses are now a 400, b 200 and c 300. A fourth session under a cap of three
    // therefore drops b.
    storage->addSession("d", "U1", 500, 3);
    EXPECT_EQ(storage->sessionCount("U1"), 3);
    EXPECT_EQ(storage->useSession("b", 500, 0), std::nullopt);
    for (const char* kept : {"a", "c", "d"}) EXPECT_EQ(storage->useSession(kept, 500, 0), "U1") << kept;
    // At 50 this is the oldest session of all, yet it stays, because the cap looks only at the
    // sessions of the user who signs in.
    EXPECT_EQ(storage->useSession("other", 500, 0), "U2");
    // Equal times go by creation; the new session is never the one dropped, even with a clock gone back.
    storage->addSession("e", "U1", 10, 1);
    // A cap of one drops a, c and d in a single call, although e, at time 10, looks older than
    // each of them.
    EXPECT_EQ(storage->sessionCount("U1"), 1);
    EXPECT_EQ(storage->useSession("e", 10, 0), "U1");
    storage->removeSessionsOfUser("U1");
    EXPECT_EQ(storage->sessionCount("U1"), 0);
    EXPECT_EQ(storage->sessionCount("U2"), 1);
}

INSTANTIATE_TEST_SUITE_P(Each, StorageContract,
                         ::testing::Values(StorageKind{"memory", [](const fs::path&) { return makeMemoryStorage(); }},
                                           StorageKind{"sqlite",
                                                       [](const fs::path& d) {
                                                           return openSqliteStorage((d / "a.sqlite").string());
                                                       }},
                                           StorageKind{"postgres",
                                                       [](const fs::path&) {
                                                           auto& server = TemporaryPostgres::shared();
                                                           // A throw, because the ASSERT macros only work in
                                                           // functions that return void. GoogleTest reports an
                                                           // exception from the fixture's constructor as a
                                                           // failure of that test.
                                                           if (!server.running())
                                                               throw std::runtime_error(server.error());
                                                           // A new database for each test; otherwise U1 and U2
                                                           // would already exist from the test before.
                                                           return openPostgresStorage(server.newDatabase());
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written before sessions had a last-used time: its sessions are kept and count as used now.
TEST(SqliteStorage, AnOlderFileIsUpgradedAndItsSessionsStay) {
    fs::path file = fs::temp_directory_path() / ("ostrel-storage-old-" + std::to_string(getpid()) + ".sqlite");
    // A file left by an interrupted run would make the CREATE TABLE statements fail.
    fs::remove(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The sessions table has only a digest and a user, with no column for a time, so opening the
    // file has to add one and fill it for the row 'kept'.
    ASSERT_EQ(sqlite3_exec(
                  db,
                  "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL,"
                  " password_hash TEXT NOT NULL, avatar BLOB, avatar_version INTEGER NOT NULL DEFAULT 0,"
                  " bookmarks TEXT, settings TEXT, revision INTEGER NOT NULL DEFAULT 0);"
                  "CREATE TABLE sessions (token_digest TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id));"
                  "INSERT INTO users (id, email, display_name, password_hash) VALUES ('U1', 'a@b.cn', 'a', 'h');"
                  "INSERT INTO sessions VALUES ('kept', 'U1');",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto storage = openSqliteStorage(file.string());
    ASSERT_TRUE(storage);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The cut-off lies one hour back, so the session passes only if the upgrade gave it a current
    // time. A default of 0 would count as idle and end it.
    EXPECT_EQ(storage->useSession("kept", now, now - 3600), "U1");
    storage.reset();
    fs::remove(file);
    // SQLite keeps these two files beside a database in WAL mode. Removing one that does not exist
    // is no error.
    fs::remove(file.string() + "-wal");
    fs::remove(file.string() + "-shm");
}

}  // namespace
