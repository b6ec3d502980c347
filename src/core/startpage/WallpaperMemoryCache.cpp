/*
 * Pairs a map of images with a list of their keys in order of use; both must change together so
 * that they hold the same keys.
 */
#include "core/startpage/WallpaperMemoryCache.h"

#include <algorithm>

namespace ostrel {

void WallpaperMemoryCache::remember(const std::string& key, WallpaperImage image) {
    if (!image) return;
    images_[key] = std::move(image);
    // Removing the key first keeps it in the list once. With a limit of 2, remembering a, b, a, c
    // drops b.
    std::erase(order_, key);
    order_.push_back(key);
    while (order_.size() > limit_) {
        images_.erase(order_.front());
        order_.erase(order_.begin());
    }
}

WallpaperImage WallpaperMemoryCache::find(const std::string& key) {
    auto it = images_.find(key);
    if (it == images_.end()) return nullptr;
    std::erase(order_, key);
    order_.push_back(key);
    return it->second;
}

void WallpaperMemoryCache::forget(const std::string& key) {
    images_.erase(key);
    std::erase(order_, key);
}

}  // namespace ostrel
