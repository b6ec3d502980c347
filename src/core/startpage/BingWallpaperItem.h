#pragma once
// One day of the daily-wallpaper history and the two feeds that produce such days.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct BingWallpaperItem {
    std::string date;  // YYYYMMDD; identity of the entry
    std::optional<std::string> startDate;
    std::string title;
    std::string copyright;
    std::optional<std::string> copyrightLink;
    std::string imageUrl;      // absolute, or a path relative to the account service's base address
    std::string thumbnailUrl;  // the same two forms
    std::optional<std::string> bingImageUrl;
    std::optional<std::string> bingThumbnailUrl;

    bool operator==(const BingWallpaperItem&) const = default;

    std::string formattedShortDate() const;  // MM-DD
    std::string formattedFullDate() const;   // YYYY-MM-DD
    // Absolute http(s) addresses; nullopt when the text gives none.
    std::optional<std::string> resolvedImageURL(std::string_view accountServiceBase) const;
    std::optional<std::string> resolvedThumbnailURL(std::string_view accountServiceBase) const;
    std::optional<std::string> fallbackBingImageURL() const;
    std::optional<std::string> fallbackBingThumbnailURL() const;

    nlohmann::json toJSON() const;
    static std::optional<BingWallpaperItem> fromJSON(const nlohmann::json& j);
};

namespace bingfeed {

inline constexpr const char* kDefaultTitle = "必应每日壁纸";
inline constexpr const char* kWallpaperListPath = "/api/wallpapers/bing?limit=30";
inline constexpr const char* kArchiveBatch0Path = "/HPImageArchive.aspx?format=js&idx=0&n=8&mkt=zh-CN";
inline constexpr const char* kArchiveBatch1Path = "/HPImageArchive.aspx?format=js&idx=7&n=8&mkt=zh-CN";

// The Gregorian date in UTC+8 of a moment (seconds since 1970), as YYYYMMDD.
std::string beijingDate(double secondsSince1970);
// A feed date we accept: eight digits naming a real day, at most one day after today (UTC+8). The date
// also names cache files, so nothing else may pass.
bool isAcceptableDate(std::string_view date, std::string_view todayBeijing);
// Stable newest-first order by date.
void sortNewestFirst(std::vector<BingWallpaperItem>& items);

std::vector<BingWallpaperItem> parseServerWallpapersJSON(std::string_view body, std::string_view todayBeijing);
std::vector<BingWallpaperItem> parseBingArchiveJSON(std::string_view body, std::string_view archiveOrigin,
                                                    std::string_view todayBeijing);

}  // namespace bingfeed
}  // namespace ostrel
