// The sync cycle, the settings sync it is asked for after local changes, and the settings payload.
#include "core/account/AccountManager.h"

#include "core/account/AccountPolicy.h"
#include "core/settings/BrowserSettings.h"
#include "core/library/LibraryPolicy.h"

namespace ostrel {

using nlohmann::json;

namespace {

// The remote stamp, or 0 when the object has none that is a number.
int64_t remoteStamp(const json& remote) {
    // Only the exact key updatedAt counts. A stamp held as text is treated like a missing one, and
    // callers read 0 as "not stamped".
    auto it = remote.find("updatedAt");
    if (it == remote.end() || !it->is_number()) return 0;
    // Integers are read directly, because a detour through double would round values above 2^53.
    if (it->is_number_integer()) return it->get<int64_t>();
    double v = it->get<double>();
    // Casting NaN or a double beyond int64_t's range is undefined, so both become 0; 9.2e18 lies
    // just under 2^63, about 9.223e18. A fraction is cut off: 1700000000000.7 gives 1700000000000.
    return v >= 9.2e18 || v <= -9.2e18 || v != v ? 0 : static_cast<int64_t>(v);
}

}  // namespace

// MARK: The cycle

void AccountManager::syncWithCloud(AccountSyncHost& host, std::function<void()> done) {
    // Without a login there is nothing to wait for, so done runs at once, before this call
    // returns.
    if (!isLoggedIn || !token_) {
        if (done) done();
        return;
    }
    // Queued before the running check, so a caller that joins a running cycle is also called back.
    // It then waits for the follow-up cycle, since endCycle starts that one before it calls the
    // waiters.
    if (done) cycleWaiters_.push_back(std::move(done));
    if (cycleRunning_) {
        // One cycle at a time; whatever was asked meanwhile is covered by one more cycle afterwards.
        rerunRequested_ = true;
        // Only the latest host is kept, and as a bare pointer: it has to outlive the running cycle
        // and the one after it.
        rerunHost_ = &host;
        return;
    }
    runCycle(host);
}

// Starts one pull and push chain. The answer handlers finish it through endCycle, failCycle or
// signOutLocally; a new exit that skips them would leave cycleRunning_ set, and later requests
// would only queue.
void AccountManager::runCycle(AccountSyncHost& host) {
    cycleRunning_ = true;
    isSyncing = true;
    syncErrorMessage = std::nullopt;
    pull(host, false);
}

// Merges the remote data into the host, then hands over to push with the revision the merge was
// based on. afterConflict changes nothing here; it travels on so that push knows whether its one
// retry is used up.
void AccountManager::pull(AccountSyncHost& host, bool afterConflict) {
    send("GET", "/api/sync/pull", std::nullopt, "", true, [this, &host, afterConflict](const Answer& answer) {
        if (answer.kind == Answer::Kind::status && answer.status == 401) return signOutLocally(true);
        // A failed pull ends the cycle: nothing is pushed over data this machine has not seen.
        if (answer.kind != Answer::Kind::ok)
            return failCycle(std::string(AccountPolicy::syncFailurePrefix) + failureText(answer));
        const json& body = answer.body;
        // Checked before anything is applied, so an answer without a usable revision leaves the
        // library and the settings as they were.
        auto revision = body.find("revision");
        if (revision == body.end() || !revision->is_number_integer() || revision->get<int64_t>() < 0)
            return failCycle(std::string(AccountPolicy::syncFailurePrefix) + AccountPolicy::malformedMessage);

        // One reading of the clock serves both parsing and merging, so the two steps agree on what
        // "now" is.
        const double t = now();
        auto bookmarks = body.find("bookmarks");
        auto remote = LibraryPolicy::parseRemoteBookmarksPayload(bookmarks != body.end() ? *bookmarks : json(), t);
        auto merged = LibraryPolicy::mergeSync(host.syncBookmarkFolders(), host.syncBookmarks(), host.syncTombstones(),
                                               remote.folders, remote.bookmarks, remote.tombstones, t);
        // Has to come before push, which reads the lists back from the host: that is how the
        // merged result, and not the old local one, gets uploaded.
        host.applySyncResult(std::move(merged.mergedFolders), std::move(merged.mergedBookmarks),
                             std::move(merged.mergedTombstones));

        auto settings = body.find("settings");
        if (settings != body.end() && settings->is_object() && shouldApplyRemoteSettings(*settings, settings_)) {
            // Both snapshots come from the model, so the comparison sees what was really stored.
            // The host's work on tabs is done only when one of these values changed.
            auto before = settings_.snapshot();
            applySettings(*settings, settings_);
            auto after = settings_.snapshot();
            if (before.adBlockEnabled != after.adBlockEnabled ||
                before.cosmeticCleanupEnabled != after.cosmeticCleanupEnabled)
                host.applyContentProtectionSettingsToAllTabs();
            if (before.liveWebViewBudget != after.liveWebViewBudget ||
                before.tabHibernationEnabled != after.tabHibernationEnabled)
                host.enforceMemoryBudget();
        }
        push(host, revision->get<int64_t>(), afterConflict);
    });
}

void AccountManager::push(AccountSyncHost& host, int64_t baseRevision, bool afterConflict) {
    const double t = now();
    json settings = settingsPayload(settings_, LibraryPolicy::syncMilliseconds(t));
    // Read now because settings is moved into the body below and no longer holds the stamp
    // afterwards.
    const int64_t uploadedStamp = settings["updatedAt"].get<int64_t>();
    json body = {{"bookmarks", LibraryPolicy::encodeBookmarksPayload(host.syncBookmarkFolders(), host.syncBookmarks(),
                                                                     host.syncTombstones(), t)},
                 {"settings", std::move(settings)},
                 {"baseRevision", baseRevision}};
    send("POST", "/api/sync/push", body.dump(), "application/json; charset=utf-8", true,
         [this, &host, uploadedStamp, afterConflict](const Answer& answer) {
             if (answer.kind == Answer::Kind::status && answer.status == 401) return signOutLocally(true);
             if (answer.kind == Answer::Kind::status && answer.status == 409) {
                 // Another device pushed in between: merge its data too, once; a second conflict gives up.
                 if (!afterConflict) return pull(host, true);
                 return failCycle(AccountPolicy::syncConflictMessage);
             }
             if (answer.kind != Answer::Kind::ok)
                 return failCycle(std::string(AccountPolicy::syncFailurePrefix) + failureText(answer));
             // A local edit made while the request was under way has a newer stamp and must stay
             // pending. With 1000 uploaded and an edit at 1200, 1000 >= 1200 is false, so
             // markSynced is skipped and a later sync sends the edit.
             if (uploadedStamp >= settings_.updatedAt()) settings_.markSynced(uploadedStamp);
             // Set and saved before endCycle, which may run the waiters or start the next cycle at
             // once.
             lastSyncTime = now();
             saveSessionFile();
             endCycle();
         });
}

// The waiters get no argument, so syncErrorMessage is how they learn of a failure; it is therefore
// set first. If a rerun is due, runCycle clears it again.
void AccountManager::failCycle(const std::string& message) {
    syncErrorMessage = message;
    endCycle();
}

void AccountManager::endCycle() {
    // Both flags fall before any waiter runs, so a waiter may call syncWithCloud and start a new
    // cycle.
    cycleRunning_ = false;
    isSyncing = false;
    if (rerunRequested_ && rerunHost_ && isLoggedIn && token_) {
        // Cleared before the rerun starts; left set, it would make each cycle end by starting
        // another.
        rerunRequested_ = false;
        return runCycle(*rerunHost_);
    }
    rerunRequested_ = false;
    // The list is taken out first because a waiter may queue a new callback, which would otherwise
    // change the vector during the loop.
    auto waiters = std::move(cycleWaiters_);
    cycleWaiters_.clear();
    for (auto& done : waiters) done();
}

// MARK: Settings sync after local changes

void AccountManager::scheduleSettingsSync() {
    if (!persistenceEnabled_ || !isLoggedIn) return;
    // Each call restarts the delay, so a burst of changes leads to one sync. Cancelling drops the
    // waiting task, and the raised generation makes a step that still gets through return without
    // effect.
    const uint64_t generation = ++settingsSyncGeneration_;
    if (settingsSyncTask_) scheduler_.cancel(settingsSyncTask_);
    std::weak_ptr<bool> alive = alive_;
    settingsSyncTask_ = scheduler_.postAfter(Scheduler::Duration(kSettingsSyncDelay), [this, alive, generation] {
        if (!alive.expired()) runSettingsSyncStep(generation);
    });
}

void AccountManager::runSettingsSyncStep(uint64_t generation) {
    if (generation != settingsSyncGeneration_) return;
    // This task has fired, so its id is forgotten and scheduleSettingsSync won't try to cancel it.
    settingsSyncTask_ = 0;
    // Waits out a running cycle by checking again later under the same generation; a newer local
    // change replaces this chain of retries.
    if (isSyncing) {
        std::weak_ptr<bool> alive = alive_;
        settingsSyncTask_ =
            scheduler_.postAfter(Scheduler::Duration(kSettingsSyncRetryStep), [this, alive, generation] {
                if (!alive.expired()) runSettingsSyncStep(generation);
            });
        return;
    }
    // The cycle just waited for may have uploaded the change already, in which case nothing is
    // pending and no request is made.
    if (settings_.hasPendingLocalChanges() && syncHost_) syncWithCloud(*syncHost_);
}

// MARK: Settings payload

json AccountManager::settingsPayload(const BrowserSettings& settings, int64_t nowMillis) {
    json payload = settings.snapshot();
    // The pending flag describes this machine only and is not sent.
    payload.erase("hasPendingLocalChanges");
    // Settings that were never stamped go up with the current time, since a stamp of 0 would lose
    // to any stamped machine in shouldApplyRemoteSettings.
    payload["updatedAt"] = settings.updatedAt() >= 1 ? settings.updatedAt() : nowMillis;
    return payload;
}

bool AccountManager::shouldApplyRemoteSettings(const json& remote, const BrowserSettings& settings) {
    const int64_t stamp = remoteStamp(remote);
    const int64_t local = settings.updatedAt();
    // Unsent local edits yield only to a strictly newer, real stamp. With local 500, remote 500 is
    // refused and 501 wins.
    if (settings.hasPendingLocalChanges()) return stamp > 0 && stamp > local;
    // Without local edits, settings that were never stamped accept any remote object, even one
    // without a stamp.
    return local == 0 || local < stamp;
}

void AccountManager::applySettings(const json& remote, BrowserSettings& settings) {
    const int64_t stamp = remoteStamp(remote);
    // Each field is taken on its own: one that is missing, has the wrong type or names an unknown
    // choice leaves the current value, so a partial object can't reset the rest.
    settings.performRemoteUpdate(stamp > 0 ? std::optional<int64_t>(stamp) : std::nullopt, [&](BrowserSettings& s) {
        auto field = [&](const char* key) -> const json* {
            auto it = remote.find(key);
            return it == remote.end() ? nullptr : &*it;
        };
        auto flag = [&](const char* key, Published<bool>& target) {
            if (const json* v = field(key); v && v->is_boolean()) target = v->get<bool>();
        };
        flag("quickSitesEnabled", s.quickSitesEnabled);
        flag("tabHibernationEnabled", s.tabHibernationEnabled);
        flag("adBlockEnabled", s.adBlockEnabled);
        flag("cosmeticCleanupEnabled", s.cosmeticCleanupEnabled);
        flag("restoreSessionOnLaunch", s.restoreSessionOnLaunch);
        flag("alwaysUseSecureConnections", s.alwaysUseSecureConnections);
        flag("leakedPasswordDetectionEnabled", s.leakedPasswordDetectionEnabled);
        flag("secureDNSEnabled", s.secureDNSEnabled);
        flag("javascriptJITOptimizationEnabled", s.javascriptJITOptimizationEnabled);
        // The unsigned test comes before the signed read because a value such as 2^63 would turn
        // negative there and end at the low limit instead of the high one.
        if (const json* v = field("liveWebViewBudget"); v && v->is_number_integer()) {
            // The model clamps to 1...8; far-out values are first brought into int's range.
            int64_t budget = v->is_number_unsigned() && v->get<uint64_t>() > INT32_MAX ? INT32_MAX : v->get<int64_t>();
            s.liveWebViewBudget = static_cast<int>(std::clamp<int64_t>(budget, INT32_MIN, INT32_MAX));
        }
        if (const json* v = field("searchEngine"); v && v->is_string()) {
            if (auto engine = SearchEngines::from(v->get_ref<const std::string&>())) s.searchEngine = *engine;
        }
        if (const json* v = field("safeBrowsingLevel"); v && v->is_string()) {
            if (auto level = SafeBrowsingLevels::fromRawValue(v->get_ref<const std::string&>()))
                s.safeBrowsingLevel = *level;
        }
        if (const json* v = field("secureDNSProvider"); v && v->is_string()) {
            if (auto provider = SecureDNSProviders::fromRawValue(v->get_ref<const std::string&>()))
                s.secureDNSProvider = *provider;
        }
        if (const json* v = field("customSecureDNSURL"); v && v->is_string())
            s.customSecureDNSURL = v->get<std::string>();
    });
}

}  // namespace ostrel
