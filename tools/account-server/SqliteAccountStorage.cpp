// Storage in one SQLite file. Each call is one transaction in WAL mode with full syncs, so a step
// either reached the disk whole or not at all, and a killed service loses nothing it answered for.
#include "AccountStorage.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace ostrel::accountserver {

namespace {

// Each statement is IF NOT EXISTS, so it runs at every open, and a table that is already there
// keeps the columns it has. The UNIQUE on email is what makes createUser fail for an address
// already in use.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  avatar BLOB,
  avatar_version INTEGER NOT NULL DEFAULT 0,
  bookmarks TEXT,
  settings TEXT,
  revision INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  token_digest TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  last_used INTEGER NOT NULL DEFAULT 0
);
)sql";

// After any upgrade of the tables above.
const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions (user_id, last_used);
CREATE INDEX IF NOT EXISTS sessions_by_last_use ON sessions (last_used);
)sql";

// One prepared statement with bound values; finalised on scope exit.
class Statement {
public:
    // When the SQL does not compile, stmt_ stays null. step() then returns SQLITE_ERROR and
    // finalising null does nothing, so callers can chain binds and look only at the result of
    // step().
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Parameters count from 1, while the column readers below count from 0. SQLITE_TRANSIENT makes
    // SQLite copy the bytes, so a temporary string may be passed, and the explicit size keeps
    // embedded zero bytes.
    Statement& text(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& blob(int i, const std::string& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // Reads text and blobs alike, fetching the pointer before the length as SQLite asks. NULL and
    // a zero-length blob both come back as an empty string; use columnIsNull where the difference
    // matters.
    std::string columnText(int i) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    bool columnIsNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    int64_t columnInt(int i) { return sqlite3_column_int64(stmt_, i); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// One connection serves all threads. Each method holds mutex_ from its first statement to its last
// read, so no other call here gets between them. The mutex is not recursive: a method that holds
// it must not call another that locks.
class SqliteAccountStorage : public AccountStorage {
public:
    // Takes ownership of db, which the destructor closes. Statements live only inside single
    // calls, so none is left open by then.
    explicit SqliteAccountStorage(sqlite3* db) : db_(db) {}
    ~SqliteAccountStorage() override { sqlite3_close(db_); }

    // False for any failed insert, a duplicate id or email included. Avatar, bookmarks and
    // settings start as NULL and both counters at 0.
    bool createUser(const StoredUser& u) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "INSERT INTO users (id, email, display_name, password_hash) VALUES (?, ?, ?, ?)");
        return s.text(1, u.id).text(2, u.email).text(3, u.displayName).text(4, u.passwordHash).step() == SQLITE_DONE;
    }

    // The comparison is byte for byte, so the caller has to pass the email in the same form,
    // letter case included, as createUser stored it.
    std::optional<StoredUser> userByEmail(const std::string& email) override {
        return findUser("SELECT id, email, display_name, password_hash, avatar_version FROM users WHERE email = ?",
                        email);
    }

    std::optional<StoredUser> userByID(const std::string& id) override {
        return findUser("SELECT id, email, display_name, password_hash, avatar_version FROM users WHERE id = ?", id);
    }

    // With maxPerUser 5 the LIMIT is 4: four other sessions stay beside the new one. With 0 it
    // would be -1, which SQLite reads as no limit, so it is held at 0 and only the new session
    // stays. Sessions used in the same second are ranked by rowid, later inserts first.
    void addSession(const std::string& digest, const std::string& userID, int64_t now, int64_t maxPerUser) override {
        std::lock_guard lock(mutex_);
        // IMMEDIATE takes the write lock at once, so the insert and the trimming that follows see
        // the same table and become visible together.
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        Statement(db_, "INSERT OR REPLACE INTO sessions (token_digest, user_id, last_used) VALUES (?, ?, ?)")
            .text(1, digest)
            .text(2, userID)
            .integer(3, now)
            .step();
        // Keeps the new session and the user's most recently used others up to the cap.
        Statement(db_,
                  "DELETE FROM sessions WHERE user_id = ?1 AND token_digest <> ?2 AND token_digest NOT IN "
                  "(SELECT token_digest FROM sessions WHERE user_id = ?1 AND token_digest <> ?2 "
                  "ORDER BY last_used DESC, rowid DESC LIMIT ?3)")
            .text(1, userID)
            .text(2, digest)
            .integer(3, std::max<int64_t>(maxPerUser - 1, 0))
            .step();
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

    // Returns the session's user, or nullopt when the digest is unknown or the session has
    // expired. idleBefore is a point in time, not a duration, and a session last used exactly then
    // still counts as live.
    std::optional<std::string> useSession(const std::string& digest, int64_t now, int64_t idleBefore) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT user_id, last_used FROM sessions WHERE token_digest = ?");
        if (s.text(1, digest).step() != SQLITE_ROW) return std::nullopt;
        std::string userID = s.columnText(0);
        int64_t lastUsed = s.columnInt(1);
        // An expired session is deleted on sight, so expiry does not depend on removeIdleSessions
        // having run.
        if (lastUsed < idleBefore) {
            Statement(db_, "DELETE FROM sessions WHERE token_digest = ?").text(1, digest).step();
            return std::nullopt;
        }
        // Writing on every lookup would cost a synced transaction each time. The stored time is
        // therefore refreshed only once it is more than kSessionTouchSeconds old, and may lag
        // behind the real last use by that much.
        if (lastUsed < now - kSessionTouchSeconds)
            Statement(db_, "UPDATE sessions SET last_used = ? WHERE token_digest = ?")
                .integer(1, now)
                .text(2, digest)
                .step();
        return userID;
    }

    int64_t removeIdleSessions(int64_t idleBefore) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "DELETE FROM sessions WHERE last_used < ?").integer(1, idleBefore).step();
        // This counts the rows of the connection's latest write, so it has to be read before the
        // lock is released.
        return sqlite3_changes(db_);
    }

