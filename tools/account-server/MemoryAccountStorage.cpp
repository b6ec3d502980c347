// The in-memory storage the tests start the service with.
#include "AccountStorage.h"

#include <map>
#include <mutex>

namespace ostrel::accountserver {

namespace {

class MemoryAccountStorage : public AccountStorage {
public:
    bool createUser(const StoredUser& user) override {
        std::lock_guard lock(mutex_);
        if (idByEmail_.count(user.email)) return false;
        idByEmail_[user.email] = user.id;
        users_[user.id] = Row{user, {}, {}};
        return true;
    }

    std::optional<StoredUser> userByEmail(const std::string& email) override {
        std::lock_guard lock(mutex_);
        auto it = idByEmail_.find(email);
        if (it == idByEmail_.end()) return std::nullopt;
        return users_.at(it->second).user;
    }

    std::optional<StoredUser> userByID(const std::string& id) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(id);
        if (it == users_.end()) return std::nullopt;
        return it->second.user;
    }

    void addSession(const std::string& digest, const std::string& userID) override {
        std::lock_guard lock(mutex_);
        sessions_[digest] = userID;
    }

    std::optional<std::string> userIDForSession(const std::string& digest) override {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(digest);
        if (it == sessions_.end()) return std::nullopt;
        return it->second;
    }

    void removeSession(const std::string& digest) override {
        std::lock_guard lock(mutex_);
        sessions_.erase(digest);
    }

    void removeSessionsOfUser(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [&](const auto& entry) { return entry.second == userID; });
    }

    std::optional<int64_t> setAvatar(const std::string& userID, const std::string& jpeg) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        if (it == users_.end()) return std::nullopt;
        it->second.avatar = jpeg;
        return ++it->second.user.avatarVersion;
    }

    std::optional<std::string> avatar(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        if (it == users_.end() || it->second.user.avatarVersion == 0) return std::nullopt;
        return it->second.avatar;
    }

    SyncState syncState(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        return it == users_.end() ? SyncState{} : it->second.sync;
    }

    PushOutcome push(const std::string& userID, int64_t baseRevision, const std::string& bookmarks,
                     const std::string& settings, int64_t& revision) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
        if (it == users_.end()) return PushOutcome::unknownUser;
        SyncState& sync = it->second.sync;
        revision = sync.revision;
        if (baseRevision != sync.revision) return PushOutcome::conflict;
        sync.bookmarks = bookmarks;
        sync.settings = settings;
        revision = ++sync.revision;
        return PushOutcome::stored;
    }

    void bumpRevision(const std::string& userID) override {
        std::lock_guard lock(mutex_);
        auto it = users_.find(userID);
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
    struct Row {
        StoredUser user;
        std::string avatar;
        SyncState sync;
    };
    std::mutex mutex_;
    std::map<std::string, Row> users_;
    std::map<std::string, std::string> idByEmail_;
    std::map<std::string, std::string> sessions_;
};

}  // namespace

std::unique_ptr<AccountStorage> makeMemoryStorage() { return std::make_unique<MemoryAccountStorage>(); }

}  // namespace ostrel::accountserver
