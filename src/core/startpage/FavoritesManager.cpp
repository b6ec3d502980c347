/*
 * Turns the library's pinned folders and unfiled pinned bookmarks into the sorted tile list held
 * in items, and builds a first library from the default tiles. Icons take one path, from name
 * check through file lookup and bounded read to decoding, whether iconImage asks for them or the
 * background preload runs ahead. The icon cache has no lock: the preload thread fills a map of its
 * own, and a task posted to the scheduler merges it. iconImage therefore belongs on the thread
 * that runs the scheduler's tasks.
 */
#include "core/startpage/FavoritesManager.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryText.h"
#include "core/startpage/DefaultFavorites.h"
#include "platform/Scheduler.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Time of the first default row; later rows count down from it, so the seed needs no clock.
constexpr double kSeedBaseTime = 1730000000.0;  // since 1970
constexpr double kSeedRowStep = 60.0;

}  // namespace

FavoritesManager& FavoritesManager::shared() {
    // Lives as long as the process. Under the unit-test harness it starts no preload thread and keeps no
    // scheduler: both would outlive the test whose scheduler was current at first use, and the thread
    // would post into that scheduler after it is gone.
    static FavoritesManager* instance = RuntimeEnvironment::isRunningUnitTests()
                                            ? new FavoritesManager(paths::resourceDirectory())
                                            : new FavoritesManager(paths::resourceDirectory(), Scheduler::main(), true);
    return *instance;
}

FavoritesManager::FavoritesManager(fs::path resourceDirectory, const ImageDecoder* decoder)
    : items(defaultFavorites()), resourceDirectory_(std::move(resourceDirectory)), decoder_(decoder) {}

FavoritesManager::FavoritesManager(fs::path resourceDirectory, Scheduler& mainScheduler, bool preloadIcons,
                                   const ImageDecoder* decoder)
    : FavoritesManager(std::move(resourceDirectory), decoder) {
    if (preloadIcons) {
        // Set before the preload starts, because preloadIconsAsync copies this pointer into its
        // thread.
        scheduler_ = &mainScheduler;
        preloadIconsAsync();
    }
}

// Destroying a joinable std::thread ends the program, so the preload is joined first; a slow icon
// read delays the destruction.
FavoritesManager::~FavoritesManager() { waitForIconPreload(); }

const std::vector<FavoriteItem>& FavoritesManager::defaultFavorites() { return DefaultFavorites::items(); }

void FavoritesManager::sync(const std::vector<BookmarkFolder>& folders, const std::vector<BookmarkEntry>& bookmarks) {
    items.set(rebuildItems(folders, bookmarks));
}

void FavoritesManager::resetToDefaults() { items.set(defaultFavorites()); }

// Goes through the bookmarks once per pinned folder and once more for those outside folders. A
// bookmark in an unpinned folder gets no tile even when it is pinned itself, while a pinned folder
// without bookmarks still gets one.
std::vector<FavoriteItem> FavoritesManager::rebuildItems(const std::vector<BookmarkFolder>& folders,
                                                         const std::vector<BookmarkEntry>& bookmarks) {
    std::vector<FavoriteItem> tiles;
    for (const auto& folder : folders) {
        if (!folder.isPinnedToStartPage) continue;
        // Every bookmark of a pinned folder is listed, whatever its own pin flag.
        std::vector<const BookmarkEntry*> members;
        for (const auto& b : bookmarks)
            if (b.folderID && *b.folderID == folder.id) members.push_back(&b);
        // On equal sortOrder the newer bookmark comes first: orders 1, 0, 0 with creation times 5,
        // 10, 20 end up as 0/20, 0/10, 1/5. Full ties keep the input order.
        std::stable_sort(members.begin(), members.end(), [](const BookmarkEntry* a, const BookmarkEntry* b) {
            if (a->sortOrder != b->sortOrder) return a->sortOrder < b->sortOrder;
            return a->createdAt > b->createdAt;
        });
        std::vector<FavoriteChild> children;
        children.reserve(members.size());
        for (const auto* b : members)
            children.push_back(
                FavoriteChild::make(b->id, b->displayTitle(), b->url, b->resolvedIconLetter(), b->colorHex));
        tiles.push_back(FavoriteItem::make(folder.id, folder.name, folder.name, "", true, folder.iconName,
                                           std::move(children), folder.sortOrder));
    }
    for (const auto& b : bookmarks) {
        if (b.folderID || !b.isPinnedToStartPage) continue;
        tiles.push_back(FavoriteItem::make(b.id, librarytext::trim(b.startPageTileTitle()), b.displayTitle(), b.url,
                                           false, b.iconName, {}, b.sortOrder));
    }
    // Folders were all added before bookmarks; this sort mixes them by sortOrder. The id settles
    // ties, so a tile's place does not depend on the input order.
    std::stable_sort(tiles.begin(), tiles.end(), [](const FavoriteItem& a, const FavoriteItem& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return a.id < b.id;
    });
    return tiles;
}

LibraryStore::DefaultSeed FavoritesManager::defaultLibrarySeed() {
    return [] {
        auto seed = seedDefaultLibrary();
        return LibraryStore::FoldersAndBookmarks{std::move(seed.folders), std::move(seed.bookmarks)};
    };
}

