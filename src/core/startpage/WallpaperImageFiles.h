#pragma once
// The active image's work off the main thread: finding and decoding the presets, the imported picture,
// the daily images and their previews, and writing what was imported or downloaded. Everything it reads
// is fixed when it is made, so any worker may call it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/startpage/WallpaperHistoryCache.h"
#include "core/startpage/WallpaperMemoryCache.h"
#include "platform/ImageDecoder.h"

namespace ostrel {

class WallpaperImageFiles {
public:
    static constexpr int kWallpaperPixels = 2880;
    static constexpr int kPresetThumbnailPixels = 240;
    static constexpr int kDailyThumbnailPixels = 280;
    // Bodies and files larger than these are refused before they are decoded.
    static constexpr std::size_t kMaxImageBytes = 24u << 20;
    static constexpr std::size_t kMaxThumbnailBytes = 2u << 20;

    // persist false: nothing is written.
    WallpaperImageFiles(std::filesystem::path storageDirectory, std::filesystem::path resourceDirectory,
                        WallpaperHistoryCache history, const ImageDecoder* decoder, bool persist);

    std::filesystem::path customImageFile() const { return storageDirectory_ / "home_background_custom.image"; }
    std::filesystem::path dailyImageFile() const { return storageDirectory_ / "home_background_bing_daily.jpg"; }
    std::optional<std::filesystem::path> resolvePresetFile(const std::string& filename) const;

    WallpaperImage decodeBytes(const std::string& bytes, int pixels) const;
    WallpaperImage decodeFile(const std::filesystem::path& file, int pixels, std::size_t maxBytes) const;

    struct Found {
        bool exists = false;
        WallpaperImage image;  // null when it exists but does not decode (or was not asked for)
    };
    Found preset(const std::string& filename) const;
    WallpaperImage presetPreview(const std::string& filename) const;
    Found customImage(bool decode) const;

    struct Imported {
        WallpaperImage image;  // null: refused, and error says why
        std::string error;
    };
    // Checks and decodes the picture, then copies it over the imported one.
    Imported importPicture(const std::filesystem::path& file) const;

    Found cachedDay(const std::string& date) const;
    // The day's cached image, else the last daily one.
    WallpaperImage cachedDayOrLastDaily(const std::string& date) const;
    // The last daily image, when it was written today (device time now).
    WallpaperImage lastDailyOfToday(double now) const;
    // A preview from the day's cached preview, else from its cached image.
    WallpaperImage cachedPreview(const std::string& date) const;

    struct Downloaded {
        WallpaperImage image;  // null: the body is no image, and nothing was written
        WallpaperImage preview;
    };
    // A downloaded day: cached, and for the newest day also kept as the last daily image.
    Downloaded downloadedDay(const std::string& body, const std::string& date, bool newest, bool wantPreview) const;
    WallpaperImage downloadedPreview(const std::string& body, const std::string& date) const;

private:
    std::filesystem::path storageDirectory_;
    std::filesystem::path resourceDirectory_;
    WallpaperHistoryCache history_;
    const ImageDecoder* decoder_;
    bool persist_;
};

}  // namespace ostrel
