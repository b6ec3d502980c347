#include "core/startpage/HomeBackgroundManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <set>

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/SharedInstance.h"
#include "core/foundation/Uuid.h"
#include "core/settings/InMemoryPreferencesDomain.h"
#include "core/settings/PreferencesDomain.h"
#include "platform/HttpClient.h"
#include "platform/Scheduler.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

SharedInstance<HomeBackgroundManager>& sharedSlot() {
    static SharedInstance<HomeBackgroundManager> slot;
    return slot;
}

bool isSuccess(const HttpResponse& r) { return r.error == HttpError::none && r.statusCode >= 200 && r.statusCode < 300; }

// Modified on the device's current calendar day.
bool isFileFresh(const fs::path& file, double now) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    const std::time_t m = st.st_mtime;
    const std::time_t n = static_cast<std::time_t>(now);
    std::tm a{}, b{};
    localtime_r(&m, &a);
    localtime_r(&n, &b);
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

const char* wallpaperSourceValue(WallpaperSource source) {
    switch (source) {
        case WallpaperSource::daily: return "daily";
        case WallpaperSource::preset: return "preset";
        case WallpaperSource::custom: return "custom";
        case WallpaperSource::none: return "none";
    }
    return "daily";
}

std::optional<WallpaperSource> wallpaperSourceFromValue(std::string_view value) {
    for (auto s : {WallpaperSource::daily, WallpaperSource::preset, WallpaperSource::custom, WallpaperSource::none})
        if (value == wallpaperSourceValue(s)) return s;
    return std::nullopt;
}

const std::vector<PresetWallpaper>& HomeBackgroundManager::presets() {
    static const std::vector<PresetWallpaper> table = {
        {"arch", "拱廊之境", "arch.jpg"},       {"roof", "屋脊晨曦", "roof.jpg"},
        {"wood", "静谧之森", "wood.jpg"},       {"mountain", "雪山远眺", "mountain.jpg"},
        {"alley", "幽静街巷", "alley.jpg"},
    };
    return table;
}

void HomeBackgroundManager::installShared(std::unique_ptr<HomeBackgroundManager> manager) {
    sharedSlot().install(std::move(manager));
}
bool HomeBackgroundManager::hasShared() { return sharedSlot().peek() != nullptr; }
HomeBackgroundManager& HomeBackgroundManager::shared() {
    return sharedSlot().get([] {
        Environment env;
        env.storageDirectory = paths::applicationSupportDirectory();
        env.resourceDirectory = paths::resourceDirectory();
        env.scheduler = &Scheduler::main();
        env.decoder = ImageDecoder::shared();
        env.preferences = PreferencesDomain::standard();
        env.isPersistenceEnabled = false;
        return std::make_unique<HomeBackgroundManager>(std::move(env));
    });
}

HomeBackgroundManager::HomeBackgroundManager(Environment env) : env_(std::move(env)) {
    storageDirectory_ = env_.storageDirectory;
    bingCacheDirectory_ = storageDirectory_ / "bing_cache";
    if (env_.isPersistenceEnabled && env_.preferences) {
        prefs_ = env_.preferences;
        utilityQueue_.async([a = storageDirectory_, b = bingCacheDirectory_] {
            fileio::ensureDirectory(a);
            fileio::ensureDirectory(b);
        });
    } else {
        prefs_ = std::make_shared<InMemoryPreferencesDomain>("com.tamsvik.ostrelbrowser.mac.wallpaper-tests." +
                                                             makeUUIDString());
    }
    if (auto v = prefs_->value(kSourceKey); v && v->is_string())
        if (auto s = wallpaperSourceFromValue(v->get<std::string>())) source.set(*s);
    if (auto v = prefs_->value(kPresetIdKey); v && v->is_string()) {
        const auto id = v->get<std::string>();
        for (const auto& p : presets())
            if (p.id == id) selectedPresetId.set(id);
    }
    if (auto v = prefs_->value(kBingDateKey); v && v->is_string() && bingfeed::isAcceptableDate(v->get<std::string>(), ""))
        selectedBingDate.set(v->get<std::string>());
    loadPresetThumbnailsAsync();
    // The history cache comes first: the daily image of the day it names is the one to show.
    loadCachedBingHistory();
}

