/*
 * Turns two JSON feeds into lists of wallpaper days and gives each day its display dates, its
 * image addresses and a stored JSON form. Both parsers follow one path: parse without exceptions,
 * find the named array, drop entries with a bad or repeated date or without image addresses, then
 * sort newest first. A body of the wrong shape gives an empty list, not an error. Addresses are
 * kept as received by the service parser and checked only when one of the four address methods is
 * called.
 */
#include "core/startpage/BingWallpaperItem.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "core/foundation/TextTrim.h"

namespace ostrel {

namespace {

bool isHTTPAddress(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

std::optional<std::string> absoluteOrNone(std::string s) {
    if (!isHTTPAddress(s) || s.size() <= 8) return std::nullopt;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
    return s;
}

// Relative text is joined to base as it stands, with no slash added or removed, so one of the two
// must bring it. The joined text goes through the same check, so an empty base with a relative
// path gives nullopt.
std::optional<std::string> resolve(const std::string& text, std::string_view base) {
    if (isHTTPAddress(text)) return absoluteOrNone(text);
    return absoluteOrNone(std::string(base) + text);
}

// A missing key, a null and a value of another type all give nullopt, so the parsers treat a
// number in a text field as absent.
std::optional<std::string> optionalString(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A title of blanks only counts as missing and gets the default one.
std::string titleOf(const nlohmann::json& o) {
    auto t = optionalString(o, "title");
    std::string trimmed = t ? std::string(text::trimWhitespaceAndNewlines(*t)) : std::string();
    return trimmed.empty() ? bingfeed::kDefaultTitle : trimmed;
}

// The array under key when the body is an object holding an array of objects only.
const nlohmann::json* objectArray(const nlohmann::json& root, const char* key) {
    // One element that is not an object rejects the whole array, while an empty array is accepted.
    // The returned pointer points into root, so root must outlive it.
    if (!root.is_object()) return nullptr;
    auto it = root.find(key);
    if (it == root.end() || !it->is_array()) return nullptr;
    for (const auto& e : *it)
        if (!e.is_object()) return nullptr;
    return &*it;
}

// 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Only the length is checked: "20240305" gives "03-05", and text of another length comes back
// unchanged.
std::string BingWallpaperItem::formattedShortDate() const {
    if (date.size() != 8) return date;
    return date.substr(4, 2) + "-" + date.substr(6, 2);
}

std::string BingWallpaperItem::formattedFullDate() const {
    if (date.size() != 8) return date;
    return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

std::optional<std::string> BingWallpaperItem::resolvedImageURL(std::string_view base) const {
    return resolve(imageUrl, base);
}
std::optional<std::string> BingWallpaperItem::resolvedThumbnailURL(std::string_view base) const {
    return resolve(thumbnailUrl, base);
}
// The archive addresses are never joined to a base, so a relative path here gives nullopt, as an
// empty string does.
std::optional<std::string> BingWallpaperItem::fallbackBingImageURL() const {
    return bingImageUrl && !bingImageUrl->empty() ? absoluteOrNone(*bingImageUrl) : std::nullopt;
}
std::optional<std::string> BingWallpaperItem::fallbackBingThumbnailURL() const {
    return bingThumbnailUrl && !bingThumbnailUrl->empty() ? absoluteOrNone(*bingThumbnailUrl) : std::nullopt;
}

// Absent optionals are left out instead of written as null. An optional holding an empty string is
// written, so fromJSON brings back an equal item.
nlohmann::json BingWallpaperItem::toJSON() const {
    nlohmann::json j = {{"date", date},
                        {"title", title},
                        {"copyright", copyright},
                        {"imageUrl", imageUrl},
                        {"thumbnailUrl", thumbnailUrl}};
    if (startDate) j["startDate"] = *startDate;
    if (copyrightLink) j["copyrightLink"] = *copyrightLink;
    if (bingImageUrl) j["bingImageUrl"] = *bingImageUrl;
    if (bingThumbnailUrl) j["bingThumbnailUrl"] = *bingThumbnailUrl;
    return j;
}

std::optional<BingWallpaperItem> BingWallpaperItem::fromJSON(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    BingWallpaperItem item;
    // These five fields are required: if one is missing or is not a string, the whole item is
    // refused. Their contents are not checked, so even an empty date passes here.
    for (auto [key, field] : {std::pair{"date", &item.date},
                              {"title", &item.title},
                              {"copyright", &item.copyright},
                              {"imageUrl", &item.imageUrl},
                              {"thumbnailUrl", &item.thumbnailUrl}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    // The optional fields may be missing or null, but a value of another type still refuses the
    // item.
    for (auto [key, field] : {std::pair{"startDate", &item.startDate},
                              {"copyrightLink", &item.copyrightLink},
                              {"bingImageUrl", &item.bingImageUrl},
                              {"bingThumbnailUrl", &item.bingThumbnailUrl}}) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return item;
}

namespace bingfeed {

std::string beijingDate(double secondsSince1970) {
    // Adding eight hours and reading the result as UTC gives the UTC+8 date whatever the machine's
    // time zone. For example 57600 seconds, 16:00 UTC on 1 January 1970, becomes midnight of the
    // next day and gives "19700102".
    const std::time_t t = static_cast<std::time_t>(secondsSince1970) + 8 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

bool isAcceptableDate(std::string_view date, std::string_view todayBeijing) {
    // This check must stay first: std::stoi below throws on text that does not start with a
    // number.
    if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int y = std::stoi(std::string(date.substr(0, 4)));
    const int m = std::stoi(std::string(date.substr(4, 2)));
    const int d = std::stoi(std::string(date.substr(6, 2)));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    // The table holds 28 for February and a leap year adds one, so "20240229" passes and
    // "20230229" does not. The month range was checked above, which keeps the index within the
    // table.
    if (d > kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0)) return false;
    // Without a usable today there is no upper limit, and any real day from 1900 on passes. Eight
    // characters are taken to be digits below.
    if (todayBeijing.size() != 8) return true;
    // Tomorrow, from today's date text.
    std::tm tm{};
    tm.tm_year = std::stoi(std::string(todayBeijing.substr(0, 4))) - 1900;
    tm.tm_mon = std::stoi(std::string(todayBeijing.substr(4, 2))) - 1;
    // The day may run past the end of the month; timegm carries it over. "20241231" gives day 32
    // of December, which becomes "20250101".
    tm.tm_mday = std::stoi(std::string(todayBeijing.substr(6, 2))) + 1;
    tm.tm_hour = 12;
    const std::time_t t = timegm(&tm);
    std::tm next{};
    gmtime_r(&t, &next);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", next.tm_year + 1900, next.tm_mon + 1, next.tm_mday);
    // Both texts are eight digits with the year first, so comparing them as text compares the
    // dates.
    return date <= std::string_view(buf);
}

void sortNewestFirst(std::vector<BingWallpaperItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const BingWallpaperItem& a, const BingWallpaperItem& b) { return a.date > b.date; });
}

std::vector<BingWallpaperItem> parseServerWallpapersJSON(std::string_view body, std::string_view today) {
    std::vector<BingWallpaperItem> out;
    auto root = nlohmann::json::parse(body, nullptr, false);
    if (root.is_discarded()) return out;
    const auto* array = objectArray(root, "wallpapers");
    if (!array) return out;
    std::set<std::string> taken;
    for (const auto& e : *array) {
        auto date = optionalString(e, "date");
        // The first usable entry for a date wins and later ones are skipped.
        if (!date || !isAcceptableDate(*date, today) || taken.contains(*date)) continue;
        auto image = optionalString(e, "imageUrl");
        auto thumb = optionalString(e, "thumbnailUrl");
        if (!image || !thumb) continue;
        // The date is marked only once both addresses are found, so an incomplete entry does not
        // block a complete one for the same day further on.
        taken.insert(*date);
        BingWallpaperItem item;
        item.date = *date;
        item.title = titleOf(e);
        item.copyright = optionalString(e, "copyright").value_or("");
        item.copyrightLink = optionalString(e, "copyrightLink");
        item.startDate = optionalString(e, "startDate");
        item.imageUrl = *image;
        item.thumbnailUrl = *thumb;
        item.bingImageUrl = optionalString(e, "bingImageUrl");
        item.bingThumbnailUrl = optionalString(e, "bingThumbnailUrl");
        out.push_back(std::move(item));
    }
    sortNewestFirst(out);
    return out;
}

std::vector<BingWallpaperItem> parseBingArchiveJSON(std::string_view body, std::string_view origin,
                                                    std::string_view today) {
    std::vector<BingWallpaperItem> out;
    auto root = nlohmann::json::parse(body, nullptr, false);
    if (root.is_discarded()) return out;
    const auto* array = objectArray(root, "images");
    if (!array) return out;
    std::set<std::string> taken;
    for (const auto& e : *array) {
        // The archive entry is filed under its end date; the start date is only carried along.
        auto date = optionalString(e, "enddate");
        if (!date || !isAcceptableDate(*date, today) || taken.contains(*date)) continue;
        std::optional<std::string> base;
        // The preferred source is urlbase with the expected prefix. Otherwise the base is cut from
        // url just before its size mark: "/th?id=X_1920x1080.jpg" gives "/th?id=X". "_UHD" is
        // looked for only when the first mark is absent, and an entry with neither is dropped.
        if (auto ub = optionalString(e, "urlbase"); ub && ub->starts_with("/th?id=")) {
            base = *ub;
        } else if (auto url = optionalString(e, "url")) {
            auto at = url->find("_1920x1080");
            if (at == std::string::npos) at = url->find("_UHD");
            if (at != std::string::npos) base = url->substr(0, at);
        }
        if (!base) continue;
        taken.insert(*date);
        BingWallpaperItem item;
        item.date = *date;
        item.imageUrl = std::string(origin) + *base + "_1920x1080.jpg";
        item.thumbnailUrl = std::string(origin) + *base + "_400x240.jpg";
        // The archive is the main source here, so both pairs are equal and the list of addresses
        // to try later holds each one once.
        item.bingImageUrl = item.imageUrl;
        item.bingThumbnailUrl = item.thumbnailUrl;
        item.title = titleOf(e);
        item.copyright = optionalString(e, "copyright").value_or("");
        item.copyrightLink = optionalString(e, "copyrightlink");
        item.startDate = optionalString(e, "startdate");
        out.push_back(std::move(item));
    }
    sortNewestFirst(out);
    return out;
}

}  // namespace bingfeed
}  // namespace ostrel
