// Storage in a PostgreSQL database, for several service processes on several machines. Every change
// is one statement in autocommit (a sign-in's new session and the trim to the cap: one transaction),
// so it is committed (and, with the server's defaults, on disk) before the service answers. The push's revision check is inside its UPDATE: PostgreSQL re-reads a row
// that another transaction changed while the UPDATE waited for it, so of two pushes on one base
// revision, from any processes, only one matches.
#include "AccountStorage.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ostrel::accountserver {

namespace {

// Each entry upgrades the schema by one version; a database records the last one it took. Entries
// are only ever appended, so a database of any earlier version upgrades in order.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  avatar BYTEA,
  avatar_version BIGINT NOT NULL DEFAULT 0,
  bookmarks TEXT,
  settings TEXT,
  revision BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
  token_digest TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  last_used BIGINT NOT NULL,
  created BIGINT GENERATED ALWAYS AS IDENTITY
);
CREATE INDEX sessions_by_user ON sessions (user_id, last_used);
CREATE INDEX sessions_by_last_use ON sessions (last_used);
)sql",
};
constexpr int kSchemaVersion = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

// Any number: it only keeps two services from upgrading one database at the same time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7306519438)";

enum Query {
    qCreateUser,
    qUserByEmail,
    qUserByID,
    qLockUser,
    qAddSession,
    qTrimSessions,
    qSession,
    qTouchSession,
    qRemoveSession,
    qRemoveIdleSessions,
    qRemoveUserSessions,
    qSessionCount,
    qSetAvatar,
    qAvatar,
    qSyncState,
    qPush,
    qRevision,
    qBumpRevision,
    qUserCount,
    qClear,
    qCount
};

struct QueryText {
    const char* sql;
    int parameters;
};

// Prepared once on every connection; the values always travel apart from the text.
const QueryText kQueries[qCount] = {
    {"INSERT INTO users (id, email, display_name, password_hash) VALUES ($1, $2, $3, $4) "
     "ON CONFLICT DO NOTHING RETURNING id",
     4},
    {"SELECT id, email, display_name, password_hash, avatar_version FROM users WHERE email = $1", 1},
    {"SELECT id, email, display_name, password_hash, avatar_version FROM users WHERE id = $1", 1},
    {"SELECT 1 FROM users WHERE id = $1 FOR UPDATE", 1},
    // A session only for a user that exists, so a user removed meanwhile is no error.
    {"INSERT INTO sessions (token_digest, user_id, last_used) SELECT $1, id, $3 FROM users WHERE id = $2 "
     "ON CONFLICT (token_digest) DO UPDATE SET user_id = EXCLUDED.user_id, last_used = EXCLUDED.last_used",
     3},
    // Keeps the new session and the user's most recently used others up to the cap; equal times go
    // by creation, newest first.
    {"DELETE FROM sessions WHERE user_id = $1 AND token_digest <> $2 AND token_digest NOT IN "
     "(SELECT token_digest FROM sessions WHERE user_id = $1 AND token_digest <> $2 "
     "ORDER BY last_used DESC, created DESC LIMIT $3)",
     3},
    {"SELECT user_id, last_used FROM sessions WHERE token_digest = $1", 1},
    {"UPDATE sessions SET last_used = $2 WHERE token_digest = $1 AND last_used < $2", 2},
    {"DELETE FROM sessions WHERE token_digest = $1", 1},
    {"DELETE FROM sessions WHERE last_used < $1", 1},
    {"DELETE FROM sessions WHERE user_id = $1", 1},
    {"SELECT count(*) FROM sessions WHERE user_id = $1", 1},
    {"UPDATE users SET avatar = $1, avatar_version = avatar_version + 1 WHERE id = $2 RETURNING avatar_version", 2},
    {"SELECT avatar FROM users WHERE id = $1 AND avatar IS NOT NULL", 1},
    {"SELECT bookmarks, settings, revision FROM users WHERE id = $1", 1},
    {"UPDATE users SET bookmarks = $1, settings = $2, revision = revision + 1 WHERE id = $3 AND revision = $4 "
     "RETURNING revision",
     4},
    {"SELECT revision FROM users WHERE id = $1", 1},
    {"UPDATE users SET revision = revision + 1 WHERE id = $1", 1},
    {"SELECT count(*) FROM users", 0},
    {"TRUNCATE sessions, users", 0},
};