    int64_t sessionCount(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT COUNT(*) FROM sessions WHERE user_id = ?");
        return s.text(1, userID).step() == SQLITE_ROW ? s.columnInt(0) : 0;
    }

    void removeSession(const std::string& digest) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "DELETE FROM sessions WHERE token_digest = ?").text(1, digest).step();
    }

    void removeSessionsOfUser(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "DELETE FROM sessions WHERE user_id = ?").text(1, userID).step();
    }

    // Returns the new version, or nullopt when no row was updated. A new user is at version 0, so
    // the first picture gives 1; storing the same bytes again still raises it.
    std::optional<int64_t> setAvatar(const std::string& userID, const std::string& jpeg) override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "UPDATE users SET avatar = ?, avatar_version = avatar_version + 1 WHERE id = ? "
                    "RETURNING avatar_version");
        if (s.blob(1, jpeg).text(2, userID).step() != SQLITE_ROW) return std::nullopt;
        int64_t version = s.columnInt(0);
        // Runs the statement on to SQLITE_DONE, which ends its implicit transaction before the
        // version is handed back.
        s.step();
        return version;
    }

    // An unknown user and a user without a picture both give nullopt.
    std::optional<std::string> avatar(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT avatar FROM users WHERE id = ? AND avatar IS NOT NULL");
        if (s.text(1, userID).step() != SQLITE_ROW) return std::nullopt;
        return s.columnText(0);
    }

    // An unknown user gets a default SyncState. A NULL column leaves its field at the default,
    // which keeps "never pushed" apart from "pushed empty".
    SyncState syncState(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT bookmarks, settings, revision FROM users WHERE id = ?");
        SyncState state;
        if (s.text(1, userID).step() != SQLITE_ROW) return state;
        if (!s.columnIsNull(0)) state.bookmarks = s.columnText(0);
        if (!s.columnIsNull(1)) state.settings = s.columnText(1);
        state.revision = s.columnInt(2);
        return state;
    }

    // Bookmarks and settings are replaced together, and only if baseRevision is still current.
    // With 7 stored, a push on base 7 writes and sets revision to 8; a second push on base 7
    // matches no row, changes nothing and returns conflict with revision 8. For an unknown user,
    // revision is left untouched.
    PushOutcome push(const std::string& userID, int64_t baseRevision, const std::string& bookmarks,
                     const std::string& settings, int64_t& revision) override {
        std::lock_guard lock(mutex_);
        // The revision check and the write are one statement, so two pushes on one base cannot both win.
        Statement s(db_,
                    "UPDATE users SET bookmarks = ?, settings = ?, revision = revision + 1 "
                    "WHERE id = ? AND revision = ? RETURNING revision");
        if (s.text(1, bookmarks).text(2, settings).text(3, userID).integer(4, baseRevision).step() == SQLITE_ROW) {
            revision = s.columnInt(0);
            s.step();
            return PushOutcome::stored;
        }
        // No updated row can mean a missing user or a stale base; this lookup tells them apart and
        // fetches the revision the client has to catch up with.
        Statement current(db_, "SELECT revision FROM users WHERE id = ?");
        if (current.text(1, userID).step() != SQLITE_ROW) return PushOutcome::unknownUser;
        revision = current.columnInt(0);
        return PushOutcome::conflict;
    }

    // Leaves the stored documents alone but makes a push based on the earlier revision end in
    // conflict.
    void bumpRevision(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        Statement(db_, "UPDATE users SET revision = revision + 1 WHERE id = ?").text(1, userID).step();
    }

    int64_t userCount() override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT COUNT(*) FROM users");
        return s.step() == SQLITE_ROW ? s.columnInt(0) : 0;
    }

    // Empties both tables in one transaction and keeps the tables themselves.
    void clear() override {
        std::lock_guard lock(mutex_);
        sqlite3_exec(db_, "BEGIN; DELETE FROM sessions; DELETE FROM users; COMMIT;", nullptr, nullptr, nullptr);
    }

