#pragma once
// The library's value records: visits, bookmark folders, bookmarks (also start-page tiles) and the
// deletion records kept so that a sync does not bring deleted items back. All times are seconds
// since 1970.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

struct HistoryEntry {
    std::string id;
    std::string title;
    std::string url;       // as last visited, not normalised
    double visitedAt = 0;  // since 1970
    int64_t visitCount = 0;

    // title unless empty or equal to url; else the host of url (when it has one); else url.
    std::string displayTitle() const;

    bool operator==(const HistoryEntry&) const = default;
};

struct BookmarkFolder {
    std::string id;
    std::string name;
    std::string iconName = "folder.fill";
    double createdAt = 0;  // since 1970
    double updatedAt = 0;  // since 1970; the sync merge compares it
    int64_t sortOrder = 0;
    bool isPinnedToStartPage = true;

    // updatedAt absent: createdAt.
    static BookmarkFolder make(std::string id, std::string name, std::string iconName, double createdAt,
                               std::optional<double> updatedAt, int64_t sortOrder, bool isPinnedToStartPage);

    bool operator==(const BookmarkFolder&) const = default;
};

struct BookmarkEntry {
    std::string id;
    std::string title;
    std::optional<std::string> shortTitle;
    std::string url;                      // as produced by LibraryPolicy::normalizeBookmarkURLInput
    std::optional<std::string> folderID;  // absent: ungrouped
    double createdAt = 0;                 // since 1970
    double updatedAt = 0;                 // since 1970; the sync merge compares it
    bool isPinnedToStartPage = false;
    std::string iconName;  // favourite image among the resources; empty: the tile shows a letter
    std::string iconLetter;
    std::string colorHex;  // "#RRGGBB"
    int64_t sortOrder = 0;

    // Fills updatedAt (from createdAt), an empty iconLetter (upper-cased first character of title,
    // or of url when title is empty) and an empty colorHex (palette colour of the same text).
    static BookmarkEntry make(std::string id, std::string title, std::optional<std::string> shortTitle, std::string url,
                              std::optional<std::string> folderID, double createdAt, std::optional<double> updatedAt,
                              bool isPinnedToStartPage, std::string iconName, std::string iconLetter,
                              std::string colorHex, int64_t sortOrder);

    std::string displayTitle() const;
    // iconLetter trimmed when non-empty; else the upper-cased first character of displayTitle().
    std::string resolvedIconLetter() const;
    // shortTitle as stored when it is not blank; else displayTitle().
    std::string startPageTileTitle() const;
    // The host of url when non-empty; else url.
    std::string hostDisplay() const;

    bool operator==(const BookmarkEntry&) const = default;
};

struct BookmarkTombstone {
    std::string id;                  // id of the deleted bookmark or folder
    std::optional<std::string> url;  // comparison key of a deleted bookmark's address; absent for a folder
    bool isFolder = false;
    double deletedAt = 0;  // since 1970

    bool operator==(const BookmarkTombstone&) const = default;
};

enum class BookmarkSortOrder { manual, newestFirst, oldestFirst, titleAscending, domainAscending };

inline constexpr std::array<BookmarkSortOrder, 5> kAllBookmarkSortOrders = {BookmarkSortOrder::manual,
                                                                            BookmarkSortOrder::newestFirst,
                                                                            BookmarkSortOrder::oldestFirst,
                                                                            BookmarkSortOrder::titleAscending,
                                                                            BookmarkSortOrder::domainAscending};

// The raw value, which is also the menu title.
std::string_view rawValue(BookmarkSortOrder order);
std::optional<BookmarkSortOrder> bookmarkSortOrderFromRawValue(std::string_view raw);

// JSON: keys are the field names; absent optionals are left out. Decoding throws a
// nlohmann::json::exception for a missing required key or a value of the wrong type; defaults of
// missing optional keys use the wall clock (the *FromJSON functions take the time explicitly).
void to_json(nlohmann::json& j, const HistoryEntry& e);
void from_json(const nlohmann::json& j, HistoryEntry& e);
void to_json(nlohmann::json& j, const BookmarkFolder& f);
void from_json(const nlohmann::json& j, BookmarkFolder& f);
void to_json(nlohmann::json& j, const BookmarkEntry& b);
void from_json(const nlohmann::json& j, BookmarkEntry& b);
void to_json(nlohmann::json& j, const BookmarkTombstone& t);
void from_json(const nlohmann::json& j, BookmarkTombstone& t);
void to_json(nlohmann::json& j, BookmarkSortOrder order);
void from_json(const nlohmann::json& j, BookmarkSortOrder& order);

// Decoding with an explicit "now" for the defaulted times (since 1970).
BookmarkFolder bookmarkFolderFromJSON(const nlohmann::json& j, double now);
BookmarkEntry bookmarkEntryFromJSON(const nlohmann::json& j, double now);

// A decoded JSON array of records. An element that does not decode is skipped (and counted) rather
// than failing the whole list; topLevelValid is false when the value is not an array at all.
template <typename T>
struct DecodedList {
    std::vector<T> items;
    bool topLevelValid = false;
    size_t skippedCount = 0;
};

template <typename T, typename Decode>
DecodedList<T> decodeListWith(const nlohmann::json& j, Decode&& decode) {
    DecodedList<T> out;
    if (!j.is_array()) return out;
    out.topLevelValid = true;
    out.items.reserve(j.size());
    for (const auto& element : j) {
        try {
            out.items.push_back(decode(element));
        } catch (const std::exception&) {
            ++out.skippedCount;
        }
    }
    return out;
}

template <typename T>
DecodedList<T> decodeList(const nlohmann::json& j) {
    return decodeListWith<T>(j, [](const nlohmann::json& e) { return e.get<T>(); });
}

// The same with an explicit time (since 1970) for defaulted times.
DecodedList<BookmarkFolder> decodeBookmarkFolderList(const nlohmann::json& j, double now);
DecodedList<BookmarkEntry> decodeBookmarkEntryList(const nlohmann::json& j, double now);

}  // namespace ostrel

template <>
struct std::hash<ostrel::BookmarkFolder> {
    size_t operator()(const ostrel::BookmarkFolder& f) const noexcept;
};
template <>
struct std::hash<ostrel::BookmarkEntry> {
    size_t operator()(const ostrel::BookmarkEntry& b) const noexcept;
};
template <>
struct std::hash<ostrel::BookmarkTombstone> {
    size_t operator()(const ostrel::BookmarkTombstone& t) const noexcept;
};
