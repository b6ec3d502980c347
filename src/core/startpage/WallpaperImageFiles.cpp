/*
 * Finds, decodes and stores wallpaper pictures from three sources: bundled presets, one imported
 * picture and the downloaded daily images. Files are read with a size limit in decodeFile, and
 * their bytes, like downloaded bodies, become images in decodeBytes. Imports and downloads are
 * decoded before they are written, so bytes that do not decode never replace a stored picture.
 * What the download methods write is what the cached lookups read later. The methods are const and
 * hand back their results without keeping them.
 */
#include "core/startpage/WallpaperImageFiles.h"

#include <sys/stat.h>

#include <ctime>

#include "core/foundation/FileIO.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Modified on the device's current calendar day.
bool isFileFresh(const fs::path& file, double now) {
    struct stat st {};
    // A missing file counts as not fresh, so callers need no separate check that it exists.
    if (::stat(file.c_str(), &st) != 0) return false;
    const std::time_t m = st.st_mtime;
    const std::time_t n = static_cast<std::time_t>(now);
    std::tm a{}, b{};
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads.
    localtime_r(&m, &a);
    localtime_r(&n, &b);
    // The day of the year repeats every year, so the year must match too. The test is on the
    // calendar day, not on age: a file from 23:59 is stale at 00:01.
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// The name is joined to the resource directory. A slash could lead out of that directory, and an
// absolute path would replace it altogether in the join.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

WallpaperImageFiles::WallpaperImageFiles(fs::path storageDirectory, fs::path resourceDirectory,
                                         WallpaperHistoryCache history, const ImageDecoder* decoder, bool persist)
    : storageDirectory_(std::move(storageDirectory)),
      resourceDirectory_(std::move(resourceDirectory)),
      history_(std::move(history)),
      decoder_(decoder),
      persist_(persist) {}

std::optional<fs::path> WallpaperImageFiles::resolvePresetFile(const std::string& filename) const {
    // With an empty resource directory the joined paths would be relative and be looked up in the
    // process's working directory.
    if (!isPlainFileName(filename) || resourceDirectory_.empty()) return std::nullopt;
    // The wallpapers subfolder is tried first, so it wins when both places hold the name.
    for (const fs::path& p : {resourceDirectory_ / "wallpapers" / filename, resourceDirectory_ / filename}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

WallpaperImage WallpaperImageFiles::decodeBytes(const std::string& bytes, int pixels) const {
    // Without a decoder every load gives null, which callers handle like a picture that does not
    // decode.
    if (!decoder_ || bytes.empty()) return nullptr;
    // Sized from the header first: bytes that give no size are not decoded at all.
    if (!decoder_->pixelSize(bytes)) return nullptr;
    return decoder_->decode(bytes, pixels);
}

WallpaperImage WallpaperImageFiles::decodeFile(const fs::path& file, int pixels, std::size_t maxBytes) const {
    auto read = fileio::readFileAtMost(file, maxBytes);
    if (read.status != fileio::BoundedRead::Status::read) return nullptr;
    return decodeBytes(read.bytes, pixels);
}

// --- presets and the imported picture ---

WallpaperImageFiles::Found WallpaperImageFiles::preset(const std::string& filename) const {
    Found r;
    if (auto file = resolvePresetFile(filename)) {
        // Set before decoding, so a caller can tell a missing preset from one that is there but
        // does not decode.
        r.exists = true;
        r.image = decodeFile(*file, kWallpaperPixels, kMaxImageBytes);
    }
    return r;
}

WallpaperImage WallpaperImageFiles::presetPreview(const std::string& filename) const {
    auto file = resolvePresetFile(filename);
    return file ? decodeFile(*file, kPresetThumbnailPixels, kMaxImageBytes) : nullptr;
}

// With decode false this only tests for the file and skips the cost of reading it.
WallpaperImageFiles::Found WallpaperImageFiles::customImage(bool decode) const {
    Found r;
    const fs::path file = customImageFile();
    std::error_code ec;
    r.exists = fs::is_regular_file(file, ec);
    if (r.exists && decode) r.image = decodeFile(file, kWallpaperPixels, kMaxImageBytes);
    return r;
}

WallpaperImageFiles::Imported WallpaperImageFiles::importPicture(const fs::path& file) const {
    Imported r;
    // The file is read once, and the same bytes are decoded and then stored, so the copy is
    // exactly what was checked even if the source changes meanwhile.
    auto read = fileio::readFileAtMost(file, kMaxImageBytes);
    // Tested ahead of the general failure below, which would also catch this status and give the
    // less exact message.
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
    if (persist_ && !fileio::writeFileAtomically(customImageFile(), read.bytes)) {
        // A null image is how the caller recognises a refusal, so the decoded picture is dropped
        // when it could not be stored.
        r.image = nullptr;
        r.error = "the image cannot be copied into place";
    }
    return r;
}

// --- the daily images ---

WallpaperImageFiles::Found WallpaperImageFiles::cachedDay(const std::string& date) const {
    Found r;
    const fs::path file = history_.fullImageFile(date);
    std::error_code ec;
    r.exists = fs::is_regular_file(file, ec);
    if (r.exists) r.image = decodeFile(file, kWallpaperPixels, kMaxImageBytes);
    return r;
}

WallpaperImage WallpaperImageFiles::cachedDayOrLastDaily(const std::string& date) const {
    auto image = decodeFile(history_.fullImageFile(date), kWallpaperPixels, kMaxImageBytes);
    // Also reached when the day's file exists but does not decode. The picture returned may then
    // belong to another day.
    if (!image) image = decodeFile(dailyImageFile(), kWallpaperPixels, kMaxImageBytes);
    return image;
}

WallpaperImage WallpaperImageFiles::lastDailyOfToday(double now) const {
    const fs::path file = dailyImageFile();
    // Checked before reading, so a stale file costs one stat call and no decoding.
    if (!isFileFresh(file, now)) return nullptr;
    return decodeFile(file, kWallpaperPixels, kMaxImageBytes);
}

WallpaperImage WallpaperImageFiles::cachedPreview(const std::string& date) const {
    auto image = decodeFile(history_.thumbnailFile(date), kDailyThumbnailPixels, kMaxThumbnailBytes);
    // The full image is decoded at preview size but needs its own, larger limit: 24 MiB against 2
    // MiB for a preview file.
    if (!image) image = decodeFile(history_.fullImageFile(date), kDailyThumbnailPixels, kMaxImageBytes);
    return image;
}

WallpaperImageFiles::Downloaded WallpaperImageFiles::downloadedDay(const std::string& body, const std::string& date,
                                                                   bool newest, bool wantPreview) const {
    Downloaded out;
    out.image = decodeBytes(body, kWallpaperPixels);
    if (!out.image) return out;
    if (persist_) {
        // The result of the write does not matter here: the decoded image is returned even when
        // caching fails.
        fileio::writeFileAtomically(history_.fullImageFile(date), body);
        // Fetching an older day must not replace the last daily image, which serves as the
        // fallback for other days.
        if (newest) fileio::writeFileAtomically(dailyImageFile(), body);
    }
    if (wantPreview) out.preview = decodeBytes(body, kDailyThumbnailPixels);
    return out;
}

WallpaperImage WallpaperImageFiles::downloadedPreview(const std::string& body, const std::string& date) const {
    auto image = decodeBytes(body, kDailyThumbnailPixels);
    // The body is stored as received, not scaled down; cachedPreview scales it again when it reads
    // the file.
    if (image && persist_) fileio::writeFileAtomically(history_.thumbnailFile(date), body);
    return image;
}

}  // namespace ostrel