HomeBackgroundManager::~HomeBackgroundManager() {
    alive_.reset();
    decodeQueue_.drain();
    utilityQueue_.drain();
}

void HomeBackgroundManager::drainBackgroundWork() {
    decodeQueue_.drain();
    utilityQueue_.drain();
}

// --- files and addresses ---

fs::path HomeBackgroundManager::bingThumbCacheFile(const std::string& date) const {
    return bingCacheDirectory_ / ("thumb_" + date + ".jpg");
}
fs::path HomeBackgroundManager::bingFullCacheFile(const std::string& date) const {
    return bingCacheDirectory_ / ("full_" + date + ".jpg");
}
fs::path HomeBackgroundManager::customImageFile() const { return storageDirectory_ / "home_background_custom.image"; }
fs::path HomeBackgroundManager::dailyImageFile() const { return storageDirectory_ / "home_background_bing_daily.jpg"; }
std::string HomeBackgroundManager::wallpaperListURL() const {
    return env_.accountServiceBase + bingfeed::kWallpaperListPath;
}
std::string HomeBackgroundManager::archiveBatchURL(int batch) const {
    return env_.archiveOrigin + (batch == 0 ? bingfeed::kArchiveBatch0Path : bingfeed::kArchiveBatch1Path);
}

std::optional<fs::path> HomeBackgroundManager::resolvePresetFile(const std::string& filename) const {
    if (!isPlainFileName(filename) || env_.resourceDirectory.empty()) return std::nullopt;
    for (const fs::path& p : {env_.resourceDirectory / "wallpapers" / filename, env_.resourceDirectory / filename}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

// --- background work ---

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

WallpaperImage HomeBackgroundManager::decodeBytes(const std::string& bytes, int pixels) const {
    if (!env_.decoder || bytes.empty()) return nullptr;
    // Sized from the header first: bytes that give no size are not decoded at all.
    if (!env_.decoder->pixelSize(bytes)) return nullptr;
    return env_.decoder->decode(bytes, pixels);
}

WallpaperImage HomeBackgroundManager::decodeFile(const fs::path& file, int pixels, std::size_t maxBytes) const {
    auto read = fileio::readFileAtMost(file, maxBytes);
    if (read.status != fileio::BoundedRead::Status::read) return nullptr;
    return decodeBytes(read.bytes, pixels);
}

void HomeBackgroundManager::writeFile(const fs::path& file, std::string bytes) {
    if (!env_.isPersistenceEnabled) return;
    utilityQueue_.async([file, bytes = std::move(bytes)] { fileio::writeFileAtomically(file, bytes); });
}

void HomeBackgroundManager::remember(const std::string& key, WallpaperImage image) {
    if (!image) return;
    memoryCache_[key] = std::move(image);
    std::erase(memoryCacheOrder_, key);
    memoryCacheOrder_.push_back(key);
    while (memoryCacheOrder_.size() > kMemoryCacheLimit) {
        memoryCache_.erase(memoryCacheOrder_.front());
        memoryCacheOrder_.erase(memoryCacheOrder_.begin());
    }
}

WallpaperImage HomeBackgroundManager::cached(const std::string& key) {
    auto it = memoryCache_.find(key);
    if (it == memoryCache_.end()) return nullptr;
    std::erase(memoryCacheOrder_, key);
    memoryCacheOrder_.push_back(key);
    return it->second;
}

// --- sources ---

void HomeBackgroundManager::setSource(WallpaperSource s) {
    source.set(s);
    prefs_->set(kSourceKey, wallpaperSourceValue(s));
    loadCurrentWallpaper();
}

void HomeBackgroundManager::selectPreset(const std::string& id) {
    if (std::none_of(presets().begin(), presets().end(), [&](const auto& p) { return p.id == id; })) return;
    selectedPresetId.set(id);
    prefs_->set(kPresetIdKey, id);
    setSource(WallpaperSource::preset);
}

void HomeBackgroundManager::loadCurrentWallpaper() {
    ++generation_;
    switch (source.get()) {
        case WallpaperSource::preset: loadPresetImage(selectedPresetId.get()); break;
        case WallpaperSource::custom: loadCustomImage(); break;
        case WallpaperSource::none: currentImage.set(nullptr); break;
        case WallpaperSource::daily: loadDailyImage(false); break;
    }
}

void HomeBackgroundManager::loadPresetImage(const std::string& id) {
    auto it = std::find_if(presets().begin(), presets().end(), [&](const auto& p) { return p.id == id; });
    if (it == presets().end()) {
        currentImage.set(nullptr);
        return;
    }
    const std::string key = "preset:" + id;
    if (auto image = cached(key)) {
        currentImage.set(image);
        return;
    }
    if (auto t = presetThumbnails.get().find(id); t != presetThumbnails.get().end()) currentImage.set(t->second);
    const uint64_t generation = generation_;
    struct Result {
        bool found = false;
        WallpaperImage image;
    };
    const std::string filename = it->filename;
    background<Result>(
        decodeQueue_,
        [this, filename] {
            Result r;
            if (auto file = resolvePresetFile(filename)) {
                r.found = true;
                r.image = decodeFile(*file, kWallpaperPixels, kMaxImageBytes);
            }
            return r;
        },
        [this, key, id, generation](Result r) {
            const bool current = generation == generation_ && source.get() == WallpaperSource::preset &&
                                 selectedPresetId.get() == id;
            if (!r.found) {
                if (current) currentImage.set(nullptr);
                return;
            }
            if (!r.image) return;
            remember(key, r.image);
            if (current) currentImage.set(r.image);
        });
}

void HomeBackgroundManager::loadCustomImage() {
    if (auto image = cached("custom")) currentImage.set(image);
    const uint64_t generation = generation_;
    const fs::path file = customImageFile();
    const bool hadCached = memoryCache_.contains("custom");
    struct Result {
        bool exists = false;
        WallpaperImage image;
    };
    background<Result>(
        decodeQueue_,
        [this, file, hadCached] {
            Result r;
            std::error_code ec;
            r.exists = fs::is_regular_file(file, ec);
            if (r.exists && !hadCached) r.image = decodeFile(file, kWallpaperPixels, kMaxImageBytes);
            return r;
        },
        [this, generation, hadCached](Result r) {
            const bool current = generation == generation_ && source.get() == WallpaperSource::custom;
            if (!r.exists) {
                // Without a persisted file an import of this run may still hold the picture.
                if (!env_.isPersistenceEnabled && hadCached) return;
                if (current) currentImage.set(nullptr);
                return;
            }
            if (hadCached) return;
            remember("custom", r.image);
            if (current) currentImage.set(r.image);
        });
}

void HomeBackgroundManager::importCustomImage(const fs::path& file, std::function<void(bool)> done) {
    struct Result {
        WallpaperImage image;
        std::string error;
    };
    const fs::path destination = customImageFile();
    const bool persist = env_.isPersistenceEnabled;
    background<Result>(
        decodeQueue_,
        [this, file, destination, persist] {
            Result r;
            auto read = fileio::readFileAtMost(file, kMaxImageBytes);
            if (read.status == fileio::BoundedRead::Status::tooLarge) {
                r.error = "the file is too large";
                return r;
            }
            if (read.status != fileio::BoundedRead::Status::read) {
                r.error = "the file cannot be read";
                return r;
            }
            r.image = decodeBytes(read.bytes, kWallpaperPixels);
            if (!r.image) {
                r.error = "the file is not an image that can be shown";
                return r;
            }
            // Written aside and renamed over the old image, so a failed copy leaves the old one whole.
            if (persist && !fileio::writeFileAtomically(destination, read.bytes)) {
                r.image = nullptr;
                r.error = "the image cannot be copied into place";
            }
            return r;
        },
        [this, done = std::move(done)](Result r) {
            if (!r.image) {
                std::cout << "Failed to import custom background image: " << r.error << std::endl;
                if (done) done(false);
                return;
            }
            memoryCache_.erase("custom");
            std::erase(memoryCacheOrder_, std::string("custom"));
            remember("custom", r.image);
            source.set(WallpaperSource::custom);
            prefs_->set(kSourceKey, wallpaperSourceValue(WallpaperSource::custom));
            currentImage.set(r.image);
            if (done) done(true);
        });
}

void HomeBackgroundManager::loadPresetThumbnailsAsync() {
    if (presetThumbnails.get().size() >= presets().size() || isPreloadingPresetThumbnails_) return;
    isPreloadingPresetThumbnails_ = true;
    std::vector<PresetWallpaper> missing;
    for (const auto& p : presets())
        if (!presetThumbnails.get().contains(p.id)) missing.push_back(p);
    using Table = std::map<std::string, WallpaperImage>;
    background<Table>(
        utilityQueue_,
        [this, missing] {
            Table t;
            for (const auto& p : missing)
                if (auto file = resolvePresetFile(p.filename))
                    if (auto image = decodeFile(*file, kPresetThumbnailPixels, kMaxImageBytes)) t[p.id] = image;
            return t;
        },
        [this](Table t) {
            isPreloadingPresetThumbnails_ = false;
            if (t.empty()) return;
            auto merged = presetThumbnails.get();
            merged.insert(t.begin(), t.end());
            presetThumbnails.set(std::move(merged));
        });
}

// --- daily history ---

void HomeBackgroundManager::loadCachedBingHistory() {
    const fs::path file = storageDirectory_ / "bing_history_cache.json";
    const std::string today = todayInBeijing();
    background<std::vector<BingWallpaperItem>>(
        utilityQueue_,
        [file, today] {
            std::vector<BingWallpaperItem> items;
            auto read = fileio::readFileAtMost(file, kMaxFeedBytes * 4);
            if (read.status != fileio::BoundedRead::Status::read) return items;
            auto j = nlohmann::json::parse(read.bytes, nullptr, false);
            if (!j.is_array()) return items;
            std::set<std::string> taken;
            for (const auto& e : j) {
                auto item = BingWallpaperItem::fromJSON(e);
                if (!item) return std::vector<BingWallpaperItem>{};
                // A day that is no date (or far ahead) would name odd files and never look stale.
                if (!bingfeed::isAcceptableDate(item->date, today) || !taken.insert(item->date).second) continue;
                items.push_back(std::move(*item));
            }
            bingfeed::sortNewestFirst(items);
            return items;
        },
        [this](std::vector<BingWallpaperItem> items) {
            if (!items.empty() && bingHistory.get().empty()) {
                if (items.size() > kMaxHistoryDays) items.resize(kMaxHistoryDays);
                bingHistory.set(std::move(items));
                preloadMissingBingThumbnails();
            }
            loadCurrentWallpaper();
        });
}

void HomeBackgroundManager::saveCachedBingHistory(const std::vector<BingWallpaperItem>& items) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& i : items) j.push_back(i.toJSON());
    writeFile(storageDirectory_ / "bing_history_cache.json", j.dump());
}

