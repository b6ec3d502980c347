#pragma once
// The start page's wallpaper: which source is chosen (the daily image, a preset, the user's own
// image, or none), the daily history with its previews, and the decoded image the page draws.
// State lives on the main thread; reads, decodes and writes run on the manager's own worker
// threads and come back through the scheduler, dropped when the user has moved on meanwhile.
// It composes the daily feed (the network), the history cache (the list of days on disk) and the
// active image's parts: its file work on the workers and the memory cache of decoded images. What is
// shown is decided in HomeBackgroundActiveImage.cpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "core/startpage/BingWallpaperItem.h"
#include "core/startpage/DailyWallpaperFeed.h"
#include "core/startpage/WallpaperHistoryCache.h"
#include "core/startpage/WallpaperImageFiles.h"
#include "core/startpage/WallpaperMemoryCache.h"
#include "platform/ImageDecoder.h"
#include "platform/Scheduler.h"

namespace ostrel {

class HttpClient;
class PreferencesDomain;

enum class WallpaperSource { daily, preset, custom, none };
const char* wallpaperSourceValue(WallpaperSource source);
std::optional<WallpaperSource> wallpaperSourceFromValue(std::string_view value);

struct PresetWallpaper {
    std::string id;
    std::string name;
    std::string filename;
    bool operator==(const PresetWallpaper&) const = default;
};

class HomeBackgroundManager {
public:
    // The application hands in the account service's build-time base address.
    static constexpr const char* kDefaultAccountServiceBase = "http://127.0.0.1:8765";
    static constexpr const char* kDefaultArchiveOrigin = "https://www.bing.com";

    static constexpr int kWallpaperPixels = WallpaperImageFiles::kWallpaperPixels;
    static constexpr int kPresetThumbnailPixels = WallpaperImageFiles::kPresetThumbnailPixels;
    static constexpr int kDailyThumbnailPixels = WallpaperImageFiles::kDailyThumbnailPixels;
    // Bodies and files larger than these are refused before they are decoded.
    static constexpr std::size_t kMaxFeedBytes = DailyWallpaperFeed::kMaxFeedBytes;
    static constexpr std::size_t kMaxImageBytes = WallpaperImageFiles::kMaxImageBytes;
    static constexpr std::size_t kMaxThumbnailBytes = WallpaperImageFiles::kMaxThumbnailBytes;
    // Days kept in the history (and so in the disk caches), and full images kept decoded in memory.
    static constexpr std::size_t kMaxHistoryDays = 60;
    static constexpr std::size_t kMemoryCacheLimit = 6;

    struct Environment {
        std::filesystem::path storageDirectory;   // "Application Support"
        std::filesystem::path resourceDirectory;  // holds wallpapers/<preset file>
        Scheduler* scheduler = nullptr;
        HttpClient* http = nullptr;
        const ImageDecoder* decoder = nullptr;
        // The standard domain; ignored (a throw-away in-memory one is used) with persistence off.
        std::shared_ptr<PreferencesDomain> preferences;
        bool isPersistenceEnabled = true;
        std::string accountServiceBase = kDefaultAccountServiceBase;
        std::string archiveOrigin = kDefaultArchiveOrigin;
    };

    static const std::vector<PresetWallpaper>& presets();

    explicit HomeBackgroundManager(Environment env);
    ~HomeBackgroundManager();
    HomeBackgroundManager(const HomeBackgroundManager&) = delete;
    HomeBackgroundManager& operator=(const HomeBackgroundManager&) = delete;

    // Installed once by the application; the views read it.
    static void installShared(std::unique_ptr<HomeBackgroundManager> manager);
    static bool hasShared();
    static HomeBackgroundManager& shared();

    Published<WallpaperSource, HomeBackgroundManager> source{WallpaperSource::daily};
    Published<std::string, HomeBackgroundManager> selectedPresetId{"arch"};
    Published<std::optional<std::string>, HomeBackgroundManager> selectedBingDate;
    Published<std::vector<BingWallpaperItem>, HomeBackgroundManager> bingHistory;
    Published<std::map<std::string, WallpaperImage>, HomeBackgroundManager> bingThumbnails;
    Published<std::map<std::string, WallpaperImage>, HomeBackgroundManager> presetThumbnails;
    Published<WallpaperImage, HomeBackgroundManager> currentImage;
    Published<bool, HomeBackgroundManager> isLoading{false};
    Published<bool, HomeBackgroundManager> isLoadingHistory{false};

    void setSource(WallpaperSource source);
    void selectPreset(const std::string& id);
    // Reads, checks and decodes the file off the main thread, copies it into place (the old image
    // stays until the copy is complete), then shows it. done(true) on the main thread when imported.
    void importCustomImage(const std::filesystem::path& file, std::function<void(bool)> done = {});

