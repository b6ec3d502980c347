#pragma once
// The few full-size wallpapers kept decoded, so going back to one shows it at once: the least recently
// used goes first.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ImageDecoder.h"

namespace ostrel {

using WallpaperImage = std::shared_ptr<const DecodedImage>;

class WallpaperMemoryCache {
public:
    explicit WallpaperMemoryCache(std::size_t limit) : limit_(limit) {}

    void remember(const std::string& key, WallpaperImage image);
    // The image, now the most recently used; null when it is not kept.
    WallpaperImage find(const std::string& key);
    bool contains(const std::string& key) const { return images_.contains(key); }
    void forget(const std::string& key);

private:
    std::size_t limit_;
    std::map<std::string, WallpaperImage> images_;
    std::vector<std::string> order_;  // least recently used first
};

}  // namespace ostrel
