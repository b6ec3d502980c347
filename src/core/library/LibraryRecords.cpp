/*
 * Turns library records into JSON and back, derives the text shown for them and hashes them.
 * Decoding looks each key up through present or required, then hands the value to a strict reader
 * for its type, so a bad value throws before the caller's object is touched. Folders and bookmarks
 * end in their make functions, which fill derived fields, while visits and tombstones are assigned
 * from a finished local. The list decoders fix one time for the whole array and leave the failure
 * of single elements to decodeListWith.
 */
#include "core/library/LibraryRecords.h"

#include <cmath>
#include <functional>
#include <limits>

#include "core/foundation/Time.h"
#include "core/foundation/Url.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryText.h"

namespace ostrel {

using nlohmann::json;

namespace {

// found tells "no usable host" apart from a host that is an empty string. With requireNonEmpty
// false, a URL that has an authority but an empty host still sets found and returns "".
std::string hostOrEmptyOf(const std::string& url, bool requireNonEmpty, bool& found) {
    found = false;
    auto parsed = Url::parse(url);
    if (!parsed || !parsed->hasAuthority()) return {};
    if (requireNonEmpty && parsed->host().empty()) return {};
    found = true;
    return parsed->host();
}

std::string displayTitleOf(const std::string& title, const std::string& url) {
    if (!title.empty() && !librarytext::canonicallyEqual(title, url)) return title;
    bool found = false;
    std::string host = hostOrEmptyOf(url, false, found);
    return found ? host : url;
}

// Strict readers: a value of another JSON type than the field fails the record (nlohmann's own
// conversions would quietly turn a flag into a number or truncate a fraction).
[[noreturn]] void failType(const json& v, const char* key, const char* expected) {
    // Throws the JSON library's own exception type, so callers handle these failures like any
    // other decoding error, and decodeListWith counts the element as skipped.
    throw json::type_error::create(302, std::string("library record key '") + key + "' must be " + expected, &v);
}

// An explicit null counts as absent. The pointer refers into j, so it is valid only while j lives
// and is not changed.
const json* present(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

// {"id": null} fails here just like a missing id, because present treats the two alike. An empty
// string is a value and passes.
const json& required(const json& j, const char* key) {
    const json* v = present(j, key);
    if (!v) throw json::out_of_range::create(403, std::string("library record key '") + key + "' not found", &j);
    return *v;
}

// Has to come before the key lookups: find on a value that is not an object simply finds nothing,
// so an array would otherwise be reported as lacking "id" instead of having the wrong type.
void requireObject(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "library record must be an object", &j);
}

std::string readString(const json& v, const char* key) {
    if (!v.is_string()) failType(v, key, "a string");
    return v.get<std::string>();
}

// Whole numbers are accepted as well as fractions. The range is not checked, so zero and negative
// times pass.
double readTime(const json& v, const char* key) {
    if (!v.is_number()) failType(v, key, "a number");
    return v.get<double>();
}

// The JSON library stores a number as signed, unsigned or floating point, and each form needs its
// own check before it fits int64_t.
int64_t readInteger(const json& v, const char* key) {
    // is_number_integer is also true for unsigned values, so they are excluded here and get the
    // upper-bound check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        // Without this test a value such as 9223372036854775808 would turn negative in the cast.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) failType(v, key, "a 64-bit integer");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_float()) {
        // The upper bound is strict because 2^63 is exact as a double yet one more than int64_t
        // can hold, while -2^63 does fit. Casting a double outside the range is undefined
        // behaviour, so the test must precede the cast. 1e3 becomes 1000.
        double d = v.get<double>();
        // A whole number written with a fraction part (3.0) is still that integer; 3.5 is not.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    // Fractions, out-of-range floats and values that are not numbers end up here. failType does
    // not return, so no result is needed.
    failType(v, key, "an integer");
}

bool readBool(const json& v, const char* key) {
    if (!v.is_boolean()) failType(v, key, "true or false");
    return v.get<bool>();
}

// Only a missing or null key gives nullopt; a value of another type throws.
std::optional<std::string> optionalString(const json& j, const char* key) {
    const json* v = present(j, key);
    if (!v) return std::nullopt;
    return readString(*v, key);
}

// The fallback covers a missing or null key, not a bad one: with fallback 0, "sortOrder": null
// gives 0, but "sortOrder": "2" throws. T is named at the calls so that a literal such as
// "folder.fill" becomes a std::string.
template <typename T, typename Read>
T valueOr(const json& j, const char* key, T fallback, Read read) {
    const json* v = present(j, key);
    return v ? read(*v, key) : fallback;
}

// The result depends on the order of the calls, because the old seed is shifted into each step.
// The added constant makes even a first value of 0 move the seed away from 0.
void hashCombine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// std::hash also covers the optional fields, and it gives 0.0 and -0.0 the same hash, which
// matches the == of the records.
template <typename T>
void hashField(size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

}  // namespace

// MARK: HistoryEntry

std::string HistoryEntry::displayTitle() const { return displayTitleOf(title, url); }

void to_json(json& j, const HistoryEntry& e) {
    j = json{
        {"id", e.id}, {"title", e.title}, {"url", e.url}, {"visitedAt", e.visitedAt}, {"visitCount", e.visitCount}};
}

// Every key is required. Reading into a local means that a throw halfway through leaves e as it
// was.
void from_json(const json& j, HistoryEntry& e) {
    requireObject(j);
    HistoryEntry out;
    out.id = readString(required(j, "id"), "id");
    out.title = readString(required(j, "title"), "title");
    out.url = readString(required(j, "url"), "url");
    out.visitedAt = readTime(required(j, "visitedAt"), "visitedAt");
    out.visitCount = readInteger(required(j, "visitCount"), "visitCount");
    e = std::move(out);
}

// MARK: BookmarkFolder

BookmarkFolder BookmarkFolder::make(std::string id, std::string name, std::string iconName, double createdAt,
                                    std::optional<double> updatedAt, int64_t sortOrder, bool isPinnedToStartPage) {
    BookmarkFolder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.iconName = std::move(iconName);
    f.createdAt = createdAt;
    f.updatedAt = updatedAt.value_or(createdAt);
    f.sortOrder = sortOrder;
    f.isPinnedToStartPage = isPinnedToStartPage;
    return f;
}

void to_json(json& j, const BookmarkFolder& f) {
    j = json{{"id", f.id},
             {"name", f.name},
             {"iconName", f.iconName},
             {"createdAt", f.createdAt},
             {"updatedAt", f.updatedAt},
             {"sortOrder", f.sortOrder},
             {"isPinnedToStartPage", f.isPinnedToStartPage}};
}

// Only id and name are required. createdAt is read first because it is the fallback for updatedAt:
// with now = 1000, a record without times gets 1000 for both, and one with only createdAt = 500
// gets 500 for both. A missing pin flag means pinned here, unlike for bookmarks.
BookmarkFolder bookmarkFolderFromJSON(const json& j, double now) {
    requireObject(j);
    auto id = readString(required(j, "id"), "id");
    auto name = readString(required(j, "name"), "name");
    auto iconName = valueOr<std::string>(j, "iconName", "folder.fill", readString);
    double createdAt = valueOr<double>(j, "createdAt", now, readTime);
    double updatedAt = valueOr<double>(j, "updatedAt", createdAt, readTime);
    auto sortOrder = valueOr<int64_t>(j, "sortOrder", 0, readInteger);
    bool pinned = valueOr<bool>(j, "isPinnedToStartPage", true, readBool);
    return BookmarkFolder::make(std::move(id), std::move(name), std::move(iconName), createdAt, updatedAt, sortOrder,
                                pinned);
}

// Reads the clock on each call, so records decoded one by one this way may get different default
// times; the list decoder below uses a single time.
void from_json(const json& j, BookmarkFolder& f) { f = bookmarkFolderFromJSON(j, timeutil::wallClockSince1970()); }

// MARK: BookmarkEntry

BookmarkEntry BookmarkEntry::make(std::string id, std::string title, std::optional<std::string> shortTitle,
                                  std::string url, std::optional<std::string> folderID, double createdAt,
                                  std::optional<double> updatedAt, bool isPinnedToStartPage, std::string iconName,
                                  std::string iconLetter, std::string colorHex, int64_t sortOrder) {
    BookmarkEntry b;
    // source refers to one of the two parameters, so the letter and the colour must be worked out
    // before title and url are moved from below.
    const std::string& source = title.empty() ? url : title;
    // Only a truly empty letter is filled. One made of spaces is stored as given and dealt with in
    // resolvedIconLetter.
    if (iconLetter.empty()) iconLetter = librarytext::uppercased(librarytext::firstCharacter(source));
    if (colorHex.empty()) colorHex = LibraryPolicy::colorHex(source);
    b.id = std::move(id);
    b.title = std::move(title);
    b.shortTitle = std::move(shortTitle);
    b.url = std::move(url);
    b.folderID = std::move(folderID);
    b.createdAt = createdAt;
    b.updatedAt = updatedAt.value_or(createdAt);
    b.isPinnedToStartPage = isPinnedToStartPage;
    b.iconName = std::move(iconName);
    b.iconLetter = std::move(iconLetter);
    b.colorHex = std::move(colorHex);
    b.sortOrder = sortOrder;
    return b;
}

std::string BookmarkEntry::displayTitle() const { return displayTitleOf(title, url); }

std::string BookmarkEntry::resolvedIconLetter() const {
    std::string trimmed = librarytext::trim(iconLetter);
    if (!trimmed.empty()) return trimmed;
    return librarytext::uppercased(librarytext::firstCharacter(displayTitle()));
}

std::string BookmarkEntry::startPageTileTitle() const {
    if (shortTitle && !librarytext::isBlank(*shortTitle)) return *shortTitle;
    return displayTitle();
}

// Asks for a non-empty host, unlike displayTitleOf, so a url whose host is empty is shown whole
// rather than as an empty string.
std::string BookmarkEntry::hostDisplay() const {
    bool found = false;
    std::string host = hostOrEmptyOf(url, true, found);
    return found ? host : url;
}

void to_json(json& j, const BookmarkEntry& b) {
    j = json{{"id", b.id},
             {"title", b.title},
             {"url", b.url},
             {"createdAt", b.createdAt},
             {"updatedAt", b.updatedAt},
             {"isPinnedToStartPage", b.isPinnedToStartPage},
             {"iconName", b.iconName},
             {"iconLetter", b.iconLetter},
             {"colorHex", b.colorHex},
             {"sortOrder", b.sortOrder}};
    // An optional that holds an empty string is still written and reads back as present, so it
    // stays distinct from an absent one.
    if (b.shortTitle) j["shortTitle"] = *b.shortTitle;
    if (b.folderID) j["folderID"] = *b.folderID;
}

// The empty defaults for iconLetter and colorHex are signals to make, which then derives both from
// the title or url. Records stored without these keys therefore still get a letter and a colour.
BookmarkEntry bookmarkEntryFromJSON(const json& j, double now) {
    requireObject(j);
    auto id = readString(required(j, "id"), "id");
    auto title = readString(required(j, "title"), "title");
    auto url = readString(required(j, "url"), "url");
    auto shortTitle = optionalString(j, "shortTitle");
    auto folderID = optionalString(j, "folderID");
    double createdAt = valueOr<double>(j, "createdAt", now, readTime);
    double updatedAt = valueOr<double>(j, "updatedAt", createdAt, readTime);
    bool pinned = valueOr<bool>(j, "isPinnedToStartPage", false, readBool);
    auto iconName = valueOr<std::string>(j, "iconName", "", readString);
    auto iconLetter = valueOr<std::string>(j, "iconLetter", "", readString);
    auto colorHex = valueOr<std::string>(j, "colorHex", "", readString);
    auto sortOrder = valueOr<int64_t>(j, "sortOrder", 0, readInteger);
    return BookmarkEntry::make(std::move(id), std::move(title), std::move(shortTitle), std::move(url),
                               std::move(folderID), createdAt, updatedAt, pinned, std::move(iconName),
                               std::move(iconLetter), std::move(colorHex), sortOrder);
}

void from_json(const json& j, BookmarkEntry& b) { b = bookmarkEntryFromJSON(j, timeutil::wallClockSince1970()); }

// MARK: BookmarkTombstone

void to_json(json& j, const BookmarkTombstone& t) {
    j = json{{"id", t.id}, {"isFolder", t.isFolder}, {"deletedAt", t.deletedAt}};
    if (t.url) j["url"] = *t.url;
}

// Unlike the times of bookmarks and folders, deletedAt has no default: a tombstone without it is
// rejected rather than dated to the moment of reading.
void from_json(const json& j, BookmarkTombstone& t) {
    requireObject(j);
    BookmarkTombstone out;
    out.id = readString(required(j, "id"), "id");
    out.url = optionalString(j, "url");
    out.isFolder = readBool(required(j, "isFolder"), "isFolder");
    out.deletedAt = readTime(required(j, "deletedAt"), "deletedAt");
    t = std::move(out);
}

// MARK: BookmarkSortOrder

std::string_view rawValue(BookmarkSortOrder order) {
    // These strings are also the stored form, so changing one makes values saved earlier fail in
    // from_json.
    switch (order) {
        case BookmarkSortOrder::manual: return "默认排序";
        case BookmarkSortOrder::newestFirst: return "最新添加";
        case BookmarkSortOrder::oldestFirst: return "最早添加";
        case BookmarkSortOrder::titleAscending: return "按名称 (A-Z)";
        case BookmarkSortOrder::domainAscending: return "按网站域名";
    }
    // Reached only by a value outside the enumerators, which is treated as manual.
    return "默认排序";
}

std::optional<BookmarkSortOrder> bookmarkSortOrderFromRawValue(std::string_view raw) {
    // Inverts rawValue by exact comparison, so an order left out of kAllBookmarkSortOrders could
    // be written but not read back.
    for (auto order : kAllBookmarkSortOrders)
        if (rawValue(order) == raw) return order;
    return std::nullopt;
}

void to_json(json& j, BookmarkSortOrder order) { j = std::string(rawValue(order)); }

// An unknown string throws instead of falling back to manual, and order keeps its former value.
void from_json(const json& j, BookmarkSortOrder& order) {
    if (!j.is_string()) throw json::type_error::create(302, "sort order must be a string", &j);
    auto parsed = bookmarkSortOrderFromRawValue(j.get<std::string>());
    if (!parsed) throw json::type_error::create(302, "unknown sort order", &j);
    order = *parsed;
}

// MARK: Lists

DecodedList<BookmarkFolder> decodeBookmarkFolderList(const json& j, double now) {
    // All elements share one now, so two folders without createdAt in the same array get equal
    // times.
    return decodeListWith<BookmarkFolder>(j, [now](const json& e) { return bookmarkFolderFromJSON(e, now); });
}

DecodedList<BookmarkEntry> decodeBookmarkEntryList(const json& j, double now) {
    return decodeListWith<BookmarkEntry>(j, [now](const json& e) { return bookmarkEntryFromJSON(e, now); });
}

}  // namespace ostrel

// Mixes in the fields that the defaulted == compares, so equal folders hash equally. A hashed
// field must also take part in ==, or that rule breaks.
size_t std::hash<ostrel::BookmarkFolder>::operator()(const ostrel::BookmarkFolder& f) const noexcept {
    size_t seed = 0;
    ostrel::hashField(seed, f.id);
    ostrel::hashField(seed, f.name);
    ostrel::hashField(seed, f.iconName);
    ostrel::hashField(seed, f.createdAt);
    ostrel::hashField(seed, f.updatedAt);
    ostrel::hashField(seed, f.sortOrder);
    ostrel::hashField(seed, f.isPinnedToStartPage);
    return seed;
}

// Covers the stored fields, not the derived display text, so two bookmarks that look alike on
// screen can still hash differently.
size_t std::hash<ostrel::BookmarkEntry>::operator()(const ostrel::BookmarkEntry& b) const noexcept {
    size_t seed = 0;
    ostrel::hashField(seed, b.id);
    ostrel::hashField(seed, b.title);
    ostrel::hashField(seed, b.shortTitle);
    ostrel::hashField(seed, b.url);
    ostrel::hashField(seed, b.folderID);
    ostrel::hashField(seed, b.createdAt);
    ostrel::hashField(seed, b.updatedAt);
    ostrel::hashField(seed, b.isPinnedToStartPage);
    ostrel::hashField(seed, b.iconName);
    ostrel::hashField(seed, b.iconLetter);
    ostrel::hashField(seed, b.colorHex);
    ostrel::hashField(seed, b.sortOrder);
    return seed;
}

// A folder's absent url is hashed too, as an empty optional.
size_t std::hash<ostrel::BookmarkTombstone>::operator()(const ostrel::BookmarkTombstone& t) const noexcept {
    size_t seed = 0;
    ostrel::hashField(seed, t.id);
    ostrel::hashField(seed, t.url);
    ostrel::hashField(seed, t.isFolder);
    ostrel::hashField(seed, t.deletedAt);
    return seed;
}
