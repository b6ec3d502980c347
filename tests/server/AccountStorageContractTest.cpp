// One contract for every storage of the account service: in memory, SQLite, and PostgreSQL on a server
// this test starts in a temporary folder. Then what only PostgreSQL has: its schema versions and its
// pool of connections.
#include "AccountStorage.h"
#include "TemporaryPostgres.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace ostrel::accountserver;
namespace fs = std::filesystem;

namespace {

// Tests share this one server, but each PostgreSQL test asks it for a new database, so rows
// written by one test are not there for the next.
TemporaryPostgres& postgres() { return TemporaryPostgres::shared(); }

// Runs one statement outside the storage, for what a test has to see or do behind its back.
std::string adminQuery(const std::string& conninfo, const std::string& sql) {
    // PQconnectdb hands back an object even when the connection fails. The statement then fails
    // too, and its message comes back as "error: ..." instead of ending the test here.
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string value;
    PGresult* r = PQexec(conn, sql.c_str());
    // Only the first column of the first row is read, as text. A statement that returns no row
    // set, such as UPDATE or ALTER DATABASE, leaves the value empty, which is why callers compare
    // it with "" to see that it worked.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) != PGRES_COMMAND_OK) value = "error: " + std::string(PQerrorMessage(conn));
    // The result and the connection belong to this function. Closing the connection here also
    // keeps it from showing up in a later count of the server's connections.
    PQclear(r);
    PQfinish(conn);
    return value;
}

StoredUser user(const std::string& id, const std::string& email = "") {
    return StoredUser{id, email.empty() ? id + "@b.cn" : email, "小林 \"'; DROP TABLE users; --",
                      "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA", 0};
}

enum class Kind { memory, sqlite, postgres };

// Runs each test body once per Kind, each time on a storage that was just opened and holds no
// users. A test may only rely on behaviour that all three kinds share.
class EveryStorage : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        switch (GetParam()) {
            case Kind::memory: storage = makeMemoryStorage(); break;
            case Kind::sqlite: {
                // The process id and the fixture's address together keep test processes that run
                // side by side, and fixtures within one process, out of each other's folder.
                dir = fs::temp_directory_path() / ("ostrel-storage-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(reinterpret_cast<uintptr_t>(this)));
                fs::create_directories(dir);
                std::string error;
                storage = openSqliteStorage((dir / "accounts.sqlite").string(), &error);
                // A fatal failure in SetUp makes GoogleTest skip the test body, so bodies use the
                // storage without checking it. TearDown still runs and removes the folder.
                ASSERT_TRUE(storage) << error;
                break;
            }
            case Kind::postgres: {
                ASSERT_TRUE(postgres().running()) << postgres().error();
                std::string conninfo = postgres().newDatabase();
                ASSERT_FALSE(conninfo.empty());
                std::string error;
                // A pool of four is smaller than the twelve threads of the concurrent push test,
                // so there some calls have to wait for a connection.
                storage = openPostgresStorage(conninfo, &error, 4);
                ASSERT_TRUE(storage) << error;
                break;
            }
        }
    }
    void TearDown() override {
        // The storage goes first, so that SQLite has closed its files before their folder is
        // deleted.
        storage.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::unique_ptr<AccountStorage> storage;
    // Set for SQLite only. It stays empty for the other kinds, and TearDown then deletes nothing.
    fs::path dir;
};

TEST_P(EveryStorage, UsersAreKeyedByEmailAndFoundByEitherKey) {
    EXPECT_EQ(storage->userCount(), 0);
    ASSERT_TRUE(storage->createUser(user("U1", "a@b.cn")));
    // Same email under another id: the call answers false and must leave no row behind, which the
    // later lookup of U2 and the count of two confirm.
    EXPECT_FALSE(storage->createUser(user("U2", "a@b.cn"))) << "a taken email";
    ASSERT_TRUE(storage->createUser(user("U3", "c@d.cn")));
    EXPECT_EQ(storage->userCount(), 2);

    auto byEmail = storage->userByEmail("a@b.cn");
    ASSERT_TRUE(byEmail);
    EXPECT_EQ(byEmail->id, "U1");
    EXPECT_EQ(byEmail->displayName, user("", "").displayName);
    EXPECT_EQ(byEmail->passwordHash, user("", "").passwordHash);
    EXPECT_EQ(byEmail->avatarVersion, 0);
    auto byID = storage->userByID("U3");
    ASSERT_TRUE(byID);
    EXPECT_EQ(byID->email, "c@d.cn");
    EXPECT_FALSE(storage->userByEmail("A@B.CN")) << "keys are stored lower-cased; lookups are exact";
    EXPECT_FALSE(storage->userByID("U2"));
    // The text has to be taken as a plain value. Pasted into a WHERE clause it would match every
    // row and return a user.
    EXPECT_FALSE(storage->userByEmail("' OR '1'='1"));

    // The arguments are the digest, the user, the time of the sign-in and the cap on that user's
    // sessions.
    storage->addSession("d1", "U1", 1000, 10);
    storage->clear();
    EXPECT_EQ(storage->userCount(), 0);
    EXPECT_FALSE(storage->userByEmail("a@b.cn"));
    // The cut-off of 0 rules out idling as the reason for the refusal: the session is gone because
    // clear() removes sessions along with users.
    EXPECT_FALSE(storage->useSession("d1", 1000, 0));
    EXPECT_TRUE(storage->createUser(user("U1", "a@b.cn"))) << "the email is free again after a clear";
}

TEST_P(EveryStorage, SessionsMapDigestsToTheirUser) {
    ASSERT_TRUE(storage->createUser(user("U1", "a@b.cn")));
    ASSERT_TRUE(storage->createUser(user("U2", "c@d.cn")));
    // The cap of 10 is never reached here, so each missing session below was removed by an
    // explicit call.
    storage->addSession("d1", "U1", 1000, 10);
    storage->addSession("d2", "U1", 1000, 10);
    storage->addSession("d3", "U2", 1000, 10);
    EXPECT_EQ(storage->useSession("d1", 1000, 0), "U1");
    EXPECT_EQ(storage->useSession("d3", 1000, 0), "U2");
    EXPECT_FALSE(storage->useSession("d5", 1000, 0));
    // Counts the sessions of one user only: d1 and d2 belong to U1, while d3 belongs to U2.
    EXPECT_EQ(storage->sessionCount("U1"), 2);

    storage->removeSession("d1");
    EXPECT_FALSE(storage->useSession("d1", 1000, 0));
    EXPECT_EQ(storage->useSession("d2", 1000, 0), "U1");
    storage->removeSession("d1");  // already gone: no error

    storage->removeSessionsOfUser("U1");
    EXPECT_FALSE(storage->useSession("d2", 1000, 0));
    EXPECT_EQ(storage->useSession("d3", 1000, 0), "U2") << "another user's session stays";
}

TEST_P(EveryStorage, PicturesKeepEveryByteAndCountVersions) {
    ASSERT_TRUE(storage->createUser(user("U1", "a@b.cn")));
    EXPECT_FALSE(storage->avatar("U1"));
    // An unknown user gets no version number and no picture, which the last line of the test
    // checks again by reading.
    EXPECT_FALSE(storage->setAvatar("nobody", "\xFF\xD8\xFF"));
    // The length is given because the bytes contain zeros: built from a plain C string, the value
    // would end after four bytes. The twelfth byte is the literal's own closing zero.
    const std::string first("\xFF\xD8\xFF\xE0\0\0\x01\x80\\'\"", 12);
    // 307,205 bytes, nearly all zero: three in front, 300 * 1024 zeros and two at the end. It
    // shows that neither size nor zero bytes cut a picture short.
    const std::string second = "\xFF\xD8\xFF" + std::string(300 * 1024, '\0') + "\xFF\xD9";
    EXPECT_EQ(storage->setAvatar("U1", first), 1);
    EXPECT_EQ(storage->avatar("U1"), first);
    // Each stored picture raises the version by one, from 0 for a new user to 1 and then 2, and
    // replaces the bytes of the one before.
    EXPECT_EQ(storage->setAvatar("U1", second), 2);
    EXPECT_EQ(storage->avatar("U1"), second);
    EXPECT_EQ(storage->userByID("U1")->avatarVersion, 2);
    EXPECT_FALSE(storage->avatar("nobody"));
}

TEST_P(EveryStorage, APushIsStoredOnlyOnTheCurrentRevision) {
    ASSERT_TRUE(storage->createUser(user("U1", "a@b.cn")));
    // A user who never pushed has no bookmarks and no settings, which differs from having pushed
    // empty ones, and starts at revision 0.
    SyncState fresh = storage->syncState("U1");
    EXPECT_FALSE(fresh.bookmarks);
    EXPECT_FALSE(fresh.settings);
    EXPECT_EQ(fresh.revision, 0);

    const std::string bookmarks = R"({"version":2,"title":"书签 \u0000 \"x\"","entries":[]})";
    const std::string settings = R"({"updatedAt":1700000000000})";
    // Starts at a value no revision takes, so the 1 expected after the push can only have been
    // written by the storage.
    int64_t revision = -1;
    EXPECT_EQ(storage->push("U1", 0, bookmarks, settings, revision), PushOutcome::stored);
    EXPECT_EQ(revision, 1);
    EXPECT_EQ(storage->push("U1", 0, "{}", "{}", revision), PushOutcome::conflict);
    EXPECT_EQ(revision, 1) << "a conflict answers the current revision";
    // A base ahead of the stored revision is a conflict just like one behind it: the base must
    // equal the current revision, here 1.
    EXPECT_EQ(storage->push("U1", 2, "{}", "{}", revision), PushOutcome::conflict);
    EXPECT_EQ(storage->push("nobody", 0, "{}", "{}", revision), PushOutcome::unknownUser);

    SyncState stored = storage->syncState("U1");
    EXPECT_EQ(stored.bookmarks, bookmarks) << "stored as sent, byte for byte";
    EXPECT_EQ(stored.settings, settings);
    EXPECT_EQ(stored.revision, 1);

    // The bump moves the revision from 1 to 2 without a push, so a client still on base 1
    // conflicts and has to fetch first. Base 2 is accepted and gives 3.
    storage->bumpRevision("U1");
    EXPECT_EQ(storage->syncState("U1").revision, 2);
    EXPECT_EQ(storage->syncState("U1").bookmarks, bookmarks) << "a bump leaves the data";
    EXPECT_EQ(storage->push("U1", 1, "{}", "{}", revision), PushOutcome::conflict);
    EXPECT_EQ(storage->push("U1", 2, "{}", "{}", revision), PushOutcome::stored);
    EXPECT_EQ(revision, 3);
    // Reading the state of an unknown user is no error and looks like a user who never pushed.
    // Only push tells the two apart.
    EXPECT_EQ(storage->syncState("nobody").revision, 0);
}

