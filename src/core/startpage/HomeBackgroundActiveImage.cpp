// The image the start page shows: a preset, the user's imported picture or a day of the daily
// history (from memory, the disk cache or the network), and the previews the pickers show.
#include "core/startpage/HomeBackgroundManager.h"

#include <algorithm>
#include <iostream>

#include "core/settings/PreferencesDomain.h"
#include "platform/Scheduler.h"

namespace ostrel {

namespace fs = std::filesystem;

// Raising generation_ first makes preset, custom and cached daily loads that captured the older
// number stale: they may still fill the memory cache, but they no longer change currentImage.
void HomeBackgroundManager::loadCurrentWallpaper() {
    ++generation_;
    switch (source.get()) {
        case WallpaperSource::preset: loadPresetImage(selectedPresetId.get()); break;
        case WallpaperSource::custom: loadCustomImage(); break;
        case WallpaperSource::none: currentImage.set(nullptr); break;
        case WallpaperSource::daily: loadDailyImage(false); break;
    }
}

// Shows the best image at hand right away: the full one from memory, or else the thumbnail until
// the background read is done. An unknown id clears the image.
void HomeBackgroundManager::loadPresetImage(const std::string& id) {
    auto it = std::find_if(presets().begin(), presets().end(), [&](const auto& p) { return p.id == id; });
    if (it == presets().end()) {
        currentImage.set(nullptr);
        return;
    }
    const std::string key = "preset:" + id;
    if (auto image = memory_.find(key)) {
        currentImage.set(image);
        return;
    }
    if (auto t = presetThumbnails.get().find(id); t != presetThumbnails.get().end()) currentImage.set(t->second);
    const uint64_t generation = generation_;
    using Found = WallpaperImageFiles::Found;
    background<Found>(
        decodeQueue_, [this, filename = it->filename] { return files_.preset(filename); },
        [this, key, id, generation](Found r) {
            // Another preset or source may have been chosen during the read; the image is then
            // remembered under its key but not shown.
            const bool current =
                generation == generation_ && source.get() == WallpaperSource::preset && selectedPresetId.get() == id;
            if (!r.exists) {
                if (current) currentImage.set(nullptr);
                return;
            }
            // The file is there but gave no image, so the thumbnail or whatever was shown before
            // stays.
            if (!r.image) return;
            memory_.remember(key, r.image);
            if (current) currentImage.set(r.image);
        });
}

// A remembered picture is shown at once, and the background result then only tells whether its
// file still exists. Without one, the same job also supplies the picture.
void HomeBackgroundManager::loadCustomImage() {
    if (auto image = memory_.find("custom")) currentImage.set(image);
    const uint64_t generation = generation_;
    // Captured now, because both the background job and its result handler must act on the same
    // answer even if an import fills the memory cache in between.
    const bool hadCached = memory_.contains("custom");
    using Found = WallpaperImageFiles::Found;
    background<Found>(
        decodeQueue_, [this, hadCached] { return files_.customImage(!hadCached); },
        [this, generation, hadCached](Found r) {
            const bool current = generation == generation_ && source.get() == WallpaperSource::custom;
            if (!r.exists) {
                // Without a persisted file an import of this run may still hold the picture.
                if (!env_.isPersistenceEnabled && hadCached) return;
                if (current) currentImage.set(nullptr);
                return;
            }
            if (hadCached) return;
            memory_.remember("custom", r.image);
            if (current) currentImage.set(r.image);
        });
}

// The source, its stored preference and the shown image change only after the picture was
// imported, so a failed import leaves all three as they were. The callback is optional and gets
// the outcome.
void HomeBackgroundManager::importCustomImage(const fs::path& file, std::function<void(bool)> done) {
    using Imported = WallpaperImageFiles::Imported;
    background<Imported>(
        decodeQueue_, [this, file] { return files_.importPicture(file); },
        [this, done = std::move(done)](Imported r) {
            if (!r.image) {
                std::cout << "Failed to import custom background image: " << r.error << std::endl;
                if (done) done(false);
                return;
            }
            // Each import uses the same key, so the earlier picture is dropped before the new one
            // is remembered.
            memory_.forget("custom");
            memory_.remember("custom", r.image);
            source.set(WallpaperSource::custom);
            prefs_->set(kSourceKey, wallpaperSourceValue(WallpaperSource::custom));
            currentImage.set(r.image);
            if (done) done(true);
        });
}

// Asks only for presets without a thumbnail. One whose preview cannot be had is left out of the
// table, so the count stays below the number of presets and a later call tries it again.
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
                if (auto image = files_.presetPreview(p.filename)) t[p.id] = image;
            return t;
        },
        [this](Table t) {
            isPreloadingPresetThumbnails_ = false;
            if (t.empty()) return;
            // Merges into the table as it is now, not as it was when the job began, so thumbnails
            // added meanwhile are kept.
            auto merged = presetThumbnails.get();
            merged.insert(t.begin(), t.end());
            presetThumbnails.set(std::move(merged));
        });
}