private:
    // The SQL must have exactly one parameter and select the five columns in the order StoredUser
    // is filled below, since they are read by position. It takes the lock itself, so callers must
    // not hold it.
    std::optional<StoredUser> findUser(const char* sql, const std::string& key) {
        std::lock_guard lock(mutex_);
        Statement s(db_, sql);
        if (s.text(1, key).step() != SQLITE_ROW) return std::nullopt;
        return StoredUser{s.columnText(0), s.columnText(1), s.columnText(2), s.columnText(3), s.columnInt(4)};
    }

    sqlite3* db_;
    std::mutex mutex_;
};

}  // namespace

// Returns null on failure, with the reason in *error if error is given. The steps build on each
// other: the indexes name last_used, so they can be created only after an older sessions table has
// gained that column.
std::unique_ptr<AccountStorage> openSqliteStorage(const std::string& path, std::string* error) {
    // Created private before SQLite sees it; its journal files take the same mode.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path;
        return nullptr;
    }
    ::fchmod(fd, 0600);
    ::close(fd);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle that carries the message. The text is copied
        // out before the handle is closed, and closing null is harmless.
        if (error) *error = db ? sqlite3_errmsg(db) : "cannot open database";
        sqlite3_close(db);
        return nullptr;
    }
    // A lock held by another connection is waited for up to five seconds instead of failing the
    // statement at once.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // WAL mode is remembered in the file, but synchronous and foreign_keys belong to the
    // connection and must be set at each open. Without foreign_keys the ON DELETE CASCADE would do
    // nothing.
    std::string setup =
        std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;") + kSchema;
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        if (error) *error = message ? message : "cannot prepare database";
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    // A file from before sessions expired: its sessions count as used now, so none expires at once.
    bool hasLastUsed = false;
    {
        Statement columns(db, "PRAGMA table_info(sessions)");
        while (columns.step() == SQLITE_ROW)
            if (columns.columnText(1) == "last_used") hasLastUsed = true;
    }
    // A new file already has the column from kSchema and skips this. The inner block above has
    // finalised its statement by now, so no open read stands in the way of the ALTER.
    if (!hasLastUsed) {
        // The added column starts at 0 in old rows, which would look long idle. Column and times
        // are set in one transaction; if it fails, closing the connection rolls it back and the
        // next open tries again.
        std::string upgrade =
            "BEGIN; ALTER TABLE sessions ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0; "
            "UPDATE sessions SET last_used = " +
            std::to_string(static_cast<int64_t>(std::time(nullptr))) + "; COMMIT;";
        if (sqlite3_exec(db, upgrade.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            if (error) *error = message ? message : "cannot upgrade database";
            sqlite3_free(message);
            sqlite3_close(db);
            return nullptr;
        }
    }
    if (sqlite3_exec(db, kIndexes, nullptr, nullptr, &message) != SQLITE_OK) {
        if (error) *error = message ? message : "cannot prepare database";
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    // From here the storage object owns the connection; the earlier returns had to close it by
    // hand.
    return std::make_unique<SqliteAccountStorage>(db);
}

}  // namespace ostrel::accountserver
