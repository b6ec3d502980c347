#pragma once
// The start-page tiles, always derived from the library's folders and bookmarks, plus the cache of
// the favourite icon images that ship among the resources.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/foundation/Published.h"
#include "core/library/LibraryRecords.h"
#include "core/library/LibraryStore.h"
#include "core/startpage/FavoriteItem.h"
#include "platform/ImageDecoder.h"

namespace ostrel {

class Scheduler;

// A favourite icon as read from the resources: its bytes and the bounded decoded image the views draw.
struct FavoriteIconImage {
    std::string pngData;
    std::shared_ptr<const DecodedImage> image;
    int width = 0;  // of the decoded image
    int height = 0;
};

struct SeededLibrary {
    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;
};

class FavoritesManager {
public:
    // Icons under paths::resourceDirectory(); preload results land on Scheduler::main(). Under the
    // unit-test harness nothing is preloaded.
    static FavoritesManager& shared();

    // Icons are looked up in resourceDirectory/favorites (then resourceDirectory itself). With
    // preloadIcons the default tiles' icons are read on a background thread and handed to the cache
    // on mainScheduler.
    // decoder null: the one installed as ImageDecoder::shared() when an icon is first read.
    FavoritesManager(std::filesystem::path resourceDirectory, Scheduler& mainScheduler, bool preloadIcons,
                     const ImageDecoder* decoder = nullptr);
    // Without a preload: icons are read when first asked for.
    explicit FavoritesManager(std::filesystem::path resourceDirectory, const ImageDecoder* decoder = nullptr);

    // Icons are at most this many pixels on their longer side once decoded.
    static constexpr int kIconPixels = 256;
    static constexpr uint64_t kMaxIconFileBytes = 512 * 1024;
    // An icon name names a resource: letters, digits, '_', '-' and '.', not starting with '.'.
    static bool isResourceName(std::string_view name);
    ~FavoritesManager();
    FavoritesManager(const FavoritesManager&) = delete;
    FavoritesManager& operator=(const FavoritesManager&) = delete;

    // The tiles in grid order (main thread). Starts as defaultFavorites().
    Published<std::vector<FavoriteItem>, FavoritesManager> items;

    static const std::vector<FavoriteItem>& defaultFavorites();

    // Replaces items with the tiles of this library in one assignment.
    void sync(const std::vector<BookmarkFolder>& folders, const std::vector<BookmarkEntry>& bookmarks);
    static std::vector<FavoriteItem> rebuildItems(const std::vector<BookmarkFolder>& folders,
                                                  const std::vector<BookmarkEntry>& bookmarks);
    void resetToDefaults();

    // The folders and bookmarks of a first library, built from defaultFavorites(); the same every call.
    static SeededLibrary seedDefaultLibrary();
    // The same as the library store's first-start seed.
    static LibraryStore::DefaultSeed defaultLibrarySeed();

    // The icon of that name, read once and cached; nullptr for an empty name or a missing or
    // undecodable file (a miss is not cached, so the file is looked up again next time).
    std::shared_ptr<const FavoriteIconImage> iconImage(std::string_view name);

    // Waits for the background icon read to finish; its results still arrive through the scheduler.
    void waitForIconPreload();

private:
    using Cache = std::map<std::string, std::shared_ptr<const FavoriteIconImage>, std::less<>>;

    std::optional<std::filesystem::path> resolveIconURL(std::string_view name) const;
    static std::optional<std::filesystem::path> resolveIconFile(const std::filesystem::path& resourceDirectory,
                                                                std::string_view name);
    static std::shared_ptr<const FavoriteIconImage> loadAndDecodeIcon(const std::filesystem::path& file,
                                                                      const ImageDecoder* decoder);
    const ImageDecoder* decoder() const { return decoder_ ? decoder_ : ImageDecoder::shared(); }
    void preloadIconsAsync();

    std::filesystem::path resourceDirectory_;
    Scheduler* scheduler_ = nullptr;  // set only when the icons are preloaded
    const ImageDecoder* decoder_ = nullptr;
    // Shared with the preload's main-thread hand-over, which holds it weakly.
    std::shared_ptr<Cache> imageCache_ = std::make_shared<Cache>();
    std::thread preloadThread_;
};

}  // namespace ostrel