std::string queryName(int q) { return "ostrel_" + std::to_string(q); }

// Only the server's primary message: its detail lines may quote the values of a row.
std::string describe(PGconn* conn, const PGresult* result) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string text = primary ? primary : PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    PGresult* get() const { return r_; }
    int rows() const { return PQntuples(r_); }
    bool isNull(int row, int column) const { return PQgetisnull(r_, row, column); }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column)));
    }
    int64_t integer(int row, int column) const { return std::strtoll(PQgetvalue(r_, row, column), nullptr, 10); }

private:
    PGresult* r_;
};

// One value of a statement: text, or bytes sent in binary.
struct Value {
    std::string data;
    bool binary = false;
    Value(std::string text) : data(std::move(text)) {}  // NOLINT: values are written inline
    Value(int64_t n) : data(std::to_string(n)) {}       // NOLINT
    static Value bytes(const std::string& b) {
        Value v(b);
        v.binary = true;
        return v;
    }
};

class PostgresAccountStorage : public AccountStorage {
public:
    PostgresAccountStorage(std::string conninfo, size_t poolSize)
        : conninfo_(std::move(conninfo)), poolSize_(poolSize < 1 ? 1 : poolSize) {}

    ~PostgresAccountStorage() override {
        for (PGconn* c : idle_) PQfinish(c);
    }

    // Brings the schema up to date on a first connection, which then joins the pool.
    bool open(std::string* error) {
        PGconn* conn = connect(error);
        if (!conn) return false;
        if (!migrate(conn, error)) {
            PQfinish(conn);
            return false;
        }
        if (!prepare(conn, error)) {
            PQfinish(conn);
            return false;
        }
        std::lock_guard lock(mutex_);
        idle_.push_back(conn);
        ++opened_;
        return true;
    }

    bool createUser(const StoredUser& u) override {
        return run(qCreateUser, {u.id, u.email, u.displayName, u.passwordHash}).rows() == 1;
    }

    std::optional<StoredUser> userByEmail(const std::string& email) override {
        return user(run(qUserByEmail, {email}));
    }
    std::optional<StoredUser> userByID(const std::string& id) override { return user(run(qUserByID, {id})); }

    void addSession(const std::string& digest, const std::string& userID, int64_t now, int64_t maxPerUser) override {
        // The user's row is locked first, so sign-ins of one user through several processes trim
        // one after the other, each seeing the sessions the others added.
        transaction([&](PGconn* conn) {
            exec(conn, qLockUser, {userID});
            exec(conn, qAddSession, {digest, userID, now});
            exec(conn, qTrimSessions, {userID, digest, std::max<int64_t>(maxPerUser - 1, 0)});
        });
    }

    std::optional<std::string> useSession(const std::string& digest, int64_t now, int64_t idleBefore) override {
        Result r = run(qSession, {digest});
        if (r.rows() == 0) return std::nullopt;
        const int64_t lastUsed = r.integer(0, 1);
        if (lastUsed < idleBefore) {
            run(qRemoveSession, {digest});
            return std::nullopt;
        }
        if (lastUsed < now - kSessionTouchSeconds) run(qTouchSession, {digest, now});
        return r.text(0, 0);
    }

    int64_t removeIdleSessions(int64_t idleBefore) override {
        return std::strtoll(PQcmdTuples(run(qRemoveIdleSessions, {idleBefore}).get()), nullptr, 10);
    }

    void removeSession(const std::string& digest) override { run(qRemoveSession, {digest}); }
    void removeSessionsOfUser(const std::string& userID) override { run(qRemoveUserSessions, {userID}); }
    int64_t sessionCount(const std::string& userID) override { return run(qSessionCount, {userID}).integer(0, 0); }

    std::optional<int64_t> setAvatar(const std::string& userID, const std::string& jpeg) override {
        Result r = run(qSetAvatar, {Value::bytes(jpeg), userID});
        if (r.rows() == 0) return std::nullopt;
        return r.integer(0, 0);
    }

    std::optional<std::string> avatar(const std::string& userID) override {
        Result r = run(qAvatar, {userID}, true);
        if (r.rows() == 0) return std::nullopt;
        return r.text(0, 0);
    }

    SyncState syncState(const std::string& userID) override {
        Result r = run(qSyncState, {userID});
        SyncState state;
        if (r.rows() == 0) return state;
        if (!r.isNull(0, 0)) state.bookmarks = r.text(0, 0);
        if (!r.isNull(0, 1)) state.settings = r.text(0, 1);
        state.revision = r.integer(0, 2);
        return state;
    }