void HomeBackgroundManager::pruneCaches() {
    if (!env_.isPersistenceEnabled) return;
    std::set<std::string> keep;
    for (const auto& i : bingHistory.get()) keep.insert(i.date);
    if (selectedBingDate.get()) keep.insert(*selectedBingDate.get());
    utilityQueue_.async([dir = bingCacheDirectory_, keep] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            std::string date;
            if (name.starts_with("thumb_") && name.ends_with(".jpg")) date = name.substr(6, name.size() - 10);
            else if (name.starts_with("full_") && name.ends_with(".jpg")) date = name.substr(5, name.size() - 9);
            else continue;
            if (!keep.contains(date)) fs::remove(entry.path(), ec);
        }
    });
}

void HomeBackgroundManager::publishHistory(std::vector<BingWallpaperItem> items) {
    bingfeed::sortNewestFirst(items);
    if (items.size() > kMaxHistoryDays) items.resize(kMaxHistoryDays);
    bingHistory.set(std::move(items));
    saveCachedBingHistory(bingHistory.get());
    pruneCaches();
    preloadMissingBingThumbnails();
}

void HomeBackgroundManager::mergeFetched(std::vector<BingWallpaperItem> fetched) {
    std::map<std::string, BingWallpaperItem> byDate;
    for (const auto& i : bingHistory.get()) byDate[i.date] = i;
    for (auto& i : fetched) byDate[i.date] = std::move(i);
    std::vector<BingWallpaperItem> merged;
    for (auto& [_, i] : byDate) merged.push_back(std::move(i));
    publishHistory(std::move(merged));
}

