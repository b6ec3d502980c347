/*
 * Holds tab snapshots in a map in memory and mirrors them, with the saved tab list, to files
 * through one serial queue. Callers read and change the map directly, while queued jobs work on
 * copies of what they need and do not touch it; the map has no lock, so calls must not overlap.
 * The queue order decides what ends up on disk: a removal queued after a write of the same tab
 * wins. At start-up the saved list can be read ahead on that queue, and the next load takes the
 * result unless a change to the store has dropped it.
 */
#include "core/tabs/TabStateStore.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

TabStateStore& TabStateStore::shared() {
    static TabStateStore store(paths::applicationSupportDirectory() / "TabState",
                               !RuntimeEnvironment::isRunningUnitTests());
    return store;
}

TabStateStore::TabStateStore(std::optional<fs::path> root, bool isPersistenceEnabled)
    : isPersistenceEnabled_(isPersistenceEnabled) {
    // Leaving root_ empty closes the disk paths: sessionURL() and snapshotURL() give nullopt and
    // the methods that write return early, so the store works from memory alone.
    if (!isPersistenceEnabled_ || !root) return;
    root_ = std::move(root);
    // First on the queue, so before any write of ours: the folder, and what interrupted writes left.
    ioQueue_.async([root = *root_] {
        fileio::ensureDirectory(root);
        fileio::removeLeftoverTemporaryFilesIn(root);
    });
}

TabStateStore::~TabStateStore() {
    *alive_ = false;
    // Jobs still queued finish before the members go, so pending writes reach the disk.
    ioQueue_.drain();
}

std::optional<fs::path> TabStateStore::sessionURL() const {
    if (!root_) return std::nullopt;
    return *root_ / "session.json";
}

// A slash in an ID would otherwise point into a subfolder: "a/b" becomes "a_b.snapshot", directly
// under the root. Code that matches files to tabs compares these names, since the ID cannot be
// read back from one.
std::string TabStateStore::fileName(const std::string& tabID) {
    std::string name = tabID;
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".snapshot";
}

std::optional<fs::path> TabStateStore::snapshotURL(const std::string& tabID) const {
    if (!root_) return std::nullopt;
    return *root_ / fileName(tabID);
}

std::optional<TabStateSnapshot> TabStateStore::readSnapshot(const fs::path& path) {
    // Nothing larger was ever written; a bigger file is not ours to load.
    auto read = fileio::readFileAtMost(path, maxSnapshotBytes);
    if (read.status == fileio::BoundedRead::Status::missing) return std::nullopt;
    try {
        // Throwing sends an oversized or unreadable file down the same path as bad JSON: it is
        // deleted and the tab counts as having no snapshot. A missing file has already returned
        // above, with nothing to delete.
        if (read.status != fileio::BoundedRead::Status::read) throw std::runtime_error("snapshot not readable");
        return nlohmann::json::parse(read.bytes).get<TabStateSnapshot>();
    } catch (const std::exception&) {
        fileio::removeFile(path);
        return std::nullopt;
    }
}

std::optional<TabStateSnapshot> TabStateStore::snapshot(const std::string& tabID) {
    // Memory comes first because it can be newer than the file: a write may still be queued, or
    // the snapshot was kept off the disk.
    if (auto it = memoryCache_.find(tabID); it != memoryCache_.end()) return it->second;
    if (!isPersistenceEnabled_) return std::nullopt;
    auto path = snapshotURL(tabID);
    if (!path) return std::nullopt;
    auto snap = readSnapshot(*path);
    if (snap) memoryCache_[tabID] = *snap;
    return snap;
}

