/*
 * Builds start-page tiles and hashes them over the eight fields that equality compares, children
 * included, so equal tiles hash alike.
 */
#include "core/startpage/FavoriteItem.h"

#include <functional>

namespace ostrel {

namespace {
// Shifted copies of the running seed enter each step, so the same values in another order normally
// give another hash.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace

FavoriteItem FavoriteItem::make(std::string id, std::string title, std::optional<std::string> fullTitle,
                                std::string url, bool isFolder, std::string iconName,
                                std::vector<FavoriteChild> children, int64_t sortOrder) {
    FavoriteItem item;
    item.id = std::move(id);
    // Must come before title is moved: an absent fullTitle copies it, and a moved-from title would
    // leave the tooltip unspecified.
    item.fullTitle = fullTitle ? std::move(*fullTitle) : title;
    item.title = std::move(title);
    item.url = std::move(url);
    item.isFolder = isFolder;
    item.iconName = std::move(iconName);
    item.children = std::move(children);
    item.sortOrder = sortOrder;
    return item;
}

}  // namespace ostrel

size_t std::hash<ostrel::FavoriteItem>::operator()(const ostrel::FavoriteItem& item) const noexcept {
    size_t seed = 0;
    std::hash<std::string> h;
    for (const auto* s : {&item.id, &item.title, &item.fullTitle, &item.url, &item.iconName})
        ostrel::combine(seed, h(*s));
    ostrel::combine(seed, std::hash<bool>{}(item.isFolder));
    for (const auto& child : item.children) ostrel::combine(seed, std::hash<ostrel::FavoriteChild>{}(child));
    ostrel::combine(seed, std::hash<int64_t>{}(item.sortOrder));
    return seed;
}