void HomeBackgroundManager::refreshBingHistoryIfNeeded() {
    if (!bingHistory.get().empty()) {
        preloadMissingBingThumbnails();
        return;
    }
    refreshBingHistory(false);
}

void HomeBackgroundManager::refreshBingHistory(bool force, std::function<void()> done) {
    if ((isLoadingHistory.get() && !force) || !env_.http) {
        if (done) done();
        return;
    }
    isLoadingHistory.set(true);
    auto finish = [this, done](std::vector<BingWallpaperItem> items) {
        if (!items.empty()) mergeFetched(std::move(items));
        isLoadingHistory.set(false);
        if (done) done();
    };
    HttpRequest request;
    request.url = wallpaperListURL();
    request.headers = {{"Accept", "application/json"}};
    request.timeout = Scheduler::Duration(10.0);
    request.maximumBytes = kMaxFeedBytes;
    Weak weak = alive_;
    env_.http->get(std::move(request), [this, weak, finish](HttpResponse r) {
        if (!weak.lock()) return;
        auto items = isSuccess(r) ? bingfeed::parseServerWallpapersJSON(r.body, todayInBeijing())
                                  : std::vector<BingWallpaperItem>{};
        if (!items.empty()) {
            finish(std::move(items));
            return;
        }
        fetchArchiveBatch(0, std::make_shared<std::vector<BingWallpaperItem>>(), finish);
    });
}

