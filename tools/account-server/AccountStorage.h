#pragma once
// Where the account service keeps its users, sessions, pictures and synced data. The service talks to
// storage only through this interface, so a deployment that outgrows one machine can put the same
// rows on a server database. Every call is one atomic step and may come from any request thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::accountserver {

struct StoredUser {
    std::string id;
    std::string email;  // trimmed and lower-cased: the key
    std::string displayName;
    std::string passwordHash;  // an encoded Argon2id hash (it carries its own salt and cost)
    int64_t avatarVersion = 0;
};

struct SyncState {
    std::optional<std::string> bookmarks;  // JSON text as pushed, or none before the first push
    std::optional<std::string> settings;
    int64_t revision = 0;
};

// How stale a session's stored last-used time may get before a request writes a new one.
inline constexpr int64_t kSessionTouchSeconds = 60;

enum class PushOutcome { stored, conflict, unknownUser };

class AccountStorage {
public:
    virtual ~AccountStorage() = default;

    // False when the email is taken.
    virtual bool createUser(const StoredUser& user) = 0;
    virtual std::optional<StoredUser> userByEmail(const std::string& email) = 0;
    virtual std::optional<StoredUser> userByID(const std::string& id) = 0;

    // Sessions are kept by the digest of their token, never by the token itself. Times are seconds
    // since 1970 on the service's clock; a session's last-used time is when it was created or last
    // accepted.
    //
    // Adds a session used at `now`, then removes that user's least recently used sessions beyond
    // `maxPerUser` (the new one counts and is never the one removed). One atomic step.
    virtual void addSession(const std::string& tokenDigest, const std::string& userID, int64_t now,
                            int64_t maxPerUser) = 0;
    // The session's user when it was last used at or after `idleBefore`, else none (an idle session
    // found is removed). A session accepted is marked used at `now`, but only when its stored time is
    // older than `now - kSessionTouchSeconds`, so a request is not a disk write.
    virtual std::optional<std::string> useSession(const std::string& tokenDigest, int64_t now, int64_t idleBefore) = 0;
    // Removes every session last used before `idleBefore`; returns how many went.
    virtual int64_t removeIdleSessions(int64_t idleBefore) = 0;
    virtual void removeSession(const std::string& tokenDigest) = 0;
    virtual void removeSessionsOfUser(const std::string& userID) = 0;
    virtual int64_t sessionCount(const std::string& userID) = 0;

    // Stores the JPEG and returns the new picture version; none for an unknown user.
    virtual std::optional<int64_t> setAvatar(const std::string& userID, const std::string& jpeg) = 0;
    virtual std::optional<std::string> avatar(const std::string& userID) = 0;

    virtual SyncState syncState(const std::string& userID) = 0;
    // Stores both values and raises the revision only when baseRevision is the current one.
    virtual PushOutcome push(const std::string& userID, int64_t baseRevision, const std::string& bookmarks,
                             const std::string& settings, int64_t& revision) = 0;
    // Raises the revision without changing the data (another device's push, for tests).
    virtual void bumpRevision(const std::string& userID) = 0;

    virtual int64_t userCount() = 0;
    virtual void clear() = 0;
};

std::unique_ptr<AccountStorage> makeMemoryStorage();
// Opens or creates the SQLite file (0600); null when it cannot be opened.
std::unique_ptr<AccountStorage> openSqliteStorage(const std::string& path, std::string* error = nullptr);
// Connects to PostgreSQL with a libpq connection string (postgresql://…) and brings the schema up to
// date; null when it cannot. Requests share at most poolSize connections.
std::unique_ptr<AccountStorage> openPostgresStorage(const std::string& conninfo, std::string* error = nullptr,
                                                    size_t poolSize = 8);

}  // namespace ostrel::accountserver