// Works in two stages: previews come from the disk cache first, and the days not found there are
// then downloaded one after another. isPreloadingBingThumbnails_ stays set across both, so a
// second call in that time does nothing.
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
                auto image = files_.cachedPreview(item.date);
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
            // Called even with an empty list, since fetchThumbnails is what clears the preloading
            // flag.
            fetchThumbnails(std::move(r.toDownload), 0);
        });
}

// Handles one entry and continues with index + 1 through next, so the downloads form a chain
// instead of running side by side. The chain ends, and the flag is cleared, past the last entry or
// as soon as the feed is unavailable.
void HomeBackgroundManager::fetchThumbnails(std::vector<BingWallpaperItem> entries, std::size_t index) {
    if (index >= entries.size() || !feed_.isAvailable()) {
        isPreloadingBingThumbnails_ = false;
        return;
    }
    // Shared, because next is copied into several callbacks and they all need the same list.
    auto list = std::make_shared<std::vector<BingWallpaperItem>>(std::move(entries));
    const std::string date = (*list)[index].date;
    // Moves the list out for the following step, so next may run only once per entry; a second run
    // would find the list emptied.
    auto next = [this, list, index] { fetchThumbnails(std::move(*list), index + 1); };
    feed_.download(
        feed_.thumbnailCandidates((*list)[index]), {12.0, kMaxThumbnailBytes},
        [this, date, next](std::string body, DailyWallpaperFeed::Verdict verdict) {
            background<WallpaperImage>(
                utilityQueue_, [this, body = std::move(body), date] { return files_.downloadedPreview(body, date); },
                [this, date, next, verdict](WallpaperImage image) {
                    // Tells the feed whether the body was a usable image. On a failure the chain
                    // does not advance here; that is left to a later body or to the next handed to
                    // download as its last argument.
                    verdict(image != nullptr);
                    if (!image) return;
                    bingThumbnails.modify([&](auto& m) { m[date] = image; });
                    next();
                });
        },
        next);
}

// Tries memory, then the disk cache, then the feed, showing a preview while the disk is read. With
// forceNetwork all of that is skipped and the feed is asked directly.
void HomeBackgroundManager::loadDailyImage(bool forceNetwork) {
    const std::string target = targetBingDate();
    if (forceNetwork) {
        refreshThenFetch(true, true);
        return;
    }
    const uint64_t generation = generation_;
    if (!target.empty()) {
        // True when no day was picked by hand and the target is not today's in Beijing: if the
        // newest known day is yesterday's, its image is shown first and the feed is then asked for
        // a newer one.
        const bool wantRefresh = !selectedBingDate.get() && !isDateTodayInBeijing(target);
        if (auto image = memory_.find("bing:" + target)) {
            currentImage.set(image);
            if (wantRefresh) refreshThenFetch(false, false);
            return;
        }
        // A small preview stands in until the full image is decoded.
        if (auto t = bingThumbnails.get().find(target); t != bingThumbnails.get().end()) currentImage.set(t->second);
        using Found = WallpaperImageFiles::Found;
        background<Found>(
            decodeQueue_, [this, target] { return files_.cachedDay(target); },
            [this, target, generation, wantRefresh](Found r) {
                if (!r.exists) {
                    refreshThenFetch(false, false);
                    return;
                }
                if (r.image) {
                    memory_.remember("bing:" + target, r.image);
                    // A day no longer selected keeps its result in memory only.
                    if (generation == generation_ && source.get() == WallpaperSource::daily &&
                        targetBingDate() == target)
                        currentImage.set(r.image);
                }
                if (wantRefresh) refreshThenFetch(false, false);
            });
        return;
    }
    // No day known yet: today's last image bridges the wait for the feed.
    background<WallpaperImage>(
        decodeQueue_, [this] { return files_.lastDailyOfToday(env_.scheduler->wallNow()); },
        [this, generation](WallpaperImage image) {
            // The feed is asked at the same time and may answer first. Once a day is known
            // targetBingDate() is no longer empty, and this older image must not replace that
            // day's.
            if (image && generation == generation_ && source.get() == WallpaperSource::daily &&
                targetBingDate().empty())
                currentImage.set(image);
        });
    refreshThenFetch(false, false);
}