void TabStateStore::store(const TabStateSnapshot& snapshot, const std::string& tabID, bool persistToDisk,
                          bool synchronously) {
    // A snapshot with nothing to restore is ignored, so it does not replace an earlier one that
    // can be restored.
    if (!snapshot.hasRestorableState()) return;
    dropPrefetch();
    // A state too large for a file still serves this run from memory.
    memoryCache_[tabID] = snapshot;
    if (snapshot.interactionState && snapshot.interactionState->size() > maxSnapshotBytes) return;
    if (!persistToDisk || !isPersistenceEnabled_ || !root_) return;
    auto path = *snapshotURL(tabID);
    auto root = *root_;
    std::weak_ptr<bool> alive = alive_;
    auto job = [alive, snapshot, path, root, tabID] {
        if (alive.expired()) return;
        // JSON has no infinity or NaN and the library writes them as null, which fails to read
        // back as a number; readSnapshot() would then delete the file.
        if (!std::isfinite(snapshot.scrollPositionY) || !std::isfinite(snapshot.capturedAt)) return;
        std::string text;
        try {
            // dump() throws when a string, such as a page title, is not valid UTF-8; nothing is
            // written then.
            text = nlohmann::json(snapshot).dump();
        } catch (const std::exception&) {
            return;  // e.g. a scroll offset that is not a finite number
        }
        // The earlier check measured the raw state, but Base64 makes it a third longer. A state of
        // 3,145,728 bytes passes that check, becomes 4,194,304 characters, and with the other
        // fields around it exceeds the limit here.
        if (text.size() > maxSnapshotBytes) return;
        fileio::writeFileAtomically(path, text);
        // Runs after the write, so the new file is counted, and its tab is named so that it is not
        // the one evicted.
        evictIfNeeded(root, tabID);
    };
    if (synchronously) {
        ioQueue_.sync(job);
    } else {
        ioQueue_.async(job);
    }
}

// Keeps the newest 16 snapshot files by modification time. With 18 files, those at positions 16
// and 17 after sorting are removed; if the protected tab's file is one of them it stays, and 17
// files remain until a later write.
void TabStateStore::evictIfNeeded(const fs::path& root, const std::string& protectedID) {
    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".snapshot") continue;
        // A separate error code, so that one file whose time cannot be read does not end the scan.
        // Such a file gets no time and sorts last, among the first to be evicted.
        std::error_code tec;
        auto t = fs::last_write_time(it->path(), tec);
        entries.push_back({it->path(), tec ? std::nullopt : std::optional(t)});
    }
    if (entries.size() <= maxPersistedSnapshots) return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.modified) return false;
        if (!b.modified) return true;
        return *a.modified > *b.modified;
    });
    std::string protectedName = fileName(protectedID);
    for (size_t i = maxPersistedSnapshots; i < entries.size(); ++i) {
        if (entries[i].path.filename() == protectedName) continue;
        fileio::removeFile(entries[i].path);
    }
}

void TabStateStore::removeSnapshot(const std::string& tabID) {
    dropPrefetch();
    memoryCache_.erase(tabID);
    if (!isPersistenceEnabled_ || !root_) return;
    auto path = *snapshotURL(tabID);
    std::weak_ptr<bool> alive = alive_;
    ioQueue_.async([alive, path] {
        if (alive.expired()) return;
        fileio::removeFile(path);
    });
}

void TabStateStore::pruneSnapshots(const std::set<std::string>& keepingOnDisk,
                                   const std::set<std::string>& keepingInMemory) {
    dropPrefetch();
    std::vector<std::string> drop;
    for (auto& [id, snap] : memoryCache_) {
        // An ID in either set keeps its memory entry. Only keepingOnDisk protects a file, so a tab
        // named in keepingInMemory alone loses its file below but stays in memory.
        if (!keepingInMemory.count(id) && !keepingOnDisk.count(id)) drop.push_back(id);
    }
    // Done after the loop because removeSnapshot() erases from memoryCache_, which would
    // invalidate the iterator in use.
    for (auto& id : drop) removeSnapshot(id);
    if (!isPersistenceEnabled_ || !root_) return;
    std::set<std::string> keptNames;
    for (auto& id : keepingOnDisk) keptNames.insert(fileName(id));
    auto root = *root_;
    std::weak_ptr<bool> alive = alive_;
    ioQueue_.async([alive, root, keptNames] {
        if (alive.expired()) return;
        std::error_code ec;
        std::vector<fs::path> doomed;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            // Leaves session.json alone, which lives in the same folder.
            if (it->path().extension() != ".snapshot") continue;
            if (!keptNames.count(it->path().filename().string())) doomed.push_back(it->path());
        }
        for (auto& p : doomed) fileio::removeFile(p);
    });
}

