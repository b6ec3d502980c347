#pragma once
// Keeps tab snapshots in memory and one file per tab, and the saved tab session (session.json).
#include "core/foundation/SerialQueue.h"
#include "core/tabs/TabStateSnapshot.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

class TabStateStore {
public:
    static constexpr size_t maxSnapshotBytes = 4'194'304;
    static constexpr size_t maxPersistedSnapshots = 16;
    // A session file beyond this is not a tab list we wrote: it is kept aside unread.
    static constexpr uint64_t maxSessionFileBytes = 32ull << 20;

    static TabStateStore& shared();

    // root: the TabState folder; ignored when persistence is off.
    TabStateStore(std::optional<std::filesystem::path> root, bool isPersistenceEnabled);
    ~TabStateStore();

    bool isPersistenceEnabled() const { return isPersistenceEnabled_; }
    std::optional<std::filesystem::path> sessionURL() const;

    std::optional<TabStateSnapshot> snapshot(const std::string& tabID);
    void store(const TabStateSnapshot& snapshot, const std::string& tabID, bool persistToDisk, bool synchronously);
    void removeSnapshot(const std::string& tabID);
    // Drops every snapshot not kept: files of tabs outside keepingOnDisk, memory entries outside
    // keepingInMemory (private tabs keep their in-memory snapshot without ever reaching the disk).
    void pruneSnapshots(const std::set<std::string>& keepingOnDisk, const std::set<std::string>& keepingInMemory);
    void pruneSnapshots(const std::set<std::string>& keeping) { pruneSnapshots(keeping, keeping); }
    void saveTabSession(const std::vector<PersistedTabState>& tabs, bool synchronously);
    // A file that is too large, unreadable or not a list of tabs is kept aside ("<name>.corrupt") so
    // that the next save does not replace it.
    std::optional<std::vector<PersistedTabState>> loadTabSession();
    // Reads the saved tab session, and the snapshot of its active tab, on the store's queue while
    // start-up goes on: the next loadTabSession() takes that read, unless the store changed anything
    // in between, and snapshot() then finds the active tab's in memory.
    void prefetchTabSession();
    // The address of the tab the prefetched session brings to the front, without waiting: nullopt
    // while the read runs or without a prefetch, "" when the session holds no tab.
    std::optional<std::string> prefetchedFrontURL() const;

    // Waits for every queued write (termination).
    void drain();

    static std::string fileName(const std::string& tabID);  // "/" -> "_", plus ".snapshot"

private:
    struct SessionRead {
        enum class Outcome { missing, read, damaged } outcome = Outcome::missing;
        std::vector<PersistedTabState> tabs;
        std::optional<std::pair<std::string, TabStateSnapshot>> activeSnapshot;
    };
    static SessionRead readSession(const std::filesystem::path& path);
    static std::optional<TabStateSnapshot> readSnapshot(const std::filesystem::path& path);
    // What this store changes on disk or in memory makes an earlier prefetch stale.
    void dropPrefetch() { prefetched_ = {}; }
    std::optional<std::filesystem::path> snapshotURL(const std::string& tabID) const;
    static void evictIfNeeded(const std::filesystem::path& root, const std::string& protectedID);

    bool isPersistenceEnabled_;
    std::optional<std::filesystem::path> root_;
    std::unordered_map<std::string, TabStateSnapshot> memoryCache_;
    std::future<SessionRead> prefetched_;
    std::shared_future<std::string> prefetchedFront_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue ioQueue_{"com.tamsvik.ostrelbrowser.tab-state"};
};

}  // namespace ostrel
