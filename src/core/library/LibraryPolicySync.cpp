// Tombstones, the bookmarks sync payload and the merge of a local and a remote library.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/foundation/Uuid.h"
#include "core/library/LibraryPolicy.h"

namespace ostrel {

using nlohmann::json;

namespace {

// MARK: Payload readers: a value of another type counts as missing.

const json* member(const json& object, const char* key) {
    // The returned pointer points into the payload, so it is valid only while that JSON value
    // lives unchanged.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> payloadString(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> payloadBool(const json& object, const char* key) {
    const json* v = member(object, key);
    // A number such as 1 is not taken as a flag; the reader's default applies instead.
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// The integer part of any number, kept within the 64-bit range.
std::optional<int64_t> payloadInteger(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    // Unsigned values must be tested first: is_number_integer is true for them too, and reading
    // one above the signed range as int64_t would not keep its value. 9223372036854775808 becomes
    // the largest int64_t here.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // As a double this literal rounds up to 2^63, the first value that no longer fits, hence
        // >= rather than >. Casting such a value to int64_t would be undefined.
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(std::trunc(d));
    }
    return std::nullopt;
}

// payloadTime uses the result as the upper bound of a clamp whose lower bound is 0, so it must be
// finite and never negative.
double saneNow(double now) {
    if (!std::isfinite(now)) return 0;
    return std::clamp(now, 0.0, LibraryPolicy::maxSyncTimeSeconds);
}

// A remote time later than our clock would let that record beat every later edit (or a tombstone
// delete every later re-adding) for as long as the clock lags it; one before 1970 is no real time.
std::optional<double> payloadTime(const json& object, const char* key, double now) {
    const json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    double t = v->get<double>();
    if (!std::isfinite(t)) return std::nullopt;
    // With now at 1000, a remote time of 1500 becomes 1000 and one of -5 becomes 0.
    return std::clamp(t, 0.0, saneNow(now));
}

// Arrays whose elements are read one by one; anything but an object is skipped.
const json* payloadArray(const json& object, const char* key) {
    const json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

// A missing change time counts as the oldest possible, never as the time of reading: read as
// "now", the record would beat every local edit and deletion made before this pull.
double changeTime(std::optional<double> updatedAt, std::optional<double> createdAt) {
    if (updatedAt) return *updatedAt;
    if (createdAt) return *createdAt;
    return 0;
}

// Only id and name are required; any other field that is missing or of the wrong type gets a
// default, so one bad field does not cost the whole folder.
std::optional<BookmarkFolder> readFolder(const json& o, double now) {
    auto id = payloadString(o, "id");
    auto name = payloadString(o, "name");
    if (!id || !name) return std::nullopt;
    auto createdAt = payloadTime(o, "createdAt", now);
    auto updatedAt = payloadTime(o, "updatedAt", now);
    // changeTime gets the times as read, not the defaulted createdAt, or the current time would
    // slip in as the change time. A folder without either time, read at 1000, gets createdAt 1000
    // and updatedAt 0.
    return BookmarkFolder::make(std::move(*id), std::move(*name), payloadString(o, "iconName").value_or("folder.fill"),
                                createdAt.value_or(saneNow(now)), changeTime(updatedAt, createdAt),
                                payloadInteger(o, "sortOrder").value_or(0),
                                payloadBool(o, "isPinnedToStartPage").value_or(true));
}

// Only a non-empty address is required, because the merge matches bookmarks by address. A record
// without an id gets a new one at each reading, so such an id is not stable between pulls.
std::optional<BookmarkEntry> readBookmark(const json& o, double now) {
    auto url = payloadString(o, "url");
    if (!url || url->empty()) return std::nullopt;
    auto createdAt = payloadTime(o, "createdAt", now);
    auto updatedAt = payloadTime(o, "updatedAt", now);
    // The title is settled in its own statement because it may copy the address, which is moved
    // away in the call below, where the order of evaluating arguments is not fixed.
    std::string title = payloadString(o, "title").value_or(*url);
    return BookmarkEntry::make(payloadString(o, "id").value_or(makeUUIDString()), std::move(title),
                               payloadString(o, "shortTitle"), std::move(*url), payloadString(o, "folderID"),
                               createdAt.value_or(saneNow(now)), changeTime(updatedAt, createdAt),
                               payloadBool(o, "isPinnedToStartPage").value_or(false),
                               payloadString(o, "iconName").value_or(""), payloadString(o, "iconLetter").value_or(""),
                               payloadString(o, "colorHex").value_or(""), payloadInteger(o, "sortOrder").value_or(0));
}

// A deletion without a usable time is dropped: stamped with the time of reading it would delete
// every bookmark of that address edited or added again since, and never expire while re-sent.
std::optional<BookmarkTombstone> readTombstone(const json& o, double now) {
    auto id = payloadString(o, "id");
    auto deletedAt = payloadTime(o, "deletedAt", now);
    if (!id || !deletedAt) return std::nullopt;
    BookmarkTombstone t;
    t.id = std::move(*id);
    // May stay unset; such a tombstone can then delete a bookmark only by id.
    t.url = payloadString(o, "url");
    t.isFolder = payloadBool(o, "isFolder").value_or(false);
    t.deletedAt = *deletedAt;
    return t;
}

// Runs the reader on each object of the array and keeps the records it returns, in payload order.
// A null array, which is how payloadArray reports a missing one, gives an empty list.
template <typename T, typename Read>
std::vector<T> readArray(const json* array, Read read) {
    std::vector<T> out;
    if (!array) return out;
    for (const auto& element : *array) {
        if (!element.is_object()) continue;
        if (auto record = read(element)) out.push_back(std::move(*record));
    }
    return out;
}

double finiteTime(double t) { return std::isfinite(t) ? t : 0; }

// MARK: Merge helpers

// A tombstone with the comparison key of its address, worked out once: the merge needs it three times.
struct KeyedTombstone {
    BookmarkTombstone stone;
    std::string urlKey;  // empty when the tombstone names no address
};

KeyedTombstone keyedTombstone(BookmarkTombstone t) {
    // The key is worked out before the tombstone is moved into the result, since its address
    // cannot be relied on after the move.
    std::string urlKey = t.url ? LibraryPolicy::normalizeComparableURL(*t.url) : std::string();
    return {std::move(t), std::move(urlKey)};
}

// The prefixes keep a folder and a bookmark with the same id apart, and an address apart from an
// id. Two deletions of one address share a key even when their bookmark ids differ.
std::string tombstoneKey(const KeyedTombstone& k) {
    const BookmarkTombstone& t = k.stone;
    if (t.isFolder) return "f:" + t.id;
    if (t.url && !t.url->empty()) return "u:" + k.urlKey;
    return "b:" + t.id;
}

void keepLatest(std::unordered_map<std::string, double>& map, const std::string& key, double t) {
    // emplace leaves an existing value alone and returns its position, so a single lookup serves
    // both the first time seen and the comparison with a later one.
    auto [it, inserted] = map.emplace(key, t);
    if (!inserted && t > it->second) it->second = t;
}

std::optional<double> lookup(const std::unordered_map<std::string, double>& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Records keyed in first-seen order.
template <typename T>
struct KeyedList {
    std::vector<T> items;
    // Holds positions rather than pointers, because items may move in memory as it grows. Removing
    // or reordering items would make these positions wrong.
    std::unordered_map<std::string, size_t> index;

    // The pointer is good only until put appends another record.
    T* find(const std::string& key) {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &items[it->second];
    }
    // A replacement takes over the old record's place: a remote bookmark that beats a local one
    // appears where the local one stood.
    void put(const std::string& key, T value) {
        if (T* existing = find(key)) {
            *existing = std::move(value);
            return;
        }
        // The position is taken before the append, when the size is still the index the new record
        // will get.
        index.emplace(key, items.size());
        items.push_back(std::move(value));
    }
};

// MARK: Merge stages

// Tombstones of both sides, one per key: the latest deletion wins; on a tie the local one stays.
KeyedList<KeyedTombstone> mergeTombstones(const std::vector<BookmarkTombstone>& local,
                                          const std::vector<BookmarkTombstone>& remote, double now) {
    // Local tombstones go first, so that the strict comparison below leaves the local one in place
    // on a tie. Expired ones are dropped before any comparison and so take no part in the merge.
    std::vector<BookmarkTombstone> all = local;
    all.insert(all.end(), remote.begin(), remote.end());
    KeyedList<KeyedTombstone> tombstones;
    for (auto& t : LibraryPolicy::cleanStaleTombstones(all, now)) {
        KeyedTombstone keyed = keyedTombstone(std::move(t));
        const std::string key = tombstoneKey(keyed);
        KeyedTombstone* kept = tombstones.find(key);
        if (!kept || keyed.stone.deletedAt > kept->stone.deletedAt) tombstones.put(key, std::move(keyed));
    }
    return tombstones;
}

// When each folder id, bookmark id and bookmark address was last deleted.
struct DeletionTimes {
    std::unordered_map<std::string, double> folderByID, bookmarkByID, bookmarkByURL;

    // An id can still occur more than once here, since tombstones for different addresses have
    // different keys even with the same bookmark id. keepLatest then settles on the newest time.
    explicit DeletionTimes(const KeyedList<KeyedTombstone>& tombstones) {
        for (const auto& [t, urlKey] : tombstones.items) {
            if (t.isFolder) {
                keepLatest(folderByID, t.id, t.deletedAt);
                continue;
            }
            keepLatest(bookmarkByID, t.id, t.deletedAt);
            if (t.url && !t.url->empty()) keepLatest(bookmarkByURL, urlKey, t.deletedAt);
        }
    }
    // A tie goes to the deletion: deleted at 100, a folder last changed at 100 is removed and one
    // changed at 101 stays.
    bool deletes(const BookmarkFolder& f) const {
        auto deletedAt = lookup(folderByID, f.id);
        return deletedAt && *deletedAt >= f.updatedAt;
    }
    // Either match is enough. The address catches a copy that has another id on the other machine;
    // the id catches a bookmark whose address has changed since. The key passed in must come from
    // normalizeComparableURL, as the keys of the map do.
    bool deletes(const std::string& urlKey, const BookmarkEntry& b) const {
        auto byURL = lookup(bookmarkByURL, urlKey);
        auto byID = lookup(bookmarkByID, b.id);
        return (byURL && *byURL >= b.updatedAt) || (byID && *byID >= b.updatedAt);
    }
};

// Folders by id: the newer edit wins, a later deletion removes; ordered by sort order, then age.
std::vector<BookmarkFolder> mergeFolders(const std::vector<BookmarkFolder>& local,
                                         const std::vector<BookmarkFolder>& remote, const DeletionTimes& deleted) {
    // Among local folders with the same id the last one stays, because put replaces without
    // comparing times. A remote folder must be strictly newer to replace a stored one, so equal
    // times keep the local copy.
    KeyedList<BookmarkFolder> folders;
    for (const auto& f : local)
        if (!deleted.deletes(f)) folders.put(f.id, f);
    for (const auto& f : remote) {
        if (deleted.deletes(f)) continue;
        const BookmarkFolder* stored = folders.find(f.id);
        if (!stored || f.updatedAt > stored->updatedAt) folders.put(f.id, f);
    }
    // The index no longer matches once the items are moved out and sorted, so the keyed list must
    // not be used after this.
    std::vector<BookmarkFolder> merged = std::move(folders.items);
    // The sort is stable, so folders equal in both order and age keep their first-seen order.
    std::stable_sort(merged.begin(), merged.end(), [](const BookmarkFolder& a, const BookmarkFolder& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return a.createdAt < b.createdAt;
    });
    return merged;
}

// Bookmarks by address key: the newer edit wins, a later deletion removes, and a bookmark whose
// folder is gone is kept ungrouped and on the start page.
KeyedList<BookmarkEntry> mergeBookmarks(const std::vector<BookmarkEntry>& local,
                                        const std::vector<BookmarkEntry>& remote, const DeletionTimes& deleted,
                                        const std::vector<BookmarkFolder>& folders) {
    // Taken from the merged folders, so a folder that only the remote side has is valid for local
    // bookmarks as well.
    std::set<std::string> validFolderIDs;
    for (const auto& f : folders) validFolderIDs.insert(f.id);
    // Returns the copy to store, or none when the address has no key or the bookmark was deleted.
    // The key is also handed back through the parameter, sparing the callers a second
    // normalization.
    auto prepared = [&](const BookmarkEntry& b, std::string& key) -> std::optional<BookmarkEntry> {
        key = LibraryPolicy::normalizeComparableURL(b.url);
        if (key.empty() || deleted.deletes(key, b)) return std::nullopt;
        BookmarkEntry copy = b;
        // updatedAt is left alone, so losing the folder does not count as an edit and cannot make
        // this copy beat the other side's.
        if (copy.folderID && !validFolderIDs.count(*copy.folderID)) {
            copy.folderID.reset();
            copy.isPinnedToStartPage = true;
        }
        return copy;
    };
    KeyedList<BookmarkEntry> bookmarks;
    std::string key;
    for (const auto& b : local)
        if (auto copy = prepared(b, key)) bookmarks.put(key, std::move(*copy));
    for (const auto& b : remote) {
        auto copy = prepared(b, key);
        if (!copy) continue;
        const BookmarkEntry* stored = bookmarks.find(key);
        // With the local copy at 100, a remote one at 100 is ignored and one at 101 replaces it.
        if (!stored || copy->updatedAt > stored->updatedAt) bookmarks.put(key, std::move(*copy));
    }
    return bookmarks;
}

// Tombstones outlived by a surviving record go. The bookmarks are already keyed by address; by id
// (which need not be unique) and for folders the first record of the list is the one compared.
std::vector<BookmarkTombstone> survivingTombstones(KeyedList<KeyedTombstone>& tombstones,
                                                   const std::vector<BookmarkFolder>& folders,
                                                   KeyedList<BookmarkEntry>& bookmarks) {
    std::unordered_map<std::string, double> folderUpdatedByID, bookmarkUpdatedByID;
    // emplace ignores an id it already holds, which is what makes the first record count.
    for (const auto& f : folders) folderUpdatedByID.emplace(f.id, f.updatedAt);
    for (const auto& b : bookmarks.items) bookmarkUpdatedByID.emplace(b.id, b.updatedAt);
    std::vector<BookmarkTombstone> kept;
    for (auto& [t, urlKey] : tombstones.items) {
        bool outlived = false;
        if (t.isFolder) {
            auto updatedAt = lookup(folderUpdatedByID, t.id);
            // Strictly later, the exact opposite of the test in DeletionTimes: a tombstone from
            // 100 goes when the folder was changed at 101, while at 100 the folder itself has
            // already been removed.
            outlived = updatedAt && *updatedAt > t.deletedAt;
        } else {
            if (t.url) {
                // mergeBookmarks stores nothing under an empty key, so a tombstone with an empty
                // key finds no bookmark here.
                const BookmarkEntry* byURL = bookmarks.find(urlKey);
                outlived = byURL && byURL->updatedAt > t.deletedAt;
            }
            // The id is tried as well, since the surviving bookmark may have another address than
            // the one in the tombstone.
            if (!outlived) {
                auto updatedAt = lookup(bookmarkUpdatedByID, t.id);
                outlived = updatedAt && *updatedAt > t.deletedAt;
            }
        }
        // Moves the record out of the keyed list, which is why the list is taken by non-const
        // reference and is spent afterwards.
        if (!outlived) kept.push_back(std::move(t));
    }
    return kept;
}

}  // namespace

// MARK: Tombstones

std::vector<BookmarkTombstone> LibraryPolicy::cleanStaleTombstones(const std::vector<BookmarkTombstone>& tombstones,
                                                                   double now) {
    // The limit itself is kept: with now at 6000000 the cutoff is 816000, so a deletion at 816000
    // stays and one at 815999 goes. Once it has gone, it no longer holds back an old copy that
    // another machine still sends.
    const double cutoff = now - tombstoneRetentionSeconds;
    std::vector<BookmarkTombstone> out;
    for (const auto& t : tombstones)
        if (t.deletedAt >= cutoff) out.push_back(t);
    return out;
}

std::vector<BookmarkTombstone> LibraryPolicy::appendTombstone(const std::vector<BookmarkTombstone>& tombstones,
                                                              const BookmarkTombstone& tombstone, double now) {
    // Folder tombstones and those without an address replace earlier ones by id only.
    const bool matchByURL = !tombstone.isFolder && tombstone.url && !tombstone.url->empty();
    const std::string key = matchByURL ? normalizeComparableURL(*tombstone.url) : std::string();
    std::vector<BookmarkTombstone> out;
    for (const auto& t : cleanStaleTombstones(tombstones, now)) {
        if (t.id == tombstone.id) continue;
        if (matchByURL && t.url && !t.url->empty() && normalizeComparableURL(*t.url) == key) continue;
        out.push_back(t);
    }
    // Added after the cleaning, so the new tombstone is kept whatever its own time is.
    out.push_back(tombstone);
    return out;
}

BookmarkTombstone LibraryPolicy::bookmarkTombstone(const BookmarkEntry& bookmark, double deletedAt) {
    BookmarkTombstone t;
    t.id = bookmark.id;
    std::string key = normalizeComparableURL(normalizeBookmarkURLInput(bookmark.url));
    // The tombstone stores the comparison key, not the address as it stands in the bookmark. When
    // the key is empty the address stays unset and only the id identifies the bookmark.
    if (!key.empty()) t.url = std::move(key);
    t.isFolder = false;
    t.deletedAt = deletedAt;
    return t;
}

// MARK: Payload

int64_t LibraryPolicy::syncMilliseconds(double seconds) {
    // The finite check comes first because clamp passes NaN through, and casting NaN to an integer
    // is undefined. 1.9996 seconds gives 1999, not 2000.
    double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, maxSyncTimeSeconds) : 0.0;
    return static_cast<int64_t>(s * 1000.0);
}

json LibraryPolicy::encodeBookmarksPayload(const std::vector<BookmarkFolder>& folders,
                                           const std::vector<BookmarkEntry>& bookmarks,
                                           const std::vector<BookmarkTombstone>& tombstones, double now) {
    // JSON has no non-finite numbers; such a time would go out as null.
    json folderArray = json::array();
    // Each record is taken by value, so the correction of its times does not reach the caller's
    // list.
    for (auto f : folders) {
        f.createdAt = finiteTime(f.createdAt);
        f.updatedAt = finiteTime(f.updatedAt);
        folderArray.push_back(f);
    }
    json entryArray = json::array();
    for (auto b : bookmarks) {
        b.createdAt = finiteTime(b.createdAt);
        b.updatedAt = finiteTime(b.updatedAt);
        entryArray.push_back(b);
    }
    json tombstoneArray = json::array();
    for (auto t : tombstones) {
        t.deletedAt = finiteTime(t.deletedAt);
        tombstoneArray.push_back(t);
    }
    // Braced pairs that start with a string make nlohmann build an object; the keys for the three
    // lists must match those that parseRemoteBookmarksPayload looks up.
    return json{{"version", bookmarksPayloadVersion},
                {"folders", std::move(folderArray)},
                {"entries", std::move(entryArray)},
                {"tombstones", std::move(tombstoneArray)},
                {"updatedAt", syncMilliseconds(now)}};
}

RemoteBookmarksPayload LibraryPolicy::parseRemoteBookmarksPayload(const json& payload, double now) {
    RemoteBookmarksPayload out;
    if (payload.is_object()) {
        out.folders = readArray<BookmarkFolder>(payloadArray(payload, "folders"),
                                                [now](const json& o) { return readFolder(o, now); });
        const json* entries = payloadArray(payload, "entries");
        // Falls back only when "entries" is missing or no array. An empty "entries" array counts
        // as present, and "bookmarks" is then not read.
        if (!entries) entries = payloadArray(payload, "bookmarks");
        out.bookmarks = readArray<BookmarkEntry>(entries, [now](const json& o) { return readBookmark(o, now); });
        out.tombstones = readArray<BookmarkTombstone>(payloadArray(payload, "tombstones"),
                                                      [now](const json& o) { return readTombstone(o, now); });
    } else if (payload.is_array()) {
        // A bare array carries only addresses and titles here; other fields are ignored and ids
        // are new. With a change time of 0, such a bookmark adds an address the local side lacks
        // but does not replace a local copy whose time is 0 or later.
        out.bookmarks = readArray<BookmarkEntry>(&payload, [](const json& o) -> std::optional<BookmarkEntry> {
            auto url = payloadString(o, "url");
            if (!url || url->empty()) return std::nullopt;
            std::string title = payloadString(o, "title").value_or(*url);
            return BookmarkEntry::make(makeUUIDString(), std::move(title), std::nullopt, std::move(*url), std::nullopt,
                                       0, 0, false, "", "", "", 0);
        });
    }
    // Null, or any other value that is neither object nor array, ends here with three empty lists.
    return out;
}

// MARK: Merge

BookmarkSyncMergeResult LibraryPolicy::mergeSync(const std::vector<BookmarkFolder>& localFolders,
                                                 const std::vector<BookmarkEntry>& localBookmarks,
                                                 const std::vector<BookmarkTombstone>& localTombstones,
                                                 const std::vector<BookmarkFolder>& remoteFolders,
                                                 const std::vector<BookmarkEntry>& remoteBookmarks,
                                                 const std::vector<BookmarkTombstone>& remoteTombstones, double now) {
    // The stages depend on this order: the deletion times need the merged tombstones, the folders
    // need the deletion times, and the bookmarks need the final folders to tell which folder ids
    // are still valid.
    auto tombstones = mergeTombstones(localTombstones, remoteTombstones, now);
    const DeletionTimes deleted(tombstones);
    BookmarkSyncMergeResult result;
    result.mergedFolders = mergeFolders(localFolders, remoteFolders, deleted);
    auto bookmarks = mergeBookmarks(localBookmarks, remoteBookmarks, deleted, result.mergedFolders);
    // Must run before the bookmarks are moved into the result, because it looks them up by address
    // and id. It also empties the tombstone records, which nothing uses after this.
    result.mergedTombstones = survivingTombstones(tombstones, result.mergedFolders, bookmarks);
    result.mergedBookmarks = std::move(bookmarks.items);
    return result;
}

}  // namespace ostrel