// More threads than PostgreSQL's pool has connections, all let go at once on the same base.
TEST_P(EveryStorage, ConcurrentPushesOnOneBaseHaveExactlyOneWinner) {
    ASSERT_TRUE(storage->createUser(user("U1", "a@b.cn")));
    constexpr int kThreads = 12, kRounds = 20;
    std::barrier start(kThreads);
    // Indexed by round and counted atomically, since two wrong winners of one round would raise
    // the same counter at the same moment.
    std::atomic<int> stored[kRounds] = {};
    std::atomic<int> winner[kRounds] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Holds each thread until all twelve have arrived, so that the pushes of a round
                // overlap instead of following one another.
                start.arrive_and_wait();
                int64_t revision = 0;
                std::string marker = "{\"by\":" + std::to_string(t) + "}";
                // The round number serves as the base because each round should raise the revision
                // exactly once: round 0 pushes on 0 and leaves 1, round 1 pushes on 1 and leaves
                // 2.
                if (storage->push("U1", round, marker, "{}", revision) == PushOutcome::stored) {
                    ++stored[round];
                    winner[round] = t;
                }
                start.arrive_and_wait();
            }
        });
    for (auto& t : threads) t.join();
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(stored[round], 1) << "round " << round;
    SyncState state = storage->syncState("U1");
    // Twenty rounds with one winner each end at revision 20. The stored bookmarks must carry the
    // marker of the last round's winner, so no losing push wrote its data.
    EXPECT_EQ(state.revision, kRounds);
    EXPECT_EQ(state.bookmarks, "{\"by\":" + std::to_string(winner[kRounds - 1]) + "}");
}