SeededLibrary FavoritesManager::seedDefaultLibrary() {
    SeededLibrary library;
    const auto& rows = defaultFavorites();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Row 0 gets 1730000000 and row 2 gets 1729999880, so each row counts as older than the
        // one before it.
        const double t = kSeedBaseTime - kSeedRowStep * static_cast<double>(i);
        const auto order = static_cast<int64_t>(i);
        if (row.isFolder) {
            library.folders.push_back(BookmarkFolder::make(row.id, row.title, row.iconName, t, t, order, true));
            for (size_t j = 0; j < row.children.size(); ++j) {
                const auto& child = row.children[j];
                // Children step back by 1, so nine of them fit within the 60 between rows: a
                // folder at 1730000000 has children from 1729999999 down to 1729999991.
                const double ct = t - static_cast<double>(j + 1);
                library.bookmarks.push_back(BookmarkEntry::make(child.id, child.title, std::nullopt, child.url, row.id,
                                                                ct, ct, false, "", child.iconLetter, child.colorHex,
                                                                static_cast<int64_t>(j)));
            }
        } else {
            std::optional<std::string> shortTitle;
            // A short title is stored only when it differs from the full one, as with a tile title
            // that holds a line break.
            if (row.title != row.fullTitle) shortTitle = row.title;
            library.bookmarks.push_back(
                BookmarkEntry::make(row.id, row.fullTitle, std::move(shortTitle), row.url, std::nullopt, t, t, true,
                                    row.iconName, librarytext::uppercased(librarytext::firstCharacter(row.fullTitle)),
                                    LibraryPolicy::colorHex(row.fullTitle), order));
        }
    }
    return library;
}

std::optional<fs::path> FavoritesManager::resolveIconURL(std::string_view name) const {
    return resolveIconFile(resourceDirectory_, name);
}

std::optional<fs::path> FavoritesManager::resolveIconFile(const fs::path& resourceDirectory, std::string_view name) {
    if (resourceDirectory.empty() || !isResourceName(name)) return std::nullopt;
    const std::string file = std::string(name) + ".png";
    // For the name "mail" this tries favorites/mail.png before mail.png. With the error_code
    // overload a failed file query counts as not found instead of throwing.
    for (const fs::path& candidate : {resourceDirectory / "favorites" / file, resourceDirectory / file}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

bool FavoritesManager::isResourceName(std::string_view name) {
    // Names arrive with synced bookmarks: never a path, never a hidden file.
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    // Slash and backslash are not in the set and a leading dot was refused above, so the name
    // stays a single file name inside the directory it is joined to. The ranges are compared by
    // hand, independent of the locale, and bytes of non-ASCII letters fail.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// Uses no member of an instance, so the preload thread and iconImage can share it. Each failure
// gives nullptr, without telling which step failed.
std::shared_ptr<const FavoriteIconImage> FavoritesManager::loadAndDecodeIcon(const fs::path& file,
                                                                             const ImageDecoder* decoder) {
    if (!decoder) return nullptr;
    auto read = fileio::readFileAtMost(file, kMaxIconFileBytes);
    if (read.status != fileio::BoundedRead::Status::read) return nullptr;
    // Sized from the header first, then decoded for real: a file that only looks like an image gives nothing.
    if (!decoder->pixelSize(read.bytes)) return nullptr;
    auto decoded = decoder->decode(read.bytes, kIconPixels);
    if (!decoded || decoded->width() <= 0 || decoded->height() <= 0) return nullptr;
    auto image = std::make_shared<FavoriteIconImage>();
    // The bytes may be moved out only now that the decoder has read them; decoded is moved last,
    // after its width and height are taken.
    image->pngData = std::move(read.bytes);
    image->width = decoded->width();
    image->height = decoded->height();
    image->image = std::move(decoded);
    return image;
}

std::shared_ptr<const FavoriteIconImage> FavoritesManager::iconImage(std::string_view name) {
    if (name.empty()) return nullptr;
    // The map's transparent comparator lets the view be looked up without building a string.
    if (auto it = imageCache_->find(name); it != imageCache_->end()) return it->second;
    auto file = resolveIconURL(name);
    if (!file) return nullptr;
    auto image = loadAndDecodeIcon(*file, decoder());
    if (image) imageCache_->emplace(std::string(name), image);
    return image;
}

void FavoritesManager::preloadIconsAsync() {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& row : defaultFavorites())
        if (!row.iconName.empty() && seen.insert(row.iconName).second) names.push_back(row.iconName);
    if (names.empty()) return;
    std::weak_ptr<Cache> weakCache = imageCache_;
    Scheduler* scheduler = scheduler_;
    const ImageDecoder* dec = decoder();
    // The thread works on copies and does not touch this. The scheduler and decoder are raw
    // pointers and must outlive it; the cache is held weakly, so a posted task that runs after the
    // manager is gone does nothing.
    preloadThread_ = std::thread([names = std::move(names), dir = resourceDirectory_, weakCache, scheduler, dec] {
        auto decoded = std::make_shared<Cache>();
        for (const auto& name : names) {
            auto file = resolveIconFile(dir, name);
            if (!file) continue;
            if (auto image = loadAndDecodeIcon(*file, dec)) decoded->emplace(name, std::move(image));
        }
        if (decoded->empty()) return;
        scheduler->post([weakCache, decoded] {
            auto cache = weakCache.lock();
            if (!cache) return;
            // An icon cached meanwhile by iconImage() stays.
            for (auto& [name, image] : *decoded) cache->emplace(name, image);
        });
    });
}

// Nothing is joinable when no preload was started or it was joined before, so further calls return
// at once.
void FavoritesManager::waitForIconPreload() {
    if (preloadThread_.joinable()) preloadThread_.join();
}

}  // namespace ostrel
