/*
 * Builds a folder's child bookmark with its fallback icon letter, and hashes it over the same five
 * fields that equality compares.
 */
#include "core/startpage/FavoriteChild.h"

#include <functional>

#include "core/library/LibraryText.h"

namespace ostrel {

FavoriteChild FavoriteChild::make(std::string id, std::string title, std::string url, std::string iconLetter,
                                  std::string colorHex) {
    // Has to run before title is moved from below; a title of "Mail" gives the letter "M".
    if (iconLetter.empty()) iconLetter = librarytext::firstCharacter(title);
    return FavoriteChild{std::move(id), std::move(title), std::move(url), std::move(iconLetter), std::move(colorHex)};
}

}  // namespace ostrel

size_t std::hash<ostrel::FavoriteChild>::operator()(const ostrel::FavoriteChild& c) const noexcept {
    size_t seed = 0;
    std::hash<std::string> h;
    for (const auto* s : {&c.id, &c.title, &c.url, &c.iconLetter, &c.colorHex})
        seed ^= h(*s) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