void HomeBackgroundManager::fetchArchiveBatch(int batch, std::shared_ptr<std::vector<BingWallpaperItem>> collected,
                                              std::function<void(std::vector<BingWallpaperItem>)> done) {
    HttpRequest request;
    request.url = archiveBatchURL(batch);
    request.timeout = Scheduler::Duration(15.0);
    request.maximumBytes = kMaxFeedBytes;
    Weak weak = alive_;
    env_.http->get(std::move(request), [this, weak, batch, collected, done](HttpResponse r) {
        if (!weak.lock()) return;
        if (r.error == HttpError::none) {
            for (auto& item : bingfeed::parseBingArchiveJSON(r.body, env_.archiveOrigin, todayInBeijing())) {
                const bool taken = std::any_of(collected->begin(), collected->end(),
                                               [&](const auto& c) { return c.date == item.date; });
                if (!taken) collected->push_back(std::move(item));
            }
        }
        if (batch == 0) {
            fetchArchiveBatch(1, collected, done);
            return;
        }
        bingfeed::sortNewestFirst(*collected);
        done(std::move(*collected));
    });
}

void HomeBackgroundManager::preloadMissingBingThumbnails() {
    if (isPreloadingBingThumbnails_) return;
    std::vector<BingWallpaperItem> missing;
    for (const auto& i : bingHistory.get())
        if (!bingThumbnails.get().contains(i.date)) missing.push_back(i);
    if (missing.empty()) return;
    isPreloadingBingThumbnails_ = true;
    struct Result {
        std::map<std::string, WallpaperImage> found;
        std::vector<BingWallpaperItem> toDownload;
    };
    background<Result>(
        utilityQueue_,
        [this, missing] {
            Result r;
            for (const auto& item : missing) {
                auto image = decodeFile(bingThumbCacheFile(item.date), kDailyThumbnailPixels, kMaxThumbnailBytes);
                if (!image) image = decodeFile(bingFullCacheFile(item.date), kDailyThumbnailPixels, kMaxImageBytes);
                if (image) r.found[item.date] = image;
                else r.toDownload.push_back(item);
            }
            return r;
        },
        [this](Result r) {
            if (!r.found.empty()) {
                auto merged = bingThumbnails.get();
                merged.insert(r.found.begin(), r.found.end());  // never replaces a preview already there
                bingThumbnails.set(std::move(merged));
            }
            fetchThumbnails(std::move(r.toDownload), 0);
        });
}

