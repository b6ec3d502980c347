#pragma once
// One start-page tile: a pinned bookmark outside any folder, or a pinned folder with its bookmarks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/startpage/FavoriteChild.h"

namespace ostrel {

struct FavoriteItem {
    std::string id;         // the folder's or the bookmark's id
    std::string title;      // under the tile; a bookmark's tile title may hold a line break
    std::string fullTitle;  // the tooltip; a folder's equals title
    std::string url;        // empty for a folder
    bool isFolder = false;
    std::string iconName;                 // favourite image among the resources; empty: none
    std::vector<FavoriteChild> children;  // a folder's bookmarks in display order
    int64_t sortOrder = 0;

    // fullTitle absent: title.
    static FavoriteItem make(std::string id, std::string title, std::optional<std::string> fullTitle, std::string url,
                             bool isFolder, std::string iconName, std::vector<FavoriteChild> children,
                             int64_t sortOrder);

    bool operator==(const FavoriteItem&) const = default;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::FavoriteItem> {
    size_t operator()(const ostrel::FavoriteItem& item) const noexcept;
};
