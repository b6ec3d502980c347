#pragma once
// The built-in start-page favourites: shown until the session hands over its library, and turned
// into the folders and bookmarks of a first library.
#include <vector>

#include "core/startpage/FavoriteItem.h"

namespace ostrel {

struct DefaultFavorites {
    // 24 tiles (6 folders of 9 children each, 18 bookmarks), sortOrder 0..23 in list order.
    static const std::vector<FavoriteItem>& items();
};

}  // namespace ostrel