void HomeBackgroundManager::fetchThumbnails(std::vector<BingWallpaperItem> entries, std::size_t index) {
    if (index >= entries.size() || !env_.http) {
        isPreloadingBingThumbnails_ = false;
        return;
    }
    auto list = std::make_shared<std::vector<BingWallpaperItem>>(std::move(entries));
    const BingWallpaperItem& item = (*list)[index];
    auto candidates = std::make_shared<std::vector<std::string>>();
    if (auto u = item.resolvedThumbnailURL(env_.accountServiceBase)) candidates->push_back(*u);
    if (auto u = item.fallbackBingThumbnailURL(); u && (candidates->empty() || candidates->front() != *u))
        candidates->push_back(*u);
    auto next = [this, list, index] { fetchThumbnails(std::move(*list), index + 1); };
    auto tryAt = std::make_shared<std::function<void(std::size_t)>>();
    Weak weak = alive_;
    // The attempt holds itself only weakly; each request in flight holds it strongly, so it lives
    // exactly as long as something can still call it.
    *tryAt = [this, weak, list, index, candidates, next, self = std::weak_ptr(tryAt)](std::size_t k) {
        auto tryAt = self.lock();
        if (!tryAt) return;
        if (k >= candidates->size()) {
            next();
            return;
        }
        HttpRequest request;
        request.url = (*candidates)[k];
        request.timeout = Scheduler::Duration(12.0);
        request.maximumBytes = kMaxThumbnailBytes;
        env_.http->get(std::move(request), [this, weak, list, index, k, next, tryAt](HttpResponse r) {
            if (!weak.lock()) return;
            if (!isSuccess(r)) {
                (*tryAt)(k + 1);
                return;
            }
            const std::string date = (*list)[index].date;
            background<WallpaperImage>(
                utilityQueue_,
                [this, body = std::move(r.body), date] {
                    auto image = decodeBytes(body, kDailyThumbnailPixels);
                    if (image && env_.isPersistenceEnabled)
                        fileio::writeFileAtomically(bingThumbCacheFile(date), body);
                    return image;
                },
                [this, date, k, next, tryAt](WallpaperImage image) {
                    if (!image) {
                        (*tryAt)(k + 1);
                        return;
                    }
                    bingThumbnails.modify([&](auto& m) { m[date] = image; });
                    next();
                });
        });
    };
    (*tryAt)(0);
}

// --- the active day ---

std::string HomeBackgroundManager::todayInBeijing() const {
    return bingfeed::beijingDate(env_.scheduler ? env_.scheduler->wallNow() : static_cast<double>(std::time(nullptr)));
}

bool HomeBackgroundManager::isDateTodayInBeijing(const std::string& date) const {
    if (date.size() != 8) return false;
    return date >= todayInBeijing();
}

std::optional<BingWallpaperItem> HomeBackgroundManager::activeBingWallpaper() const {
    const auto& h = bingHistory.get();
    if (h.empty()) return std::nullopt;
    if (const auto& d = selectedBingDate.get())
        for (const auto& i : h)
            if (i.date == *d) return i;
    return h.front();
}

std::string HomeBackgroundManager::targetBingDate() const {
    if (selectedBingDate.get()) return *selectedBingDate.get();
    return bingHistory.get().empty() ? std::string() : bingHistory.get().front().date;
}

void HomeBackgroundManager::selectBingWallpaper(std::optional<std::string> date) {
    if (date && date->empty()) date.reset();
    // Dates name cache files: only real days are taken.
    if (date && !bingfeed::isAcceptableDate(*date, "")) return;
    selectedBingDate.set(date);
    if (date) prefs_->set(kBingDateKey, *date);
    else prefs_->remove(kBingDateKey);
    source.set(WallpaperSource::daily);
    prefs_->set(kSourceKey, wallpaperSourceValue(WallpaperSource::daily));
    loadDailyImage(false);
}

