#pragma once
// One bookmark inside a folder tile of the start page.
#include <functional>
#include <string>

namespace ostrel {

struct FavoriteChild {
    std::string id;  // the bookmark's id
    std::string title;
    std::string url;
    std::string iconLetter;  // drawn on the child's coloured square
    std::string colorHex;    // "#RRGGBB"

    // An empty iconLetter becomes the first character of title as it is (not upper-cased).
    static FavoriteChild make(std::string id, std::string title, std::string url, std::string iconLetter,
                              std::string colorHex);

    bool operator==(const FavoriteChild&) const = default;
};

}  // namespace ostrel

template <>
struct std::hash<ostrel::FavoriteChild> {
    size_t operator()(const ostrel::FavoriteChild& c) const noexcept;
};