// The lambda names the variants, so a failure reads as ".../sqlite" rather than as an index.
INSTANTIATE_TEST_SUITE_P(Stores, EveryStorage, ::testing::Values(Kind::memory, Kind::sqlite, Kind::postgres),
                         [](const auto& info) {
                             return info.param == Kind::memory   ? "memory"
                                    : info.param == Kind::sqlite ? "sqlite"
                                                                 : "postgres";
                         });

// Gives each test an empty database but opens no storage, since these tests choose how many
// storages to open on it and how large their pools are.
class PostgresStorage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(postgres().running()) << postgres().error();
        conninfo = postgres().newDatabase();
        ASSERT_FALSE(conninfo.empty());
    }
    std::string conninfo;
};

TEST_F(PostgresStorage, TheSchemaIsCreatedOnceByConcurrentServicesAndANewerOneIsRefused) {
    // Services started together on an empty database: one creates the schema, the others wait for it.
    std::vector<std::unique_ptr<AccountStorage>> opened(4);
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own slot, so they need no lock.
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { opened[i] = openPostgresStorage(conninfo, &errors[i], 2); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(opened[i]) << errors[i];
    // A second row here would mean that two of the four services each set up the schema.
    EXPECT_EQ(adminQuery(conninfo, "SELECT count(*) FROM account_schema"), "1");
    const std::string version = adminQuery(conninfo, "SELECT version FROM account_schema");
    EXPECT_GE(std::stoi(version), 1);

    ASSERT_TRUE(opened[0]->createUser(user("U1")));
    // Closes all four services, so the row found next comes from the database and not from a
    // storage that is still open.
    opened.clear();
    auto again = openPostgresStorage(conninfo);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->userByID("U1")) << "opening again keeps the rows";
    again.reset();

    // Adding one to whatever is stored gives a version this build does not know, and the test need
    // not change when the schema version rises.
    adminQuery(conninfo, "UPDATE account_schema SET version = version + 1");
    std::string error;
    EXPECT_FALSE(openPostgresStorage(conninfo, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    EXPECT_FALSE(openPostgresStorage(postgres().connectionString("no_such_database"), &error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST_F(PostgresStorage, ThePoolIsBoundedAndReopensConnectionsTheServerClosed) {
    std::string error;
    auto storage = openPostgresStorage(conninfo, &error, 3);
    ASSERT_TRUE(storage) << error;
    ASSERT_TRUE(storage->createUser(user("U1")));
    // Ten threads with twenty reads each make 200 calls on a pool of three. The result counts
    // wrong answers and failed calls together; the revision stays 0 because nothing is ever
    // pushed.
    auto hammer = [&] {
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 10; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    try {
                        // The exception is caught inside the thread because one that leaves a
                        // thread function ends the whole process.
                        if (storage->syncState("U1").revision != 0) ++failures;
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
            });
        for (auto& t : threads) t.join();
        return failures.load();
    };
    // The application name picks out the storage's own connections. adminQuery connects to the
    // same database, and its connection must be neither counted nor cut.
    const std::string service =
        " FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'ostrel-account-server'";
    EXPECT_EQ(hammer(), 0);
    const int connections = std::stoi(adminQuery(conninfo, "SELECT count(*)" + service));
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, 3) << "ten threads share at most three connections";

    // What a restart of the database does to a running service: every connection is cut.
    EXPECT_EQ(adminQuery(conninfo, "SELECT count(pg_terminate_backend(pid))" + service), std::to_string(connections));
    // pg_terminate_backend only signals the server process, so the test waits until the
    // connections are gone, for at most 50 * 20 ms, or one second, of sleep.
    for (int i = 0; i < 50 && adminQuery(conninfo, "SELECT count(*)" + service) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(hammer(), 0) << "each cut connection is opened again before it is used";
    EXPECT_TRUE(storage->userByID("U1"));

    // A database that cannot be reached fails the call (the service answers 500), and the pool
    // recovers once it can be reached again.
    const std::string name = adminQuery(conninfo, "SELECT current_database()");
    // Goes through another database, because the one under test is about to refuse connections,
    // including those of adminQuery.
    const std::string admin = postgres().connectionString("postgres");
    // ALLOW_CONNECTIONS false stops new connections but leaves open ones alone, so those are cut
    // next. In this order none can come back in between.
    EXPECT_EQ(adminQuery(admin, "ALTER DATABASE " + name + " ALLOW_CONNECTIONS false"), "");
    adminQuery(admin, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + name + "'");
    for (int i = 0;
         i < 50 && adminQuery(admin, "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + name + "'") != "0";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pool has no connection left and cannot open one, so the call must throw rather than
    // answer that the user does not exist.
    EXPECT_THROW(storage->userByID("U1"), std::runtime_error);
    EXPECT_EQ(adminQuery(admin, "ALTER DATABASE " + name + " ALLOW_CONNECTIONS true"), "");
    EXPECT_EQ(hammer(), 0);
}

// Sign-ins of one user through two services at once still leave no more than the cap.
TEST_F(PostgresStorage, TheSessionCapHoldsForSignInsThroughSeveralServices) {
    // Two storages have two separate pools, so a lock held in one storage object could not keep
    // the cap. It has to hold in the database.
    auto first = openPostgresStorage(conninfo, nullptr, 4), second = openPostgresStorage(conninfo, nullptr, 4);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->createUser(user("U1")));
    constexpr int kThreads = 8, kEach = 10, kCap = 3;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd threads use the first storage and even ones the second, four threads on each.
            AccountStorage& storage = t % 2 ? *first : *second;
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                storage.addSession("t" + std::to_string(t) + "-" + std::to_string(i), "U1", 1000 + i, kCap);
        });
    for (auto& t : threads) t.join();
    // 8 * 10 = 80 sign-ins end with exactly three sessions: more would break the cap, and fewer
    // would mean that concurrent sign-ins dropped too many.
    EXPECT_EQ(first->sessionCount("U1"), kCap);
}

}  // namespace
