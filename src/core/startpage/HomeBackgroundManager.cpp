/*
 * Restores the saved wallpaper choice, keeps the list of daily images up to date, and starts the
 * loading of whatever should be shown. A change of choice is published first, then written to
 * preferences, and then an image load begins, so the load sees the new choice. Days fetched from
 * the network are merged into the current history, and publishing the result also saves it, prunes
 * old cache files and requests missing previews. Disk work goes to the utility queue, and its
 * results return to the main thread while the manager still exists.
 */
#include "core/startpage/HomeBackgroundManager.h"

#include <algorithm>
#include <ctime>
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

}  // namespace

// These strings are what gets stored under kSourceKey, so changing one makes choices saved earlier
// unreadable and they fall back to the default.
const char* wallpaperSourceValue(WallpaperSource source) {
    switch (source) {
        case WallpaperSource::daily: return "daily";
        case WallpaperSource::preset: return "preset";
        case WallpaperSource::custom: return "custom";
        case WallpaperSource::none: return "none";
    }
    return "daily";
}

// Inverts wallpaperSourceValue by trying each source in turn, so the two cannot disagree. The
// match is exact, and a new source must be added to this list as well as to the switch.
std::optional<WallpaperSource> wallpaperSourceFromValue(std::string_view value) {
    for (auto s : {WallpaperSource::daily, WallpaperSource::preset, WallpaperSource::custom, WallpaperSource::none})
        if (value == wallpaperSourceValue(s)) return s;
    return std::nullopt;
}

// The ids are saved in preferences and the default selection in the header is one of them, so
// renaming an id loses the saved choice of it.
const std::vector<PresetWallpaper>& HomeBackgroundManager::presets() {
    static const std::vector<PresetWallpaper> table = {
        {"arch", "拱廊之境", "arch.jpg"},         {"roof", "屋脊晨曦", "roof.jpg"},   {"wood", "静谧之森", "wood.jpg"},
        {"mountain", "雪山远眺", "mountain.jpg"}, {"alley", "幽静街巷", "alley.jpg"},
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
        // With persistence off, the constructor ignores the standard preferences given above and
        // uses an in-memory domain, and writeFile drops its bytes.
        env.isPersistenceEnabled = false;
        return std::make_unique<HomeBackgroundManager>(std::move(env));
    });
}

// Members initialise in the order the header declares them: env_ takes over the argument, and the
// history, feed and file helpers are then built from it. Moving env_ below them would hand them
// unset values.
HomeBackgroundManager::HomeBackgroundManager(Environment env)
    : env_(std::move(env)),
      storageDirectory_(env_.storageDirectory),
      history_(storageDirectory_),
      feed_(env_.http, env_.accountServiceBase, env_.archiveOrigin, [this] { return todayInBeijing(); }),
      files_(storageDirectory_, env_.resourceDirectory, history_, env_.decoder, env_.isPersistenceEnabled) {
    if (env_.isPersistenceEnabled && env_.preferences) {
        prefs_ = env_.preferences;
        // Queued before anything else, so the directories exist by the time later jobs on this
        // serial queue read or write in them.
        utilityQueue_.async([a = storageDirectory_, b = history_.directory()] {
            fileio::ensureDirectory(a);
            fileio::ensureDirectory(b);
        });
    } else {
        // The fresh UUID gives each such manager its own domain, so two of them never share
        // settings.
        prefs_ = std::make_shared<InMemoryPreferencesDomain>("com.tamsvik.ostrelbrowser.mac.wallpaper-tests." +
                                                             makeUUIDString());
    }
    // Restored values are set directly, not through setSource, which would write them back and
    // start a load before the history is read. A value of the wrong type or an unknown name leaves
    // the default in place.
    if (auto v = prefs_->value(kSourceKey); v && v->is_string())
        if (auto s = wallpaperSourceFromValue(v->get<std::string>())) source.set(*s);
    if (auto v = prefs_->value(kPresetIdKey); v && v->is_string()) {
        const auto id = v->get<std::string>();
        // An id that is no longer in the table is ignored, so the selection stays on a preset that
        // exists.
        for (const auto& p : presets())
            if (p.id == id) selectedPresetId.set(id);
    }
    if (auto v = prefs_->value(kBingDateKey);
        v && v->is_string() && bingfeed::isAcceptableDate(v->get<std::string>(), ""))
        selectedBingDate.set(v->get<std::string>());
    loadPresetThumbnailsAsync();
    // The history cache comes first: the daily image of the day it names is the one to show.
    loadCachedBingHistory();
}

