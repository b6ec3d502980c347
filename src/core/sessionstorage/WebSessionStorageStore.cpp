/*
 * Keeps a map of sessionStorage entries by origin, fed by script messages and turned back into
 * scripts that restore it. handleMessage() checks a report and passes it to update(), which
 * replaces the origin's entries, drops the cached scripts and starts the debounced write;
 * makeBootstrapUserScripts() builds the scripts anew once the map has changed. lock_ covers the
 * map and the script cache, while file writes and the deletion run in order on ioQueue_.
 * generation_ ties reports to the scripts built since the last clearAll().
 */
#include "core/sessionstorage/WebSessionStorageStore.h"

#include "core/foundation/Url.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/SharedInstance.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/cookies/PrivateFolder.h"
#include "core/sessionstorage/SessionStorageScripts.h"

namespace ostrel {

namespace {

using json = nlohmann::json;

// A JSON object of objects of strings, or nothing at all.
std::optional<WebSessionStorageStore::StorageMap> decodeStorage(const std::string& text) {
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    WebSessionStorageStore::StorageMap map;
    for (const auto& [origin, entries] : root.items()) {
        // One malformed entry rejects the whole file, so the constructor sets it aside instead of
        // loading half of it.
        if (!entries.is_object()) return std::nullopt;
        WebSessionStorageStore::Entries decoded;
        for (const auto& [key, value] : entries.items()) {
            if (!value.is_string()) return std::nullopt;
            decoded.emplace(key, value.get<std::string>());
        }
        // Keeps the rule that update() also follows: an origin without entries is not in the map.
        if (!decoded.empty()) map.emplace(origin, std::move(decoded));
    }
    return map;
}

std::optional<std::string> encodeStorage(const WebSessionStorageStore::StorageMap& map) {
    try {
        json root = json::object();
        for (const auto& [origin, entries] : map) root[origin] = entries;
        // dump() throws on a string that is not valid UTF-8; the callers then skip the write, or
        // that origin's script.
        return root.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Opaque origins, such as those of sandboxed frames, serialise as "null"; filed under that name,
// unrelated frames would share entries.
bool isUsableOrigin(const std::string& origin) { return !origin.empty() && origin != "null"; }

}  // namespace

namespace {
SharedInstance<WebSessionStorageStore>& sharedSlot() {
    static SharedInstance<WebSessionStorageStore> slot;
    return slot;
}
}  // namespace

WebSessionStorageStore& WebSessionStorageStore::shared() {
    return sharedSlot().get([] {
        return std::make_unique<WebSessionStorageStore>(Scheduler::main(), !RuntimeEnvironment::isRunningUnitTests());
    });
}

void WebSessionStorageStore::installShared(std::unique_ptr<WebSessionStorageStore> store) {
    sharedSlot().install(std::move(store));
}
void WebSessionStorageStore::resetShared() { sharedSlot().reset(); }

std::filesystem::path WebSessionStorageStore::defaultStoragePath() {
    return paths::applicationSupportDirectory() / CookieSessionStore::folderName / fileName;
}

WebSessionStorageStore::WebSessionStorageStore(Scheduler& scheduler, bool isPersistenceEnabled,
                                               std::optional<std::filesystem::path> storagePath)
    : scheduler_(scheduler), isPersistenceEnabled_(isPersistenceEnabled), debounce_(scheduler) {
    // With persistence off storagePath_ stays empty, and the flushes and clearAll() take that as
    // the sign to leave the disk alone.
    if (!isPersistenceEnabled_) return;
    storagePath_ = storagePath ? std::move(storagePath) : std::optional(defaultStoragePath());
    ensurePrivateFolder(storagePath_->parent_path());
    fileio::removeLeftoverTemporaryFiles(*storagePath_);
    auto read = fileio::readFileAtMost(*storagePath_, maxFileBytes);
    if (read.status == fileio::BoundedRead::Status::missing) return;
    if (read.status == fileio::BoundedRead::Status::read) {
        if (auto map = decodeStorage(read.bytes)) {
            storageByOrigin_ = std::move(*map);
            return;
        }
    }
    // Reached when the file exists but was over the limit, could not be read or did not decode.
    // Moving it away keeps the next flush from overwriting it.
    fileio::moveAsideCorrupt(*storagePath_);
}

WebSessionStorageStore::~WebSessionStorageStore() = default;

// The channel is registered in the browser's isolated world only, so every message comes from the
// bootstrap script, which reads location.origin in its own world where no page script can change
// it. The engine's word on the sending frame still comes first: with WebKitGTK the adapter can only
// name the main frame, so a frame of another origin disagrees with it and is dropped rather than
// filed under the main frame's origin. When the engine names no origin, the script's is taken.
void WebSessionStorageStore::handleMessage(const nlohmann::json& body, const ScriptMessageFrame& frame) {
    if (!body.is_object()) return;
    auto entriesIt = body.find("entries");
    if (entriesIt == body.end() || !entriesIt->is_object()) return;
    // Scripts built before the last clearing still hold the old values; what they report is stale.
    auto generationIt = body.find("generation");
    // JavaScript numbers are doubles, so both sides are compared as doubles. After one clearing
    // generation_ is 2, and a report from a script built with 1 is dropped here.
    if (generationIt == body.end() || !generationIt->is_number() ||
        generationIt->get<double>() != static_cast<double>(generation_)) {
        return;
    }
    std::optional<std::string> reported;
    if (auto it = body.find("origin"); it != body.end()) {
        if (!it->is_string()) return;
        reported = it->get<std::string>();
    }
    std::string origin;
    if (!frame.origin.empty()) {
        if (reported && *reported != frame.origin) return;
        origin = frame.origin;
    } else if (reported) {
        origin = *reported;
    } else {
        return;
    }

    Entries entries;
    for (const auto& [key, value] : entriesIt->items()) {
        // A value that is not a string is skipped, while the rest of the report still counts.
        if (value.is_string()) entries.emplace(key, value.get<std::string>());
    }
    update(origin, entries);
}

void WebSessionStorageStore::update(const std::string& origin, const Entries& entries) {
    if (!isUsableOrigin(origin)) return;
    {
        std::lock_guard guard(lock_);
        if (entries.empty()) {
            storageByOrigin_.erase(origin);
        } else {
            storageByOrigin_[origin] = entries;
        }
        isBootstrapScriptDirty_ = true;
        cachedBootstrapScript_.reset();
    }
    // Called outside the locked block: lock_ is not recursive, and a flush takes it again to copy
    // the map.
    scheduleFlush();
}

void WebSessionStorageStore::scheduleFlush() {
    if (!isPersistenceEnabled_) return;
    debounce_.debounce(Scheduler::Duration(flushDelay), Scheduler::Duration(DelayedWork::kSaveMaxWait),
                       [this] { flushAsync(); });
}

std::optional<std::string> WebSessionStorageStore::encodedCopy() const {
    StorageMap copy;
    {
        // Held for the copy alone, so encoding a large map does not keep the lock busy.
        std::lock_guard guard(lock_);
        copy = storageByOrigin_;
    }
    return encodeStorage(copy);
}

std::vector<UserScript> WebSessionStorageStore::makeBootstrapUserScripts() {
    {
        std::lock_guard guard(lock_);
        if (!isBootstrapScriptDirty_ && cachedBootstrapScript_) return *cachedBootstrapScript_;
    }
    StorageMap copy = storageByOrigin();
    auto base = [&](const std::string& name, const std::string& mapJSON, bool reports) {
        UserScript script;
        script.name = name;
        // The scripts carry the generation current when they are built. The cache does not outlive
        // it, because clearAll() raises the generation and drops the cache together.
        script.source = SessionStorageScripts::bootstrapSource(mapJSON, messageHandlerName, generation_, reports);
        script.injectionTime = UserScriptInjectionTime::atDocumentStart;
        script.forMainFrameOnly = false;
        script.worldName = InjectedScripts::kBrowserWorld;
        return script;
    };
    std::vector<UserScript> scripts{base("session-storage-bootstrap", "{}", true)};
    for (const auto& [origin, entries] : copy) {
        auto url = Url::parse(origin);
        // An origin without a host gives no pattern to match, so it gets no restoring script; its
        // entries stay in the map.
        if (!url || url->host().empty()) continue;
        auto mapJSON = encodeStorage(StorageMap{{origin, entries}});
        if (!mapJSON) continue;
        UserScript script = base("session-storage-restore", *mapJSON, false);
        // The engine's patterns ignore ports; the script itself checks the whole origin.
        const std::string host = url->host().find(':') != std::string::npos ? "[" + url->host() + "]" : url->host();
        script.allowList = {url->lowercasedScheme() + "://" + host + "/*"};
        scripts.push_back(std::move(script));
    }
    std::lock_guard guard(lock_);
    cachedBootstrapScript_ = scripts;
    isBootstrapScriptDirty_ = false;
    return scripts;
}

std::optional<UserScript> WebSessionStorageStore::makeChangeNotifierUserScript() const {
    UserScript script;
    script.name = "session-storage-change-notifier";
    script.source = SessionStorageScripts::changeNotifierSource();
    script.injectionTime = UserScriptInjectionTime::atDocumentStart;
    // A subframe has its own window and Storage.prototype, so wrapping those of the main frame
    // alone would miss what the subframe's page changes.
    script.forMainFrameOnly = false;
    return script;  // the page's own world
}

void WebSessionStorageStore::flushAsync() {
    if (!storagePath_) return;
    debounce_.cancel();
    StorageMap copy = storageByOrigin();
    // Path and map are captured by value, so encoding and writing on the queue need neither the
    // lock nor the store's members.
    ioQueue_.async([path = *storagePath_, copy = std::move(copy)] {
        if (auto bytes = encodeStorage(copy)) fileio::writeFileAtomically(path, *bytes);
    });
}

void WebSessionStorageStore::flushSynchronously() {
    if (!storagePath_) return;
    debounce_.cancel();
    // Encoded on the calling thread. The task below borrows the bytes by reference, which holds
    // because sync() returns after the task has run.
    auto bytes = encodedCopy();
    if (!bytes) return;
    // Through the queue, after the writes queued before it: the newest copy is the one left.
    ioQueue_.sync([path = *storagePath_, &bytes] { fileio::writeFileAtomically(path, *bytes); });
}

void WebSessionStorageStore::clearAll() {
    {
        std::lock_guard guard(lock_);
        storageByOrigin_.clear();
        isBootstrapScriptDirty_ = true;
        cachedBootstrapScript_.reset();
    }
    ++generation_;
    // A write still waiting would put the file back. One already queued runs before the deletion,
    // since both go through ioQueue_ in order.
    debounce_.cancel();
    if (storagePath_) ioQueue_.async([path = *storagePath_] { fileio::removeFile(path); });
}

WebSessionStorageStore::StorageMap WebSessionStorageStore::storageByOrigin() const {
    std::lock_guard guard(lock_);
    return storageByOrigin_;
}

}  // namespace ostrel