// Finds the active day's image in memory, on disk or by download, in that order; force goes
// straight to the download. With an empty history there is no day to load, so done is called at
// once.
void HomeBackgroundManager::fetchAndApplyActiveBingWallpaper(bool force, std::function<void()> done) {
    const auto& h = bingHistory.get();
    if (h.empty()) {
        if (done) done();
        return;
    }
    auto entry = activeBingWallpaper();
    const std::string date = entry->date;
    const std::string key = "bing:" + date;
    // The front of the history counts as the newest day, and no selection means that day. Only
    // then is a download also kept as the last daily image.
    const bool newest = !selectedBingDate.get() || *selectedBingDate.get() == h.front().date;
    if (!force) {
        if (auto image = memory_.find(key)) {
            if (isActiveDay(date)) currentImage.set(image);
            if (done) done();
            return;
        }
        background<WallpaperImage>(
            decodeQueue_, [this, date] { return files_.cachedDay(date).image; },
            [this, key, entry = *entry, newest, done](WallpaperImage image) {
                if (image) {
                    memory_.remember(key, image);
                    // The selection may have changed during the read, so the day is compared
                    // again; done is called either way.
                    if (isActiveDay(entry.date)) currentImage.set(image);
                    if (done) done();
                    return;
                }
                downloadDaily(entry, feed_.imageCandidates(entry), newest, !bingThumbnails.get().contains(entry.date),
                              done);
            });
        return;
    }
    downloadDaily(*entry, feed_.imageCandidates(*entry), newest, !bingThumbnails.get().contains(date), done);
}

// True only while the daily source is on and this date is the active one. Late results check it
// before touching currentImage, which is why these paths need no generation number.
bool HomeBackgroundManager::isActiveDay(const std::string& date) const {
    auto a = activeBingWallpaper();
    return source.get() == WallpaperSource::daily && a && a->date == date;
}

// Tries each address; with none left (or no network) the day's cached image, or the last daily one, stands in.
void HomeBackgroundManager::downloadDaily(BingWallpaperItem entry, std::vector<std::string> candidates, bool newest,
                                          bool wantPreview, std::function<void()> done) {
    const std::string date = entry.date;
    // Shared by the success and the fallback paths, so isLoading is cleared and done is called
    // however the download ends.
    auto finish = [this, done] {
        isLoading.set(false);
        if (done) done();
    };
    if (!feed_.isAvailable()) {
        showCachedDaily(date, finish);
        return;
    }
    isLoading.set(true);
    feed_.download(
        std::move(candidates), {15.0, kMaxImageBytes},
        [this, date, newest, wantPreview, finish](std::string body, DailyWallpaperFeed::Verdict verdict) {
            decodeDownloadedDaily(date, newest, wantPreview, std::move(body), std::move(verdict), finish);
        },
        [this, date, finish] { showCachedDaily(date, finish); });
}

// A body that decodes is the day's image: it is cached (and, for the newest day, kept as the last daily
// image) before it is shown.
void HomeBackgroundManager::decodeDownloadedDaily(const std::string& date, bool newest, bool wantPreview,
                                                  std::string body, DailyWallpaperFeed::Verdict verdict,
                                                  std::function<void()> finish) {
    using Downloaded = WallpaperImageFiles::Downloaded;
    background<Downloaded>(
        decodeQueue_,
        [this, body = std::move(body), date, newest, wantPreview] {
            return files_.downloadedDay(body, date, newest, wantPreview);
        },
        [this, date, verdict = std::move(verdict), finish = std::move(finish)](Downloaded out) {
            // The verdict comes before anything is shown, so the feed learns whether this address
            // gave a usable image.
            verdict(out.image != nullptr);
            // finish is not called for a body that fails to decode: isLoading stays set until a
            // later body succeeds or the fallback in downloadDaily runs.
            if (!out.image) return;
            applyDownloadedDaily(date, out);
            finish();
        });
}

// The image is remembered whichever day is active, but shown only if its day still is. A preview
// already in the table is not replaced.
void HomeBackgroundManager::applyDownloadedDaily(const std::string& date,
                                                 const WallpaperImageFiles::Downloaded& downloaded) {
    memory_.remember("bing:" + date, downloaded.image);
    if (downloaded.preview && !bingThumbnails.get().contains(date))
        bingThumbnails.modify([&](auto& m) { m[date] = downloaded.preview; });
    if (isActiveDay(date)) currentImage.set(downloaded.image);
}

// Last resort of a daily download. finish runs even when no image was found, and the image shown
// before then stays.
void HomeBackgroundManager::showCachedDaily(const std::string& date, std::function<void()> finish) {
    background<WallpaperImage>(
        utilityQueue_, [this, date] { return files_.cachedDayOrLastDaily(date); },
        [this, date, finish = std::move(finish)](WallpaperImage image) {
            if (image && isActiveDay(date)) currentImage.set(image);
            finish();
        });
}

}  // namespace ostrel
