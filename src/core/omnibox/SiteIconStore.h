#pragma once
// Turns a page address into the bytes of its site's icon: a memory cache by host, a set of hosts
// where nothing was found, a disk cache that stays fresh for 14 days, the usual icon locations and,
// when those fail, the icons the page's HTML declares. One lookup per host runs at a time; later
// calls for that host wait for it. State lives on the main thread, where every call is made; disk
// reads, writes and image checks run on the store's own queue. Completions always run later, on
// the main thread, and never once the store is destroyed.
#include "core/foundation/SerialQueue.h"
#include "core/foundation/Url.h"
#include "platform/HttpClient.h"
#include "platform/ImageDecoder.h"
#include "platform/Scheduler.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class SiteIconStore {
public:
    using DataCompletion = std::function<void(std::optional<std::string>)>;

    static constexpr std::string_view cacheFolderName = "site-icons-v1";
    // The icon client's idle time-out (the app builds the client with it) and the bound on a
    // whole transfer, in seconds.
    static constexpr double requestTimeout = 8.0;
    static constexpr double resourceTimeout = 12.0;
    static constexpr std::string_view userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/17.0 Safari/605.1.15";
    static constexpr std::string_view iconAccept = "image/*";
    static constexpr std::string_view pageAccept = "text/html,application/xhtml+xml";
    // Accepted icons measure from 12 to 2048 pixels on each side.
    static constexpr int minimumIconPixels = 12;
    static constexpr int maximumIconPixels = 2048;

    // cacheDirectory is the "site-icons-v1" folder itself; nullopt keeps no disk cache.
    SiteIconStore(HttpClient& http, const ImageDecoder& decoder, std::optional<std::filesystem::path> cacheDirectory,
                  Scheduler& scheduler);
    ~SiteIconStore();
    SiteIconStore(const SiteIconStore&) = delete;
    SiteIconStore& operator=(const SiteIconStore&) = delete;

    // The app wires the platform's cookie-less icon client and the decoder once, before shared().
    static void configureShared(HttpClient& http, const ImageDecoder& decoder);
    static SiteIconStore& shared();

    // The icon of the page's host from memory, disk or network, or nullopt. A private page's icon
    // is never written to the disk cache.
    void iconData(const std::string& pageURL, const std::optional<std::string>& declaredURL, bool isPrivate,
                  DataCompletion completion);
    // Forgets found icons and unavailable hosts; the disk cache stays.
    void clearMemoryCache();

    // The page's HTML (UTF-8, invalid bytes replaced), fetched from its address without query or
    // fragment: those may carry one-time tokens that must not be replayed by a second client.
    void pageHTML(const std::string& pageURL, DataCompletion completion);
    // A body of 1 to maximumBytes bytes with a 2xx status, else nullopt. The URL form sends the
    // icon request (Accept "image/*", the browser's user agent).
    void fetch(const Url& url, std::size_t maximumBytes, DataCompletion completion);
    void fetch(HttpRequest request, DataCompletion completion);

    // Blocking file work; the store runs these on its queue.
    std::optional<std::string> cachedData(const std::string& host) const;
    void persist(std::string_view bytes, const std::string& host) const;
    std::optional<std::filesystem::path> cacheURL(const std::string& host) const;
    bool isSupportedImage(std::string_view bytes) const;

    // Waits for queued disk work (used at termination and by tests).
    void drainDiskQueue();

private:
    struct Waiter {
        std::string pageURL;
        std::optional<std::string> declaredURL;
        bool isPrivate = false;
        DataCompletion completion;
    };
    struct Lookup {
        std::string host;
        std::string pageURL;
        std::optional<std::string> declaredURL;
        bool persists = false;        // true once a public caller waits on it
        std::vector<Waiter> waiters;  // the first one started it
        std::vector<Url> firstPass;
        std::vector<Url> pending;
        std::size_t next = 0;
        bool readPage = false;
    };
    using LookupPtr = std::shared_ptr<Lookup>;

    std::optional<std::string> cachedData(const std::string& host, double now) const;
    void readDisk(const LookupPtr& lookup);
    void tryNextCandidate(const LookupPtr& lookup);
    void startSecondPass(const LookupPtr& lookup, const std::optional<std::string>& html);
    void checkCandidate(const LookupPtr& lookup, std::string bytes);
    void finish(const LookupPtr& lookup, std::optional<std::string> bytes, bool fromNetwork);
    void deliver(DataCompletion completion, std::optional<std::string> bytes);
    // Runs work on the main thread unless the store is gone by then.
    void postToMain(std::function<void()> work);

    HttpClient& http_;
    const ImageDecoder& decoder_;
    const std::optional<std::filesystem::path> cacheDirectory_;
    Scheduler& scheduler_;
    std::map<std::string, std::string> resolved_;
    std::set<std::string> unavailableHosts_;
    std::map<std::string, LookupPtr> lookups_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue queue_{"site-icon-store"};  // last: joined before the members its work reads
};

}  // namespace ostrel
