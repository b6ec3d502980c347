// The in-memory storage the tests start the service with.
#include "AccountStorage.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace ostrel::accountserver {

namespace {

// Users, sessions and sync data live in maps that vanish with the object. An email leads through
// an index to the user's id and from there to the row, while a session is found by its digest and
// carries its user's id. Each public method holds the one mutex for its whole run, so a check and
// the change that depends on it are one step, and results leave as copies. The mutex is not
// recursive: a method that called another public one would deadlock.
class MemoryAccountStorage : public AccountStorage {
public:
    bool createUser(const StoredUser& user) override {
        std::lock_guard lock(mutex_);
        // Checked before either map is written, so a taken email leaves the existing account
        // untouched.
        if (idByEmail_.count(user.email)) return false;
        idByEmail_[user.email] = user.id;
        users_[user.id] = Row{user, {}, {}};
        return true;
    }

    std::optional<StoredUser> userByEmail(const std::string& email) override {
        std::lock_guard lock(mutex_);
        auto it = idByEmail_.find(email);
        if (it == idByEmail_.end()) return std::nullopt;
        // at() relies on createUser filling both maps and clear emptying both; an index entry
        // without its row would throw here.
        return users_.at(it->second).user;
    }

    std::optional<StoredUser> userByID(const std::string& id) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(id);
        if (it == users_.end()) return std::nullopt;
        return it->second.user;
    }

    void addSession(const std::string& digest, const std::string& userID, int64_t now, int64_t maxPerUser) override {
        std::lock_guard lock(mutex_);
        // A digest already present gets its owner, time and sequence replaced.
        sessions_[digest] = Session{userID, now, ++sessionSequence_};
        // The new session stays, with the user's most recently used others up to the cap; equal
        // times go by creation, newest first.
        std::vector<std::map<std::string, Session>::iterator> others;
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.userID == userID && it->first != digest) others.push_back(it);
        // The new session takes one place: with a cap of 3 and five others, two are kept and three
        // erased. A cap of 0 or less still leaves the new session.
        const size_t keep = static_cast<size_t>(std::max<int64_t>(maxPerUser - 1, 0));
        if (others.size() <= keep) return;
        std::sort(others.begin(), others.end(), [](auto a, auto b) {
            return a->second.lastUsed != b->second.lastUsed ? a->second.lastUsed > b->second.lastUsed
                                                            : a->second.sequence > b->second.sequence;
        });
        // Erasing from a map invalidates only the erased iterator, so the rest of the list stays
        // usable.
        for (size_t i = keep; i < others.size(); ++i) sessions_.erase(others[i]);
    }

    std::optional<std::string> useSession(const std::string& digest, int64_t now, int64_t idleBefore) override {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(digest);
        if (it == sessions_.end()) return std::nullopt;
        // A session last used exactly at idleBefore still counts as live.
        if (it->second.lastUsed < idleBefore) {
            sessions_.erase(it);
            return std::nullopt;
        }
        // The stored time may lag behind the real last use. Were the interval 60 and now 1000, a
        // time of 940 would stay and 939 would become 1000.
        if (it->second.lastUsed < now - kSessionTouchSeconds) it->second.lastUsed = now;
        return it->second.userID;
    }

    int64_t removeIdleSessions(int64_t idleBefore) override {
        std::lock_guard lock(mutex_);
        return static_cast<int64_t>(
            std::erase_if(sessions_, [&](const auto& e) { return e.second.lastUsed < idleBefore; }));
    }

    void removeSession(const std::string& digest) override {
        std::lock_guard lock(mutex_);
        sessions_.erase(digest);
    }

    void removeSessionsOfUser(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [&](const auto& entry) { return entry.second.userID == userID; });
    }

    int64_t sessionCount(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        return static_cast<int64_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                  [&](const auto& e) { return e.second.userID == userID; }));
    }

    std::optional<int64_t> setAvatar(const std::string& userID, const std::string& jpeg) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        if (it == users_.end()) return std::nullopt;
        it->second.avatar = jpeg;
        // Rises even when the same bytes are stored again.
        return ++it->second.user.avatarVersion;
    }

    std::optional<std::string> avatar(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        // The version decides, not the bytes, so an empty image that was stored comes back as an
        // empty string.
        if (it == users_.end() || it->second.user.avatarVersion == 0) return std::nullopt;
        return it->second.avatar;
    }

    SyncState syncState(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        // An unknown user gets the same default state as one who has never pushed.
        return it == users_.end() ? SyncState{} : it->second.sync;
    }

    PushOutcome push(const std::string& userID, int64_t baseRevision, const std::string& bookmarks,
                     const std::string& settings, int64_t& revision) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        if (it == users_.end()) return PushOutcome::unknownUser;
        SyncState& sync = it->second.sync;
        // Set before the comparison, so a conflict also tells the caller the current revision; an
        // unknown user leaves it unchanged.
        revision = sync.revision;
        // Of two pushes based on revision 4, the first stores and returns 5, and the second
        // conflicts and is told 5.
        if (baseRevision != sync.revision) return PushOutcome::conflict;
        sync.bookmarks = bookmarks;
        sync.settings = settings;
        revision = ++sync.revision;
        return PushOutcome::stored;
    }

    void bumpRevision(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        // The data stays as it is, but a push based on the earlier revision now conflicts.
        if (it != users_.end()) ++it->second.sync.revision;
    }

    int64_t userCount() override {
        std::lock_guard lock(mutex_);
        return static_cast<int64_t>(users_.size());
    }

    void clear() override {
        std::lock_guard lock(mutex_);
        users_.clear();
        idByEmail_.clear();
        sessions_.clear();
    }

private:
    struct Session {
        std::string userID;
        int64_t lastUsed = 0;
        // Orders sessions with equal lastUsed when addSession trims.
        int64_t sequence = 0;
    };
    struct Row {
        StoredUser user;
        std::string avatar;
        SyncState sync;
    };
    std::mutex mutex_;
    std::map<std::string, Row> users_;
    std::map<std::string, std::string> idByEmail_;
    std::map<std::string, Session> sessions_;
    // Not reset by clear, so later sessions still get higher numbers.
    int64_t sessionSequence_ = 0;
};

}  // namespace

std::unique_ptr<AccountStorage> makeMemoryStorage() { return std::make_unique<MemoryAccountStorage>(); }

}  // namespace ostrel::accountserver