    void refreshBingHistoryIfNeeded();
    void refreshBingHistory(bool force, std::function<void()> done = {});
    std::optional<BingWallpaperItem> activeBingWallpaper() const;
    void selectBingWallpaper(std::optional<std::string> date);
    void stepBingWallpaper(int offset);
    void refreshDaily();

    bool isDateTodayInBeijing(const std::string& date) const;
    std::string todayInBeijing() const;

    std::filesystem::path storageDirectory() const { return storageDirectory_; }
    std::filesystem::path bingCacheDirectory() const { return history_.directory(); }
    std::filesystem::path bingThumbCacheFile(const std::string& date) const;
    std::filesystem::path bingFullCacheFile(const std::string& date) const;
    std::filesystem::path customImageFile() const;
    std::filesystem::path dailyImageFile() const;
    std::optional<std::filesystem::path> resolvePresetFile(const std::string& filename) const;
    std::string wallpaperListURL() const;
    std::string archiveBatchURL(int batch) const;
    const std::string& accountServiceBase() const { return env_.accountServiceBase; }
    PreferencesDomain& preferences() const { return *prefs_; }

    // Waits until the worker threads have run what was queued so far (tests, termination).
    void drainBackgroundWork();

    static constexpr const char* kSourceKey = "OstrelBrowser_WallpaperSource";
    static constexpr const char* kPresetIdKey = "OstrelBrowser_WallpaperPresetID";
    static constexpr const char* kBingDateKey = "OstrelBrowser_WallpaperBingDate";

private:
    struct Alive {};
    using Weak = std::weak_ptr<Alive>;

    // The active image: what is shown, its previews and the imported picture.
    void loadCurrentWallpaper();
    void loadPresetImage(const std::string& id);
    void loadCustomImage();
    void loadPresetThumbnailsAsync();
    void loadDailyImage(bool forceNetwork);
    void fetchAndApplyActiveBingWallpaper(bool force, std::function<void()> done = {});
    void downloadDaily(BingWallpaperItem entry, std::vector<std::string> candidates, bool newest, bool wantPreview,
                       std::function<void()> done);
    void decodeDownloadedDaily(const std::string& date, bool newest, bool wantPreview, std::string body,
                               DailyWallpaperFeed::Verdict verdict, std::function<void()> finish);
    void applyDownloadedDaily(const std::string& date, const WallpaperImageFiles::Downloaded& downloaded);
    void showCachedDaily(const std::string& date, std::function<void()> finish);
    bool isActiveDay(const std::string& date) const;
    void preloadMissingBingThumbnails();
    void fetchThumbnails(std::vector<BingWallpaperItem> entries, std::size_t index);

    // The history and the day it points at.
    void loadCachedBingHistory();
    void saveCachedBingHistory(const std::vector<BingWallpaperItem>& items);
    void publishHistory(std::vector<BingWallpaperItem> items);
    void pruneCaches();
    void mergeFetched(std::vector<BingWallpaperItem> fetched);
    void refreshThenFetch(bool forceRefresh, bool forceFetch);
    std::string targetBingDate() const;

    // Runs work on a worker and hands its result to apply on the main thread while we exist.
    template <typename R>
    void background(SerialQueue& queue, std::function<R()> work, std::function<void(R)> apply);
    void writeFile(const std::filesystem::path& file, std::string bytes);

    Environment env_;
    std::shared_ptr<PreferencesDomain> prefs_;
    std::filesystem::path storageDirectory_;
    WallpaperHistoryCache history_;
    DailyWallpaperFeed feed_;
    WallpaperImageFiles files_;
    WallpaperMemoryCache memory_{kMemoryCacheLimit};
    uint64_t generation_ = 0;
    bool isPreloadingPresetThumbnails_ = false;
    bool isPreloadingBingThumbnails_ = false;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    // Wallpapers on screen decode on their own thread, so a slow preview or write never delays them.
    SerialQueue decodeQueue_{"com.tamsvik.ostrelbrowser.mac.wallpaper-decode"};
    SerialQueue utilityQueue_{"com.tamsvik.ostrelbrowser.mac.wallpaper-io"};
};

// Here rather than in a source file: both of the manager's files run their work through it.
template <typename R>
void HomeBackgroundManager::background(SerialQueue& queue, std::function<R()> work, std::function<void(R)> apply) {
    Weak weak = alive_;
    Scheduler* scheduler = env_.scheduler;
    queue.async([work = std::move(work), apply = std::move(apply), weak, scheduler]() mutable {
        if (weak.expired()) return;
        auto result = std::make_shared<R>(work());
        scheduler->post([apply = std::move(apply), weak, result]() mutable {
            if (weak.lock()) apply(std::move(*result));
        });
    });
}

}  // namespace ostrel
