#pragma once
// The browser's account: sign-in with the account service, the profile picture, and the cloud sync
// cycle that pulls, merges and pushes bookmarks and settings. The session token lives only in the
// secret store (or, when that cannot be reached, in memory for this run); it is never written to a
// file, put in an address, a message or any output, and is sent only to the service's own paths.
// Main thread only; file and picture work runs on the manager's own queue.
#include "core/account/AccountSyncHost.h"
#include "core/account/UserProfile.h"
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "platform/HttpClient.h"
#include "platform/Scheduler.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class BrowserSettings;
class DecodedImage;
class ImageDecoder;
class ImageEncoder;
class SecretStore;

struct AccountManagerEnvironment {
    HttpClient* http = nullptr;
    SecretStore* secrets = nullptr;
    const ImageDecoder* imageDecoder = nullptr;
    const ImageEncoder* imageEncoder = nullptr;
    Scheduler* scheduler = nullptr;       // default: Scheduler::main()
    BrowserSettings* settings = nullptr;  // default: BrowserSettings::shared()
    std::string baseURL;                  // default: serverBaseURL()
    // Holds account-session.json and avatar-cache.jpg; none keeps no file.
    std::optional<std::filesystem::path> applicationFolder;
    // Off: nothing is read or written, no session is verified and no settings sync is scheduled.
    bool persistenceEnabled = false;
};

class AccountManager {
public:
    using Environment = AccountManagerEnvironment;

    static constexpr double kSettingsSyncDelay = 0.3;
    static constexpr double kSettingsSyncRetryStep = 0.15;
    static constexpr double kRequestTimeout = 15.0;
    static constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr size_t kMaxAvatarBytes = 2 * 1024 * 1024;
    static constexpr size_t kMaxPictureFileBytes = 20 * 1000 * 1000;
    static constexpr int kMaxPictureSide = 8000;
    static constexpr int kAvatarSide = 256;
    static constexpr int kAvatarJPEGQuality = 85;
    static constexpr int kAvatarDisplaySide = 512;
    static constexpr const char* kSessionFileName = "account-session.json";
    static constexpr const char* kAvatarCacheFileName = "avatar-cache.jpg";

    // The service address the build was configured with (scheme and host, no trailing "/").
    static const char* serverBaseURL();

    // The app configures the shared manager with the real parts before first use; unconfigured (the
    // headless tests) it keeps nothing and talks to nobody.
    static AccountManager& shared();
    static void configureShared(Environment environment);

    // Reads the stored session (with persistence on) and, with a token, verifies it with the service.
    explicit AccountManager(Environment environment);
    ~AccountManager();
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // --- published state ---
    Published<bool, AccountManager> isLoggedIn{false};
    Published<std::optional<UserProfile>, AccountManager> currentUser;
    Published<std::shared_ptr<const DecodedImage>, AccountManager> avatarImage;
    Published<std::optional<double>, AccountManager> lastSyncTime;  // seconds since 1970
    Published<bool, AccountManager> isSyncing{false};
    Published<std::optional<std::string>, AccountManager> syncErrorMessage;
    Published<bool, AccountManager> isBusy{false};  // a sign-in, registration or picture upload is running
    Published<std::optional<std::string>, AccountManager> accountErrorMessage;

    const std::string& baseURL() const { return baseURL_; }
    std::optional<std::string> resolvedAvatarURL() const;
    bool hasToken() const { return token_.has_value(); }

    // --- operations (ignored while isBusy; results show in the published state) ---
    void registerAccount(const std::string& email, const std::string& password, const std::string& displayName);
    void login(const std::string& email, const std::string& password);
    // Signs out here and asks the service to end the session; local bookmarks and settings stay.
    void logout();
    void verifySession();
    void uploadAvatar(const std::string& path);

    // One cycle: pull, merge the bookmarks into the host, apply newer remote settings, push. Does
    // nothing unless signed in with a token; during a cycle it asks for one more afterwards. `done`
    // runs once that call's work is over (at once when refused).
    void syncWithCloud(AccountSyncHost& host, std::function<void()> done = {});
    // The session the scheduled and sign-in syncs run for (the app sets the browser session's).
    void setSyncHost(AccountSyncHost* host) { syncHost_ = host; }
    AccountSyncHost* syncHost() const { return syncHost_; }
    // After a local settings change: one sync 0.3 s after the last call, later while a cycle runs.
    void scheduleSettingsSync();

    // --- settings in the sync payload ---
    static nlohmann::json settingsPayload(const BrowserSettings& settings, int64_t nowMillis);
    static bool shouldApplyRemoteSettings(const nlohmann::json& remote, const BrowserSettings& settings);
    static void applySettings(const nlohmann::json& remote, BrowserSettings& settings);

private:
    // A service answer as the flows read it: an object body with 200, or why not.
    struct Answer {
        enum class Kind { ok, status, transport, malformed, insecure };
        Kind kind = Kind::transport;
        int status = 0;
        nlohmann::json body;  // the answer's object when ok
        std::optional<int64_t> retryAfterSeconds;
    };
    using AnswerHandler = std::function<void(const Answer&)>;

    void restoreStoredSession();
    void send(const std::string& method, const std::string& path, std::optional<std::string> body,
              std::string contentType, bool withToken, AnswerHandler handler);
    std::string failureText(const Answer& answer) const;
    void finishSignIn(const Answer& answer, bool registering);
    void adoptUser(const UserProfile& user);
    void signOutLocally(bool duringSync);
    void clearLocalAccount();
    void refreshAvatarIfNeeded();
    void saveSessionFile();
    void runCycle(AccountSyncHost& host);
    void pull(AccountSyncHost& host, bool afterConflict);
    void push(AccountSyncHost& host, int64_t baseRevision, bool afterConflict);
    void failCycle(const std::string& message);
    void endCycle();
    void runSettingsSyncStep(uint64_t generation);
    double now() const;
    std::optional<std::filesystem::path> fileInFolder(const char* name) const;

    HttpClient& http_;
    SecretStore& secrets_;
    const ImageDecoder* imageDecoder_;
    const ImageEncoder* imageEncoder_;
    Scheduler& scheduler_;
    BrowserSettings& settings_;
    std::string baseURL_;
    std::optional<std::filesystem::path> folder_;
    bool persistenceEnabled_;

    std::optional<std::string> token_;
    std::optional<std::string> avatarCacheURL_;
    AccountSyncHost* syncHost_ = nullptr;
    uint64_t requestGeneration_ = 0;  // a sign-out raises it, so answers of older requests are dropped
    bool cycleRunning_ = false;
    bool rerunRequested_ = false;
    AccountSyncHost* rerunHost_ = nullptr;
    std::vector<std::function<void()>> cycleWaiters_;
    uint64_t settingsSyncGeneration_ = 0;
    Scheduler::TaskId settingsSyncTask_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue ioQueue_{"com.tamsvik.ostrelbrowser.mac.account"};
};

}  // namespace ostrel