void TabStateStore::saveTabSession(const std::vector<PersistedTabState>& tabs, bool synchronously) {
    if (!isPersistenceEnabled_ || !root_) return;
    dropPrefetch();
    auto path = *sessionURL();
    auto job = [tabs, path] {
        std::string text;
        try {
            text = nlohmann::json(tabs).dump();
        } catch (const std::exception&) {
            return;
        }
        fileio::writeFileAtomically(path, text);
    };
    if (synchronously) {
        ioQueue_.sync(job);
    } else {
        ioQueue_.async(job);
    }
}

TabStateStore::SessionRead TabStateStore::readSession(const fs::path& path) {
    SessionRead result;
    auto read = fileio::readFileAtMost(path, maxSessionFileBytes);
    if (read.status == fileio::BoundedRead::Status::missing) return result;
    // Assumed damaged until the whole list has decoded. One bad entry makes get() throw before
    // tabs is assigned, so a damaged result carries no tabs.
    result.outcome = SessionRead::Outcome::damaged;
    if (read.status == fileio::BoundedRead::Status::read) {
        try {
            auto j = nlohmann::json::parse(read.bytes);
            if (j.is_array()) {
                result.tabs = j.get<std::vector<PersistedTabState>>();
                result.outcome = SessionRead::Outcome::read;
            }
        } catch (const std::exception&) {}
    }
    return result;
}

void TabStateStore::prefetchTabSession() {
    if (!isPersistenceEnabled_ || !root_) return;
    // A promise cannot be copied; sharing it lets the job be copied and keeps it alive even if the
    // future is dropped before the read ends.
    auto promise = std::make_shared<std::promise<SessionRead>>();
    prefetched_ = promise->get_future();
    auto frontURL = std::make_shared<std::promise<std::string>>();
    prefetchedFront_ = frontURL->get_future().share();
    auto root = *root_;
    ioQueue_.async([promise, frontURL, root, path = *sessionURL()] {
        SessionRead read = readSession(path);
        // The tab the session will bring to the front: the first marked active, else the first.
        const PersistedTabState* front = read.tabs.empty() ? nullptr : &read.tabs.front();
        for (const auto& t : read.tabs) {
            if (!t.isActive) continue;
            front = &t;
            break;
        }
        // Published before the snapshot is read, so the address is available without waiting for a
        // file of up to 4 MiB. With tabs A, B and C where B and C are marked active, this is B's
        // address; with none marked, A's.
        frontURL->set_value(front ? front->url : std::string());
        if (front) {
            if (auto snap = readSnapshot(root / fileName(front->id))) read.activeSnapshot.emplace(front->id, *snap);
        }
        promise->set_value(std::move(read));
    });
}

std::optional<std::string> TabStateStore::prefetchedFrontURL() const {
    // The validity test must come first, since waiting on an empty future is undefined. A wait of
    // zero seconds only asks whether the value is there, and a shared future can be read again on
    // later calls.
    if (!prefetchedFront_.valid() || prefetchedFront_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return prefetchedFront_.get();
}

std::optional<std::vector<PersistedTabState>> TabStateStore::loadTabSession() {
    if (!isPersistenceEnabled_ || !root_) return std::nullopt;
    const auto path = *sessionURL();
    const bool prefetched = prefetched_.valid();
    // get() blocks until the queued read is done and empties the future, so a second load reads
    // the file afresh, on the calling thread.
    SessionRead read = prefetched ? prefetched_.get() : readSession(path);
    switch (read.outcome) {
        case SessionRead::Outcome::missing: return std::nullopt;
        case SessionRead::Outcome::read:
            // insert() leaves an existing entry as it is, so a snapshot already in memory is not
            // replaced by the one read ahead.
            if (read.activeSnapshot) memoryCache_.insert(std::move(*read.activeSnapshot));
            return std::move(read.tabs);
        case SessionRead::Outcome::damaged: break;
    }
    // Before the first save is queued (on the same queue, when the read was), so the damaged tab
    // list survives it.
    if (prefetched) {
        ioQueue_.async([path] { fileio::moveAsideCorrupt(path); });
    } else {
        fileio::moveAsideCorrupt(path);
    }
    return std::nullopt;
}

void TabStateStore::drain() { ioQueue_.drain(); }

}  // namespace ostrel