    PushOutcome push(const std::string& userID, int64_t baseRevision, const std::string& bookmarks,
                     const std::string& settings, int64_t& revision) override {
        Result r = run(qPush, {bookmarks, settings, userID, baseRevision});
        if (r.rows() == 1) {
            revision = r.integer(0, 0);
            return PushOutcome::stored;
        }
        // Only for the conflict's answer: the revision may have moved again since.
        Result current = run(qRevision, {userID});
        if (current.rows() == 0) return PushOutcome::unknownUser;
        revision = current.integer(0, 0);
        return PushOutcome::conflict;
    }

    void bumpRevision(const std::string& userID) override { run(qBumpRevision, {userID}); }

    int64_t userCount() override { return run(qUserCount, {}).integer(0, 0); }
    void clear() override { run(qClear, {}); }

private:
    PGconn* connect(std::string* error) {
        // Named, so an administrator sees the service's connections in pg_stat_activity.
        const char* keys[] = {"dbname", "fallback_application_name", nullptr};
        const char* values[] = {conninfo_.c_str(), "ostrel-account-server", nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn) != CONNECTION_OK) {
            if (error) *error = "cannot connect to the database: " + describe(conn, nullptr);
            PQfinish(conn);
            return nullptr;
        }
        PQsetClientEncoding(conn, "UTF8");
        // The server's notices (a table that already exists) are not the service's to print.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        return conn;
    }

    bool migrate(PGconn* conn, std::string* error) {
        auto fail = [&](PGresult* r, const std::string& what) {
            if (error) *error = what + ": " + describe(conn, r);
            PQclear(r);
            PQclear(PQexec(conn, "ROLLBACK"));
            return false;
        };
        auto step = [&](const char* sql, ExecStatusType expected, const std::string& what) -> PGresult* {
            PGresult* r = PQexec(conn, sql);
            if (PQresultStatus(r) != expected) {
                fail(r, what);
                return nullptr;
            }
            return r;
        };
        PGresult* r = step("BEGIN", PGRES_COMMAND_OK, "cannot upgrade the schema");
        if (!r) return false;
        PQclear(r);
        if (!(r = step(kMigrationLock, PGRES_TUPLES_OK, "cannot lock the schema"))) return false;
        PQclear(r);
        if (!(r = step("CREATE TABLE IF NOT EXISTS account_schema (version INTEGER NOT NULL)", PGRES_COMMAND_OK,
                       "cannot create the version table")))
            return false;
        PQclear(r);
        if (!(r = step("SELECT version FROM account_schema", PGRES_TUPLES_OK, "cannot read the schema version")))
            return false;
        int version = PQntuples(r) > 0 ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        if (version < 0) {
            if (!(r = step("INSERT INTO account_schema (version) VALUES (0)", PGRES_COMMAND_OK,
                           "cannot write the schema version")))
                return false;
            PQclear(r);
            version = 0;
        }
        if (version > kSchemaVersion) {
            if (error)
                *error = "the database has schema version " + std::to_string(version) + ", newer than this service's " +
                         std::to_string(kSchemaVersion);
            PQclear(PQexec(conn, "ROLLBACK"));
            return false;
        }
        for (int v = version; v < kSchemaVersion; ++v) {
            if (!(r = step(kMigrations[v], PGRES_COMMAND_OK,
                           "cannot upgrade the schema to version " + std::to_string(v + 1))))
                return false;
            PQclear(r);
        }
        if (version < kSchemaVersion) {
            const std::string to = std::to_string(kSchemaVersion);
            const char* values[] = {to.c_str()};
            r = PQexecParams(conn, "UPDATE account_schema SET version = $1", 1, nullptr, values, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) return fail(r, "cannot write the schema version");
            PQclear(r);
        }
        if (!(r = step("COMMIT", PGRES_COMMAND_OK, "cannot upgrade the schema"))) return false;
        PQclear(r);
        return true;
    }

    bool prepare(PGconn* conn, std::string* error) {
        for (int q = 0; q < qCount; ++q) {
            PGresult* r = PQprepare(conn, queryName(q).c_str(), kQueries[q].sql, kQueries[q].parameters, nullptr);
            bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok && error) *error = "cannot prepare a statement: " + describe(conn, r);
            PQclear(r);
            if (!ok) return false;
        }
        return true;
    }

    // A connection from the pool, opening one more while there are fewer than poolSize_. A
    // connection the server closed meanwhile (a restart, an administrator) is opened again here,
    // before anything is sent on it, so no statement is ever sent twice.
    PGconn* acquire() {
        PGconn* conn = nullptr;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [&] { return !idle_.empty() || opened_ < poolSize_; });
            if (!idle_.empty()) {
                conn = idle_.back();
                idle_.pop_back();
            } else {
                ++opened_;
            }
        }
        std::string error;
        if (!conn) {
            conn = connect(&error);
            if (conn && !prepare(conn, &error)) {
                PQfinish(conn);
                conn = nullptr;
            }
        } else if (PQstatus(conn) != CONNECTION_OK || hasUnreadInput(conn)) {
            PQreset(conn);
            if (PQstatus(conn) != CONNECTION_OK || !prepare(conn, &error)) {
                if (error.empty()) error = "cannot reconnect to the database: " + describe(conn, nullptr);
                PQfinish(conn);
                conn = nullptr;
            }
        }
        if (!conn) {
            {
                std::lock_guard lock(mutex_);
                --opened_;
            }
            available_.notify_one();
            std::fprintf(stderr, "ostrel-account-server: %s\n", error.c_str());
            throw std::runtime_error(error);
        }
        return conn;
    }

    // An idle connection is sent nothing unless the server is closing it (it listens to no
    // notifications), so anything to read, or the end of the stream, means it is being closed.
    static bool hasUnreadInput(PGconn* conn) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;
    }

    void release(PGconn* conn) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(conn);
        }
        available_.notify_one();
    }

    // Runs one prepared statement on a connection of the pool. A failure throws, so the request is
    // answered 500 and nothing half-done is reported as done.
    Result run(Query q, const std::vector<Value>& values, bool binaryResult = false) {
        PGconn* conn = acquire();
        try {
            Result r = exec(conn, q, values, binaryResult);
            release(conn);
            return r;
        } catch (...) {
            release(conn);
            throw;
        }
    }

    // Runs `body` in one transaction on one connection; a failure rolls it back and throws.
    template <typename Body>
    void transaction(Body body) {
        PGconn* conn = acquire();
        try {
            command(conn, "BEGIN");
            body(conn);
            command(conn, "COMMIT");
        } catch (...) {
            if (PQstatus(conn) == CONNECTION_OK) PQclear(PQexec(conn, "ROLLBACK"));
            release(conn);
            throw;
        }
        release(conn);
    }

    static void command(PGconn* conn, const char* sql) {
        PGresult* r = PQexec(conn, sql);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(conn, r);
        PQclear(r);
    }

    static Result exec(PGconn* conn, Query q, const std::vector<Value>& values, bool binaryResult = false) {
        std::vector<const char*> data;
        std::vector<int> lengths, formats;
        for (const Value& v : values) {
            data.push_back(v.data.data());
            lengths.push_back(static_cast<int>(v.data.size()));
            formats.push_back(v.binary ? 1 : 0);
        }
        PGresult* r = PQexecPrepared(conn, queryName(q).c_str(), static_cast<int>(values.size()), data.data(),
                                     lengths.data(), formats.data(), binaryResult ? 1 : 0);
        ExecStatusType status = PQresultStatus(r);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) fail(conn, r);
        return Result(r);
    }

    [[noreturn]] static void fail(PGconn* conn, PGresult* r) {
        std::string what = "database: " + describe(conn, r);
        PQclear(r);
        std::fprintf(stderr, "ostrel-account-server: %s\n", what.c_str());
        throw std::runtime_error(what);
    }

    static std::optional<StoredUser> user(const Result& r) {
        if (r.rows() == 0) return std::nullopt;
        return StoredUser{r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.integer(0, 4)};
    }

    const std::string conninfo_;
    const size_t poolSize_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<PGconn*> idle_;
    size_t opened_ = 0;
};

}  // namespace

std::unique_ptr<AccountStorage> openPostgresStorage(const std::string& conninfo, std::string* error, size_t poolSize) {
    auto storage = std::make_unique<PostgresAccountStorage>(conninfo, poolSize);
    if (!storage->open(error)) return nullptr;
    return storage;
}

}  // namespace ostrel::accountserver