void HomeBackgroundManager::stepBingWallpaper(int offset) {
    const auto& h = bingHistory.get();
    if (h.empty()) return;
    long position = 0;
    if (const auto& d = selectedBingDate.get())
        for (std::size_t i = 0; i < h.size(); ++i)
            if (h[i].date == *d) {
                position = static_cast<long>(i);
                break;
            }
    position = std::clamp<long>(position + offset, 0, static_cast<long>(h.size()) - 1);
    selectBingWallpaper(h[static_cast<std::size_t>(position)].date);
}

void HomeBackgroundManager::refreshThenFetch(bool forceRefresh, bool forceFetch) {
    const auto& h = bingHistory.get();
    const bool needRefresh = h.empty() || (!selectedBingDate.get() && !isDateTodayInBeijing(h.front().date));
    Weak weak = alive_;
    auto fetch = [this, weak, forceFetch] {
        if (weak.lock()) fetchAndApplyActiveBingWallpaper(forceFetch);
    };
    if (needRefresh) refreshBingHistory(forceRefresh, fetch);
    else fetch();
}

void HomeBackgroundManager::loadDailyImage(bool forceNetwork) {
    const std::string target = targetBingDate();
    if (forceNetwork) {
        refreshThenFetch(true, true);
        return;
    }
    const uint64_t generation = generation_;
    if (!target.empty()) {
        const bool wantRefresh = !selectedBingDate.get() && !isDateTodayInBeijing(target);
        if (auto image = cached("bing:" + target)) {
            currentImage.set(image);
            if (wantRefresh) refreshThenFetch(false, false);
            return;
        }
        if (auto t = bingThumbnails.get().find(target); t != bingThumbnails.get().end()) currentImage.set(t->second);
        struct Result {
            bool exists = false;
            WallpaperImage image;
        };
        const fs::path file = bingFullCacheFile(target);
        background<Result>(
            decodeQueue_,
            [this, file] {
                Result r;
                std::error_code ec;
                r.exists = fs::is_regular_file(file, ec);
                if (r.exists) r.image = decodeFile(file, kWallpaperPixels, kMaxImageBytes);
                return r;
            },
            [this, target, generation, wantRefresh](Result r) {
                if (!r.exists) {
                    refreshThenFetch(false, false);
                    return;
                }
                if (r.image) {
                    remember("bing:" + target, r.image);
                    // A day no longer selected keeps its result in memory only.
                    if (generation == generation_ && source.get() == WallpaperSource::daily && targetBingDate() == target)
                        currentImage.set(r.image);
                }
                if (wantRefresh) refreshThenFetch(false, false);
            });
        return;
    }
    // No day known yet: today's last image bridges the wait for the feed.
    const fs::path file = dailyImageFile();
    background<WallpaperImage>(
        decodeQueue_,
        [this, file] {
            if (!isFileFresh(file, env_.scheduler->wallNow())) return WallpaperImage{};
            return decodeFile(file, kWallpaperPixels, kMaxImageBytes);
        },
        [this, generation](WallpaperImage image) {
            if (image && generation == generation_ && source.get() == WallpaperSource::daily && targetBingDate().empty())
                currentImage.set(image);
        });
    refreshThenFetch(false, false);
}

void HomeBackgroundManager::fetchAndApplyActiveBingWallpaper(bool force, std::function<void()> done) {
    const auto& h = bingHistory.get();
    if (h.empty()) {
        if (done) done();
        return;
    }
    auto entry = activeBingWallpaper();
    const std::string date = entry->date;
    const std::string key = "bing:" + date;
    auto stillActive = [this, date] {
        auto a = activeBingWallpaper();
        return source.get() == WallpaperSource::daily && a && a->date == date;
    };
    const bool newest = !selectedBingDate.get() || *selectedBingDate.get() == h.front().date;
    if (!force) {
        if (auto image = cached(key)) {
            if (stillActive()) currentImage.set(image);
            if (done) done();
            return;
        }
        background<WallpaperImage>(
            decodeQueue_,
            [this, file = bingFullCacheFile(date)] { return decodeFile(file, kWallpaperPixels, kMaxImageBytes); },
            [this, key, entry = *entry, newest, stillActive, done](WallpaperImage image) {
                if (image) {
                    remember(key, image);
                    if (stillActive()) currentImage.set(image);
                    if (done) done();
                    return;
                }
                std::vector<std::string> candidates;
                if (auto u = entry.resolvedImageURL(env_.accountServiceBase)) candidates.push_back(*u);
                if (auto u = entry.fallbackBingImageURL(); u && (candidates.empty() || candidates.front() != *u))
                    candidates.push_back(*u);
                downloadDaily(entry, std::move(candidates), newest, !bingThumbnails.get().contains(entry.date), done);
            });
        return;
    }
    std::vector<std::string> candidates;
    if (auto u = entry->resolvedImageURL(env_.accountServiceBase)) candidates.push_back(*u);
    if (auto u = entry->fallbackBingImageURL(); u && (candidates.empty() || candidates.front() != *u))
        candidates.push_back(*u);
    downloadDaily(*entry, std::move(candidates), newest, !bingThumbnails.get().contains(date), done);
}

