/*
 * Converts the list of daily wallpapers to JSON text and back, joins known days with fetched ones,
 * and names or deletes the image files of each day. The date string ties these together: it is the
 * key that removes duplicates, the middle part of both image file names, and what pruning cuts
 * back out of them. Reading, joining and pruning are static and work only on their arguments.
 */
#include "core/startpage/WallpaperHistoryCache.h"

#include <map>

#include "core/foundation/FileIO.h"

namespace ostrel {

namespace fs = std::filesystem;

WallpaperHistoryCache::WallpaperHistoryCache(fs::path storageDirectory)
    : storageDirectory_(std::move(storageDirectory)), directory_(storageDirectory_ / "bing_cache") {}

fs::path WallpaperHistoryCache::thumbnailFile(const std::string& date) const {
    return directory_ / ("thumb_" + date + ".jpg");
}

fs::path WallpaperHistoryCache::fullImageFile(const std::string& date) const {
    return directory_ / ("full_" + date + ".jpg");
}

std::vector<BingWallpaperItem> WallpaperHistoryCache::read(const fs::path& file, std::size_t maxBytes,
                                                           const std::string& today) {
    std::vector<BingWallpaperItem> items;
    auto read = fileio::readFileAtMost(file, maxBytes);
    if (read.status != fileio::BoundedRead::Status::read) return items;
    // Parsing runs with exceptions off: malformed text gives a discarded value, which is not an
    // array, so it ends in an empty list like a file that could not be read.
    auto j = nlohmann::json::parse(read.bytes, nullptr, false);
    if (!j.is_array()) return items;
    // The first record of a date wins. A refused date never enters the set, because the date check
    // runs before the insert.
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
}

std::string WallpaperHistoryCache::serialize(const std::vector<BingWallpaperItem>& items) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& i : items) j.push_back(i.toJSON());
    return j.dump();
}

std::vector<BingWallpaperItem> WallpaperHistoryCache::merged(const std::vector<BingWallpaperItem>& known,
                                                             std::vector<BingWallpaperItem> fetched,
                                                             std::size_t maxDays) {
    std::map<std::string, BingWallpaperItem> byDate;
    // Known days go in first so that a fetched day with the same date overwrites them.
    for (const auto& i : known) byDate[i.date] = i;
    for (auto& i : fetched) byDate[i.date] = std::move(i);
    std::vector<BingWallpaperItem> out;
    for (auto& [_, i] : byDate) out.push_back(std::move(i));
    bingfeed::sortNewestFirst(out);
    // Cutting after the sort drops the oldest days: 10 days with maxDays 8 lose the last two.
    if (out.size() > maxDays) out.resize(maxDays);
    return out;
}

void WallpaperHistoryCache::prune(const fs::path& directory, const std::set<std::string>& keep) {
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        std::string date;
        // The prefix has 6 characters and ".jpg" has 4, hence the 10: an 18-character name such as
        // thumb_20240105.jpg leaves the 8 characters 20240105. The other prefix has 5, hence 9.
        if (name.starts_with("thumb_") && name.ends_with(".jpg")) date = name.substr(6, name.size() - 10);
        else if (name.starts_with("full_") && name.ends_with(".jpg")) date = name.substr(5, name.size() - 9);
        else continue;
        if (!keep.contains(date)) fs::remove(entry.path(), ec);
    }
}

}  // namespace ostrel
