#pragma once
// The browser's fourteen user settings, published to the views and services that depend on them.
// Every local change is stamped (`updatedAt`, ms since 1970), marked unsynced, saved at once (the
// preference keys now, settings.json on the model's queue) and, on the shared instance, answered with a
// settings-sync request to the account manager. Cloud sync applies remote values through
// performRemoteUpdate() and confirms uploads through markSynced(); neither counts as a local change.
// Main thread only.
#include "core/settings/PersistedBrowserSettings.h"
#include "core/settings/PreferencesDomain.h"
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"

#include <sigc++/sigc++.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class Scheduler;

// What the model needs from its surroundings beyond its stores.
struct BrowserSettingsEnvironment {
    // The application folder that holds settings.json when no file location is given;
    // paths::applicationSupportDirectory() when unset.
    std::optional<std::filesystem::path> applicationFolder;
    // Milliseconds since 1970, fractions cut off; the wall clock when unset.
    std::function<int64_t()> clockMillis;
    // Run on the main thread after each recorded local change of a persisting model. The application
    // points the shared instance at the account's settings sync, so private models ask nobody.
    std::function<void()> requestSettingsSync;
    // The main thread for that request; Scheduler::main() when unset.
    Scheduler* scheduler = nullptr;
};

class BrowserSettings {
public:
    using Environment = BrowserSettingsEnvironment;

    // Persists unless the process runs under the unit-test harness; then it uses a throw-away
    // in-memory preferences domain and no file.
    static BrowserSettings& shared();

    // persistsAutomatically false (test mode): `userDefaults` or a fresh in-memory domain, and the file
    // only when one is given; nothing is written unless a file was given, and no sync is ever asked for.
    // persistsAutomatically true: `userDefaults` or the standard domain, and the given file or
    // <application folder>/settings.json.
    // Loads both stored forms and keeps the newer one.
    explicit BrowserSettings(bool persistsAutomatically, std::shared_ptr<PreferencesDomain> userDefaults = nullptr,
                             std::optional<std::filesystem::path> settingsFileURL = std::nullopt,
                             Environment environment = {});
    ~BrowserSettings();
    // Who hears of each local change (the account's settings sync); set once by the application.
    void setSettingsSyncRequest(std::function<void()> request);
    BrowserSettings(const BrowserSettings&) = delete;
    BrowserSettings& operator=(const BrowserSettings&) = delete;

    // The settings. Read with get() (or the conversion), write with set() / operator= / modify():
    // a write that changes the value records a local change; the budget is clamped to 1...8 and a value
    // outside that range always counts as a change. Observe one setting with observe(); observers
    // never see a budget outside 1...8.
    Published<SearchEngine> searchEngine;
    Published<bool> quickSitesEnabled;
    Published<int> liveWebViewBudget;
    Published<bool> tabHibernationEnabled;
    Published<bool> adBlockEnabled;
    Published<bool> cosmeticCleanupEnabled;
    Published<bool> restoreSessionOnLaunch;
    Published<SafeBrowsingLevel> safeBrowsingLevel;
    Published<bool> alwaysUseSecureConnections;
    Published<bool> leakedPasswordDetectionEnabled;
    Published<bool> secureDNSEnabled;
    Published<SecureDNSProvider> secureDNSProvider;
    Published<std::string> customSecureDNSURL;  // free text, neither trimmed nor checked
    Published<bool> javascriptJITOptimizationEnabled;

    // Announced after every write of any setting (the whole-model change for views that redraw on any).
    sigc::signal<void()>& changed() { return changed_; }

    // Version of the settings (ms since 1970); 0 = never stamped. Never decreases after construction.
    int64_t updatedAt() const { return updatedAt_; }
    // A local change not yet confirmed by the cloud sync.
    bool hasPendingLocalChanges() const { return hasPendingLocalChanges_; }

    bool persistsAutomatically() const { return persistsAutomatically_; }
    PreferencesDomain& userDefaults() const { return *userDefaults_; }
    const std::optional<std::filesystem::path>& settingsFileURL() const { return settingsFileURL_; }

    // The current values with the stamp and the pending flag.
    PersistedBrowserSettings snapshot() const;

    // Runs `apply` on the model with change recording off (its writes still clamp), then takes the
    // larger of `updatedAt` and a positive remote stamp, clears the pending flag and saves.
    void performRemoteUpdate(std::optional<int64_t> remoteUpdatedAt,
                             const std::function<void(BrowserSettings&)>& apply);
    // The server accepted an upload stamped `at`: raise the stamp to it (when positive), clear the
    // pending flag and save.
    void markSynced(int64_t at);
    // Writes settings.json before returning and, when persisting, asks the preferences domain to write too.
    void flushSynchronously();

private:
    template <typename T>
    void track(Published<T>& setting);
    void trackBudget();
    void apply(const PersistedBrowserSettings& values);
    void recordLocalMutation();
    void persistToStorage(bool synchronously);
    int64_t currentTimestampMillis() const;

    const bool persistsAutomatically_;
    std::shared_ptr<PreferencesDomain> userDefaults_;
    std::optional<std::filesystem::path> settingsFileURL_;
    Environment environment_;
    bool isApplyingRemoteSettings_ = false;
    bool clampingBudget_ = false;
    int64_t updatedAt_ = 0;
    bool hasPendingLocalChanges_ = false;
    sigc::signal<void()> changed_;
    std::vector<ScopedConnection> connections_;
    SerialQueue ioQueue_{"com.tamsvik.ostrelbrowser.mac.settings"};
};

}  // namespace ostrel
