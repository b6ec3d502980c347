/*
 * Holds the browser settings as observable values and carries changes to storage and to sync. The
 * constructor merges the settings file with the preferences domain, applies the result and then
 * connects an observer to each setting. A write that changes a value goes through
 * recordLocalMutation(), which raises the stamp, marks the change as pending, saves it and asks
 * for a sync. performRemoteUpdate() silences that path while it applies values from elsewhere, and
 * markSynced() clears the pending mark. Saves take a snapshot(), write the preferences at once and
 * queue the file write.
 */
#include "core/settings/BrowserSettings.h"

#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/settings/SettingsStorage.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/Time.h"
#include "core/foundation/Uuid.h"
#include "platform/Scheduler.h"

#include <algorithm>
#include <limits>

namespace ostrel {

BrowserSettings& BrowserSettings::shared() {
    static BrowserSettings instance(!RuntimeEnvironment::isRunningUnitTests());
    return instance;
}

BrowserSettings::BrowserSettings(bool persistsAutomatically, std::shared_ptr<PreferencesDomain> userDefaults,
                                 std::optional<std::filesystem::path> settingsFileURL, Environment environment)
    : persistsAutomatically_(persistsAutomatically), environment_(std::move(environment)) {
    // Without automatic persistence the standard preferences and the default file are not used:
    // the instance gets a memory-only domain with a unique name unless one is passed, and a file
    // only if the caller names it.
    if (!persistsAutomatically_) {
        userDefaults_ = userDefaults ? std::move(userDefaults)
                                     : std::make_shared<InMemoryPreferencesDomain>(
                                           "com.tamsvik.ostrelbrowser.mac.settings-tests." + makeUUIDString());
        settingsFileURL_ = std::move(settingsFileURL);
    } else {
        userDefaults_ = userDefaults ? std::move(userDefaults) : PreferencesDomain::standard();
        if (settingsFileURL) {
            settingsFileURL_ = std::move(settingsFileURL);
        } else {
            settingsFileURL_ = SettingsStorage::defaultFileLocation(
                environment_.applicationFolder.value_or(paths::applicationSupportDirectory()));
        }
    }

    // Before any write of ours: what an interrupted write left behind.
    if (settingsFileURL_) fileio::removeLeftoverTemporaryFiles(*settingsFileURL_);
    auto file = SettingsStorage::loadFileSnapshot(settingsFileURL_);
    // An unreadable file is kept aside before a save can replace it.
    if (!file && settingsFileURL_ && fileio::exists(*settingsFileURL_)) fileio::moveAsideCorrupt(*settingsFileURL_);
    auto preferences = SettingsStorage::loadDefaultsSnapshot(*userDefaults_);
    auto merged = SettingsStorage::merge(file, preferences, persistsAutomatically_, currentTimestampMillis());

    // Loading is not a change: the values go in before anything watches them.
    apply(merged.settings);
    updatedAt_ = merged.settings.updatedAt;
    hasPendingLocalChanges_ = merged.settings.hasPendingLocalChanges;

    track(searchEngine);
    track(quickSitesEnabled);
    // The budget has its own observer because a written value may be out of range.
    trackBudget();
    track(tabHibernationEnabled);
    track(adBlockEnabled);
    track(cosmeticCleanupEnabled);
    track(restoreSessionOnLaunch);
    track(safeBrowsingLevel);
    track(alwaysUseSecureConnections);
    track(leakedPasswordDetectionEnabled);
    track(secureDNSEnabled);
    track(secureDNSProvider);
    track(customSecureDNSURL);
    track(javascriptJITOptimizationEnabled);

    // Saved without recordLocalMutation(), so the merged values keep their stamp and pending mark
    // and no sync is requested.
    if (merged.saveAfterwards) persistToStorage(false);
}

// The queue (the last member) finishes the queued file writes before the rest goes away.
BrowserSettings::~BrowserSettings() = default;

void BrowserSettings::apply(const PersistedBrowserSettings& v) {
    searchEngine.set(v.searchEngine);
    quickSitesEnabled.set(v.quickSitesEnabled);
    // Clamped here because the observer that corrects the budget is not connected yet while the
    // constructor loads.
    liveWebViewBudget.set(PersistedBrowserSettings::clampBudget(v.liveWebViewBudget));
    tabHibernationEnabled.set(v.tabHibernationEnabled);
    adBlockEnabled.set(v.adBlockEnabled);
    cosmeticCleanupEnabled.set(v.cosmeticCleanupEnabled);
    restoreSessionOnLaunch.set(v.restoreSessionOnLaunch);
    safeBrowsingLevel.set(v.safeBrowsingLevel);
    alwaysUseSecureConnections.set(v.alwaysUseSecureConnections);
    leakedPasswordDetectionEnabled.set(v.leakedPasswordDetectionEnabled);
    secureDNSEnabled.set(v.secureDNSEnabled);
    secureDNSProvider.set(v.secureDNSProvider);
    customSecureDNSURL.set(v.customSecureDNSURL);
    javascriptJITOptimizationEnabled.set(v.javascriptJITOptimizationEnabled);
}

// The model's own observer is connected first, so it records (and saves) before any view hears of
// the write.
template <typename T>
void BrowserSettings::track(Published<T>& setting) {
    // The observer is handed only the new value, so the last one is kept beside it to tell a real
    // change from a write of the same value.
    auto previous = std::make_shared<T>(setting.get());
    connections_.emplace_back(setting.observe([this, previous](const T& value) {
        bool differs = !(*previous == value);
        *previous = value;
        if (differs) recordLocalMutation();
        // Emitted even for an equal value: writing true over true reaches the listeners but leaves
        // the stamp and the storage alone.
        changed_.emit();
    }));
}

void BrowserSettings::trackBudget() {
    auto previous = std::make_shared<int>(liveWebViewBudget.get());
    connections_.emplace_back(liveWebViewBudget.observe([this, previous](const int& written) {
        if (clampingBudget_) return;  // our own write of the bound, inside the outer announcement
        // Copied first, since the reference may point at the stored value that set(bound) replaces
        // below.
        const int value = written;
        const int bound = PersistedBrowserSettings::clampBudget(value);
        if (bound != value) {
            // Replaced before the announcement reaches anyone else, so no one sees the bad value.
            clampingBudget_ = true;
            // This set() calls the observer again, and the flag makes that inner call return at
            // once. Supposing an upper bound of 20, a write of 50 is stored as 20, recorded once
            // and announced on changed_ once.
            liveWebViewBudget.set(bound);
            clampingBudget_ = false;
            *previous = bound;
            recordLocalMutation();  // out of range always counts, even when the bound was held before
        } else if (value != *previous) {
            *previous = value;
            recordLocalMutation();
        }
        changed_.emit();
    }));
}

// A new setting has to be added here, in apply() and among the track() calls. Left out here, it
// would be saved with the struct's initial value; left out of track(), a change to it would be
// neither stamped nor saved.
PersistedBrowserSettings BrowserSettings::snapshot() const {
    PersistedBrowserSettings s;
    s.searchEngine = searchEngine.get();
    s.quickSitesEnabled = quickSitesEnabled.get();
    s.liveWebViewBudget = PersistedBrowserSettings::clampBudget(liveWebViewBudget.get());
    s.tabHibernationEnabled = tabHibernationEnabled.get();
    s.adBlockEnabled = adBlockEnabled.get();
    s.cosmeticCleanupEnabled = cosmeticCleanupEnabled.get();
    s.restoreSessionOnLaunch = restoreSessionOnLaunch.get();
    s.safeBrowsingLevel = safeBrowsingLevel.get();
    s.alwaysUseSecureConnections = alwaysUseSecureConnections.get();
    s.leakedPasswordDetectionEnabled = leakedPasswordDetectionEnabled.get();
    s.secureDNSEnabled = secureDNSEnabled.get();
    s.secureDNSProvider = secureDNSProvider.get();
    s.customSecureDNSURL = customSecureDNSURL.get();
    s.javascriptJITOptimizationEnabled = javascriptJITOptimizationEnabled.get();
    s.updatedAt = updatedAt_;
    s.hasPendingLocalChanges = hasPendingLocalChanges_;
    return s;
}

void BrowserSettings::performRemoteUpdate(std::optional<int64_t> remoteUpdatedAt,
                                          const std::function<void(BrowserSettings&)>& applyStep) {
    // Puts the flag back even if applyStep throws, and to its earlier value rather than false, so
    // a call nested in another leaves the outer one still applying.
    struct Restore {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{isApplyingRemoteSettings_, isApplyingRemoteSettings_};
    isApplyingRemoteSettings_ = true;
    if (applyStep) applyStep(*this);
    isApplyingRemoteSettings_ = restore.saved;

    // The stamp does not go back: with 1000 held, a remote 900 leaves 1000 and a remote 1200 gives
    // 1200. A missing, zero or negative stamp is ignored.
    if (remoteUpdatedAt && *remoteUpdatedAt > 0) updatedAt_ = std::max(updatedAt_, *remoteUpdatedAt);
    hasPendingLocalChanges_ = false;
    // One save covers the whole step, because recordLocalMutation() returned early for the changes
    // made in it.
    persistToStorage(false);
}

void BrowserSettings::markSynced(int64_t at) {
    // A time of zero or less leaves the stamp as it is, but the pending mark is still cleared.
    if (at > 0) updatedAt_ = std::max(updatedAt_, at);
    hasPendingLocalChanges_ = false;
    persistToStorage(false);
}

void BrowserSettings::flushSynchronously() {
    // Waits for file writes queued earlier too, as the new one goes through the same queue.
    persistToStorage(true);
    if (persistsAutomatically_) userDefaults_->synchronize();
}

void BrowserSettings::recordLocalMutation() {
    if (isApplyingRemoteSettings_) return;
    // At the largest stamp there is no newer one: the change keeps it (and is still saved and synced),
    // rather than wrapping round to a stamp every other machine would call ancient.
    const int64_t maxStamp = std::numeric_limits<int64_t>::max();
    const int64_t next = updatedAt_ == maxStamp ? maxStamp : updatedAt_ + 1;
    // The stamp grows even when the clock has gone back: with 5000 held and a clock of 4000 it
    // becomes 5001, with a clock of 9000 it becomes 9000.
    updatedAt_ = std::max(currentTimestampMillis(), next);
    hasPendingLocalChanges_ = true;
    persistToStorage(false);

    if (persistsAutomatically_ && environment_.requestSettingsSync) {
        Scheduler& main = environment_.scheduler ? *environment_.scheduler : Scheduler::main();
        // Comes after the save, and goes through the scheduler instead of being called in the
        // middle of a setting's announcement.
        main.post(environment_.requestSettingsSync);
    }
}

// Can be set after construction, since the constructor records no change; an empty function turns
// the requests off.
void BrowserSettings::setSettingsSyncRequest(std::function<void()> request) {
    environment_.requestSettingsSync = std::move(request);
}

void BrowserSettings::persistToStorage(bool synchronously) {
    // With neither automatic persistence nor a file the settings live in memory alone, and a
    // preferences domain that was passed in is not written either.
    if (!persistsAutomatically_ && !settingsFileURL_) return;
    const PersistedBrowserSettings snap = snapshot();
    // Written on the calling thread, so the preferences hold the new state before the file does.
    SettingsStorage::writeDefaults(*userDefaults_, snap);
    if (!settingsFileURL_) return;

    // Each write carries the state of its own request; the queue keeps them in order.
    auto write = [path = *settingsFileURL_, snap] {
        // A snapshot that cannot be encoded leaves the file as it was.
        if (auto bytes = SettingsStorage::encodeFile(snap))
            fileio::writeFileAtomically(path, *bytes, fileio::kPrivateFileMode);
    };
    if (synchronously) {
        ioQueue_.sync(write);
    } else {
        ioQueue_.async(write);
    }
}

int64_t BrowserSettings::currentTimestampMillis() const {
    return environment_.clockMillis ? environment_.clockMillis() : timeutil::wallClockMilliseconds();
}

}  // namespace ostrel