// Releasing alive_ first makes background jobs that have not started return at once and stops
// posted results from being applied. Draining then waits for a job already running. Plain writes
// don't check alive_, so those queued earlier still reach the disk.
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
    return history_.thumbnailFile(date);
}
fs::path HomeBackgroundManager::bingFullCacheFile(const std::string& date) const {
    return history_.fullImageFile(date);
}
fs::path HomeBackgroundManager::customImageFile() const { return files_.customImageFile(); }
fs::path HomeBackgroundManager::dailyImageFile() const { return files_.dailyImageFile(); }
std::string HomeBackgroundManager::wallpaperListURL() const { return feed_.wallpaperListURL(); }
std::string HomeBackgroundManager::archiveBatchURL(int batch) const { return feed_.archiveBatchURL(batch); }

std::optional<fs::path> HomeBackgroundManager::resolvePresetFile(const std::string& filename) const {
    return files_.resolvePresetFile(filename);
}

// The bytes are moved into the job, so the caller never waits for the disk, and writes land in the
// order they were requested.
void HomeBackgroundManager::writeFile(const fs::path& file, std::string bytes) {
    if (!env_.isPersistenceEnabled) return;
    utilityQueue_.async([file, bytes = std::move(bytes)] { fileio::writeFileAtomically(file, bytes); });
}

// --- sources ---

void HomeBackgroundManager::setSource(WallpaperSource s) {
    source.set(s);
    prefs_->set(kSourceKey, wallpaperSourceValue(s));
    loadCurrentWallpaper();
}

// An unknown id changes nothing. The id is set before setSource because that call goes on to load
// the wallpaper.
void HomeBackgroundManager::selectPreset(const std::string& id) {
    if (std::none_of(presets().begin(), presets().end(), [&](const auto& p) { return p.id == id; })) return;
    selectedPresetId.set(id);
    prefs_->set(kPresetIdKey, id);
    setSource(WallpaperSource::preset);
}

// --- daily history ---

void HomeBackgroundManager::loadCachedBingHistory() {
    const fs::path file = history_.historyFile();
    // Path and day are worked out here and copied into the job, so the worker does not touch the
    // manager's state.
    const std::string today = todayInBeijing();
    background<std::vector<BingWallpaperItem>>(
        utilityQueue_, [file, today] { return WallpaperHistoryCache::read(file, kMaxFeedBytes * 4, today); },
        [this](std::vector<BingWallpaperItem> items) {
            // A network refresh may have filled the history while the file was being read; those
            // days win and the cached ones are dropped.
            if (!items.empty() && bingHistory.get().empty()) {
                // Keeps the front of the list: of 75 stored days, the first 60 remain.
                if (items.size() > kMaxHistoryDays) items.resize(kMaxHistoryDays);
                bingHistory.set(std::move(items));
                preloadMissingBingThumbnails();
            }
            // Runs even when the cache was empty or unused, since the constructor starts no other
            // load of the current wallpaper.
            loadCurrentWallpaper();
        });
}

void HomeBackgroundManager::saveCachedBingHistory(const std::vector<BingWallpaperItem>& items) {
    writeFile(history_.historyFile(), WallpaperHistoryCache::serialize(items));
}

void HomeBackgroundManager::pruneCaches() {
    if (!env_.isPersistenceEnabled) return;
    // The selected day may have dropped out of the history, so it is kept separately: 60 listed
    // days plus one older selection make 61 dates whose files stay.
    std::set<std::string> keep;
    for (const auto& i : bingHistory.get()) keep.insert(i.date);
    if (selectedBingDate.get()) keep.insert(*selectedBingDate.get());
    utilityQueue_.async([dir = history_.directory(), keep] { WallpaperHistoryCache::prune(dir, keep); });
}

// The history has to be set first, because saving, pruning and preloading all read it back from
// bingHistory.
void HomeBackgroundManager::publishHistory(std::vector<BingWallpaperItem> items) {
    bingHistory.set(std::move(items));
    saveCachedBingHistory(bingHistory.get());
    pruneCaches();
    preloadMissingBingThumbnails();
}

