#pragma once
// The daily history on disk: the list of days (bing_history_cache.json) and each day's cached preview
// and full image under bing_cache/. Reads, writes and pruning are plain file work: the manager runs
// them on its worker.
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/startpage/BingWallpaperItem.h"

namespace ostrel {

class WallpaperHistoryCache {
public:
    explicit WallpaperHistoryCache(std::filesystem::path storageDirectory);

    std::filesystem::path historyFile() const { return storageDirectory_ / "bing_history_cache.json"; }
    std::filesystem::path directory() const { return directory_; }
    std::filesystem::path thumbnailFile(const std::string& date) const;
    std::filesystem::path fullImageFile(const std::string& date) const;

    // The stored days, newest first: each acceptable day once, and nothing at all when a record is
    // damaged or the file passes maxBytes.
    static std::vector<BingWallpaperItem> read(const std::filesystem::path& file, std::size_t maxBytes,
                                               const std::string& today);
    static std::string serialize(const std::vector<BingWallpaperItem>& items);
    // Known and fetched days, one per date (the fetched one wins), newest first, at most maxDays.
    static std::vector<BingWallpaperItem> merged(const std::vector<BingWallpaperItem>& known,
                                                 std::vector<BingWallpaperItem> fetched, std::size_t maxDays);
    // Deletes the cached images of days not in keep; other files stay.
    static void prune(const std::filesystem::path& directory, const std::set<std::string>& keep);

private:
    std::filesystem::path storageDirectory_;
    std::filesystem::path directory_;
};

}  // namespace ostrel
