#pragma once
// The account service the browser syncs with: cpp-httplib on one address (127.0.0.1 unless told
// otherwise), JSON endpoints for sign-in, the profile picture, bookmark and settings sync, and the
// wallpaper list. The tests start it in process on port 0; ostrel-account-server runs it for real.
#include "AccountStorage.h"
#include "BoundedServer.h"
#include "SignInThrottle.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::accountserver {

class AccountServer {
public:
    // Argon2id at OWASP's recommended minimum (19 MiB, 2 passes, 1 lane). `testOnlyFast` is the
    // lowest cost libargon2 allows; it exists only so tests can register many users quickly.
    enum class HashCost { standard, testOnlyFast };

    struct Options {
        std::string bindAddress = "127.0.0.1";
        int port = 0;  // 0: any free port
        bool testHooks = false;
        HashCost hashCost = HashCost::standard;
        // A session unused this long is gone; a user keeps at most this many (the least recently used go).
        int64_t sessionIdleSeconds = 30 * 24 * 3600;
        int64_t maxSessionsPerUser = 10;
        // Milliseconds since 1970; tests give a manual one.
        std::function<int64_t()> clock;
        // Connections: deadlines, bounds per address and in all, the listen backlog, worker threads.
        BoundedServer::Limits connections;
        SignInThrottle::Rules throttle;
        // Password hashes running at once (each takes 19 MiB), and how many more may wait for one;
        // beyond that a sign-in is answered 503 at once. 0: half the cores, at least 2.
        int maxConcurrentHashes = 0;
        // A proxy in front of the service: its requests are taken as from the last address of their
        // X-Forwarded-For, and its connections are not bounded per address.
        std::string trustedProxy;
        // The names the service answers to (the Host header, without its port). Empty: the loopback
        // names when bound to a loopback address, any name otherwise.
        std::vector<std::string> allowedHosts;
        // Folder of wallpapers: <name>.jpg with <name>.json beside it ({"date": "YYYYMMDD", "title",
        // "copyright", optional "copyrightLink"}) and optionally <name>_thumb.jpg. Empty: none.
        std::string wallpaperFolder;
    };

    struct HashStats {
        int64_t started = 0;
        int peakRunning = 0;
    };
    HashStats hashStats();

    static constexpr size_t kMaxPushBytes = 8 * 1024 * 1024;
    static constexpr size_t kMaxAvatarBytes = 2 * 1024 * 1024;

    explicit AccountServer(std::unique_ptr<AccountStorage> storage);
    AccountServer(std::unique_ptr<AccountStorage> storage, Options options);
    ~AccountServer();
    AccountServer(const AccountServer&) = delete;
    AccountServer& operator=(const AccountServer&) = delete;

    // Binds and serves on a thread; false when the address cannot be bound.
    bool start();
    // Binds and serves on the calling thread until stop().
    bool run();
    void stop();

    int port() const { return port_; }
    std::string baseURL() const;
    void enableTestHooks() { options_.testHooks = true; }
    AccountStorage& storage() { return *storage_; }

private:
    struct Injection {
        int status = 0;
        int times = 0;
        int delayMs = 0;
    };

    struct Wallpaper {
        std::string date, title, copyright, copyrightLink;
        std::string image, thumbnail;  // file paths
    };

    bool bind();
    void loadWallpapers();
    std::string clientAddress(const httplib::Request& req) const;
    // Waits for a free hashing slot; false when too many already wait.
    bool acquireHashSlot();
    void releaseHashSlot();
    void installRoutes();
    void count(const std::string& endpoint, const httplib::Request& req);
    // Applies an injected failure or delay; true when the request was answered by it.
    bool injected(const std::string& endpoint, httplib::Response& res);
    std::optional<StoredUser> authenticatedUser(const httplib::Request& req, std::string* tokenDigest = nullptr);
    int64_t nowMs() const;
    // A new session for the user; returns its token.
    std::string openSession(const std::string& userID);
    std::string newToken();
    std::string newUserID();
    std::string hashPassword(const std::string& password);
    bool verifyPassword(const std::string& encoded, const std::string& password);

    void handleRegister(const httplib::Request&, httplib::Response&);
    void handleLogin(const httplib::Request&, httplib::Response&);
    void handleMe(const httplib::Request&, httplib::Response&);
    void handleLogout(const httplib::Request&, httplib::Response&);
    void handleAvatarUpload(const httplib::Request&, httplib::Response&);
    void handleAvatarGet(const httplib::Request&, httplib::Response&);
    void handlePull(const httplib::Request&, httplib::Response&);
    void handlePush(const httplib::Request&, httplib::Response&);
    void handleWallpapers(const httplib::Request&, httplib::Response&);
    void handleWallpaperImage(const httplib::Request&, httplib::Response&);
    void handleTestHook(const httplib::Request&, httplib::Response&);

    std::unique_ptr<AccountStorage> storage_;
    Options options_;
    std::unique_ptr<BoundedServer> http_;
    SignInThrottle throttle_;
    std::vector<Wallpaper> wallpapers_;  // newest first
    std::vector<std::string> allowedHosts_;

    std::mutex hashMutex_;
    std::condition_variable hashFree_;
    int hashLimit_ = 2;
    int hashesRunning_ = 0;
    int hashesWaiting_ = 0;
    HashStats hashStats_;
    std::thread thread_;
    std::atomic<int> port_{0};

    std::mutex hooksMutex_;
    std::map<std::string, int64_t> requestCounts_;
    std::map<std::string, bool> authorizationSeen_;
    std::map<std::string, Injection> injections_;
    std::string lastPush_ = "null";
    std::atomic<int64_t> lastIdleSweep_{0};
    std::string dummyHash_;  // compared against for unknown emails, so both failures cost the same
};

}  // namespace ostrel::accountserver