void HomeBackgroundManager::mergeFetched(std::vector<BingWallpaperItem> fetched) {
    publishHistory(WallpaperHistoryCache::merged(bingHistory.get(), std::move(fetched), kMaxHistoryDays));
}

// Any existing history counts as enough here, however old it is; only an empty one leads to a
// network request.
void HomeBackgroundManager::refreshBingHistoryIfNeeded() {
    if (!bingHistory.get().empty()) {
        preloadMissingBingThumbnails();
        return;
    }
    refreshBingHistory(false);
}

// done runs on every path, and synchronously when the refresh is skipped, so it signals that the
// attempt is over and not that new days arrived. With force, a request already under way does not
// hold back another.
void HomeBackgroundManager::refreshBingHistory(bool force, std::function<void()> done) {
    if ((isLoadingHistory.get() && !force) || !feed_.isAvailable()) {
        if (done) done();
        return;
    }
    isLoadingHistory.set(true);
    feed_.fetchDays([this, done](std::vector<BingWallpaperItem> items) {
        // An empty result leaves the known days as they are. Merging precedes done so that the
        // callback sees the new history.
        if (!items.empty()) mergeFetched(std::move(items));
        isLoadingHistory.set(false);
        if (done) done();
    });
}

// --- the active day ---

std::string HomeBackgroundManager::todayInBeijing() const {
    return bingfeed::beijingDate(env_.scheduler ? env_.scheduler->wallNow() : static_cast<double>(std::time(nullptr)));
}

bool HomeBackgroundManager::isDateTodayInBeijing(const std::string& date) const {
    if (date.size() != 8) return false;
    // Dates of equal length compare correctly as text. A day ahead of the local reckoning also
    // counts as today, so a feed that is slightly early is not taken for stale.
    return date >= todayInBeijing();
}

// Falls back to the front of the history when no day is selected or the selected one is not
// listed.
std::optional<BingWallpaperItem> HomeBackgroundManager::activeBingWallpaper() const {
    const auto& h = bingHistory.get();
    if (h.empty()) return std::nullopt;
    if (const auto& d = selectedBingDate.get())
        for (const auto& i : h)
            if (i.date == *d) return i;
    return h.front();
}

// Unlike activeBingWallpaper, this returns the selected date even when the history lacks it, and
// an empty string when there is neither a selection nor a history.
std::string HomeBackgroundManager::targetBingDate() const {
    if (selectedBingDate.get()) return *selectedBingDate.get();
    return bingHistory.get().empty() ? std::string() : bingHistory.get().front().date;
}

// No date, or an empty one, means following the front of the history, and the saved key is then
// removed. A rejected date leaves both the selection and the source untouched.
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
    // Without a selection, or with one not in the list, stepping starts from the front.
    long position = 0;
    if (const auto& d = selectedBingDate.get())
        for (std::size_t i = 0; i < h.size(); ++i)
            if (h[i].date == *d) {
                position = static_cast<long>(i);
                break;
            }
    // Stops at the ends instead of wrapping: with 60 days, position 58 plus 5 gives 63 and is held
    // at 59. The result is selected by date, so even position 0 becomes a fixed choice.
    position = std::clamp<long>(position + offset, 0, static_cast<long>(h.size()) - 1);
    selectBingWallpaper(h[static_cast<std::size_t>(position)].date);
}

void HomeBackgroundManager::refreshThenFetch(bool forceRefresh, bool forceFetch) {
    const auto& h = bingHistory.get();
    // A selected day needs no newer list, so with a non-empty history only an unselected, outdated
    // front triggers a refresh.
    const bool needRefresh = h.empty() || (!selectedBingDate.get() && !isDateTodayInBeijing(h.front().date));
    Weak weak = alive_;
    auto fetch = [this, weak, forceFetch] {
        if (weak.lock()) fetchAndApplyActiveBingWallpaper(forceFetch);
    };
    if (needRefresh) refreshBingHistory(forceRefresh, fetch);
    else fetch();
}

void HomeBackgroundManager::refreshDaily() {
    Weak weak = alive_;
    refreshBingHistory(true, [this, weak] {
        // The source is checked once the refresh ends, because the user may have switched away
        // from the daily image in the meantime.
        if (weak.lock() && source.get() == WallpaperSource::daily) fetchAndApplyActiveBingWallpaper(true);
    });
}

}  // namespace ostrel
