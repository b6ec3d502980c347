#pragma once
// Carries each web origin's sessionStorage across launches. Normal tabs run a bootstrap script that
// puts the saved values of the frame's origin back before the page's own scripts run and reports the
// origin's whole sessionStorage on the channel "ostrelSessionStorage". The map from origin to key to
// value lives in memory and is written to SessionCookies/web-session-storage.json 0.4 s after the
// last change, in the background when the app loses focus and synchronously while it terminates.
// Calls come on the main thread; the file is written and deleted on the store's own queue.
#include "core/foundation/SerialQueue.h"
#include "platform/Scheduler.h"
#include "platform/WebView.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

class WebSessionStorageStore {
public:
    using Entries = std::map<std::string, std::string>;
    using StorageMap = std::map<std::string, Entries>;  // origin -> key -> value

    static constexpr const char* messageHandlerName = "ostrelSessionStorage";
    static constexpr double flushDelay = 0.4;
    static constexpr const char* fileName = "web-session-storage.json";
    // Far beyond what the engine's per-origin quotas let pages keep; a larger file is kept aside unread.
    static constexpr uint64_t maxFileBytes = 32ull << 20;

    // Persistence is off under the unit-test harness: the map then lives in memory only.
    // The app installs its store at start; without one, shared() builds one on the Scheduler::main()
    // of the moment (persistence off under the unit-test harness), which a test resets before that goes.
    static WebSessionStorageStore& shared();
    static void installShared(std::unique_ptr<WebSessionStorageStore> store);
    static void resetShared();
    // applicationSupportDirectory()/SessionCookies/web-session-storage.json
    static std::filesystem::path defaultStoragePath();

    // storagePath: the file, else defaultStoragePath(); ignored with persistence off. The file is read
    // here, once; a missing one leaves the map empty, and so does a malformed or oversized one, which
    // is kept aside ("<name>.corrupt") rather than written over.
    WebSessionStorageStore(Scheduler& scheduler, bool isPersistenceEnabled,
                           std::optional<std::filesystem::path> storagePath = std::nullopt);
    ~WebSessionStorageStore();
    WebSessionStorageStore(const WebSessionStorageStore&) = delete;
    WebSessionStorageStore& operator=(const WebSessionStorageStore&) = delete;

    // A page message on the channel. The origin is the sending frame's as the engine reports it; only
    // when the engine cannot say does the origin the isolated-world script read count, and a message
    // whose origin disagrees with the engine's is dropped (see the .cpp).
    void handleMessage(const nlohmann::json& body, const ScriptMessageFrame& frame);
    // The origin's entries, replaced whole; empty entries remove the origin. Ignored for an empty or
    // "null" origin.
    void update(const std::string& origin, const Entries& entries);
    void updateEntries(const Entries& entries, const std::string& origin) { update(origin, entries); }

    // The isolated-world bootstrap (document start, every frame), cached until the map changes;
    // nullopt when the map cannot be encoded.
    // The first reports and carries no data; each further one carries one origin's entries and is
    // injected only into frames of that origin's host.
    std::vector<UserScript> makeBootstrapUserScripts();
    // The page-world companion that tells the bootstrap about the page's own changes (document start,
    // every frame). Install it right after the bootstrap.
    std::optional<UserScript> makeChangeNotifierUserScript() const;

    void flushAsync();
    void flushSynchronously();
    // Clearing browsing data: empties the map, cancels a pending write, deletes the file, and makes
    // the messages of bootstrap scripts built before now count for nothing, so no live page can
    // bring the old values back.
    void clearAll();
    // Waits until the file writes and the deletion queued so far are done.
    void drainWrites() { ioQueue_.drain(); }

    StorageMap storageByOrigin() const;
    const std::optional<std::filesystem::path>& storagePath() const { return storagePath_; }

private:
    void scheduleFlush();
    std::optional<std::string> encodedCopy() const;

    Scheduler& scheduler_;
    bool isPersistenceEnabled_;
    std::optional<std::filesystem::path> storagePath_;

    mutable std::mutex lock_;  // guards the three members below
    StorageMap storageByOrigin_;
    std::optional<std::vector<UserScript>> cachedBootstrapScript_;
    bool isBootstrapScriptDirty_ = true;

    uint64_t generation_ = 1;  // main thread; changes with every clearing
    DelayedWork debounce_;
    SerialQueue ioQueue_{"com.tamsvik.ostrelbrowser.session-storage"};
};

}  // namespace ostrel