void HomeBackgroundManager::downloadDaily(BingWallpaperItem entry, std::vector<std::string> candidates, bool newest,
                                          bool wantPreview, std::function<void()> done) {
    const std::string date = entry.date;
    auto stillActive = [this, date] {
        auto a = activeBingWallpaper();
        return source.get() == WallpaperSource::daily && a && a->date == date;
    };
    auto finish = [this, done] {
        isLoading.set(false);
        if (done) done();
    };
    auto fallback = [this, date, stillActive, finish] {
        background<WallpaperImage>(
            utilityQueue_,
            [this, date] {
                auto image = decodeFile(bingFullCacheFile(date), kWallpaperPixels, kMaxImageBytes);
                if (!image) image = decodeFile(dailyImageFile(), kWallpaperPixels, kMaxImageBytes);
                return image;
            },
            [this, stillActive, finish](WallpaperImage image) {
                if (image && stillActive()) currentImage.set(image);
                finish();
            });
    };
    if (!env_.http) {
        fallback();
        return;
    }
    isLoading.set(true);
    auto list = std::make_shared<std::vector<std::string>>(std::move(candidates));
    auto tryAt = std::make_shared<std::function<void(std::size_t)>>();
    Weak weak = alive_;
    *tryAt = [this, weak, list, tryAt, date, newest, wantPreview, stillActive, finish, fallback](std::size_t k) {
        if (k >= list->size()) {
            auto last = fallback;
            *tryAt = nullptr;  // the closure ends here; nothing captured is touched after this
            last();
            return;
        }
        HttpRequest request;
        request.url = (*list)[k];
        request.timeout = Scheduler::Duration(15.0);
        request.maximumBytes = kMaxImageBytes;
        env_.http->get(std::move(request), [=, this](HttpResponse r) {
            if (!weak.lock()) return;
            if (!isSuccess(r)) {
                (*tryAt)(k + 1);
                return;
            }
            struct Result {
                WallpaperImage image;
                WallpaperImage preview;
            };
            background<Result>(
                decodeQueue_,
                [this, body = std::move(r.body), date, newest, wantPreview] {
                    Result out;
                    out.image = decodeBytes(body, kWallpaperPixels);
                    if (!out.image) return out;
                    if (env_.isPersistenceEnabled) {
                        fileio::writeFileAtomically(bingFullCacheFile(date), body);
                        if (newest) fileio::writeFileAtomically(dailyImageFile(), body);
                    }
                    if (wantPreview) out.preview = decodeBytes(body, kDailyThumbnailPixels);
                    return out;
                },
                [this, date, k, tryAt, stillActive, finish](Result out) {
                    if (!out.image) {
                        (*tryAt)(k + 1);
                        return;
                    }
                    *tryAt = nullptr;
                    remember("bing:" + date, out.image);
                    if (out.preview && !bingThumbnails.get().contains(date))
                        bingThumbnails.modify([&](auto& m) { m[date] = out.preview; });
                    if (stillActive()) currentImage.set(out.image);
                    finish();
                });
        });
    };
    (*tryAt)(0);
}

void HomeBackgroundManager::refreshDaily() {
    Weak weak = alive_;
    refreshBingHistory(true, [this, weak] {
        if (weak.lock() && source.get() == WallpaperSource::daily) fetchAndApplyActiveBingWallpaper(true);
    });
}

}  // namespace ostrel
