// Folder rules: create, rename, reorder and delete.
#include <algorithm>
#include <limits>

#include "core/foundation/Uuid.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryText.h"

namespace ostrel {

// An unchanged copy of the list is the only sign to the caller that nothing was created.
std::vector<BookmarkFolder> LibraryPolicy::createFolder(const std::vector<BookmarkFolder>& folders,
                                                        std::string_view name, std::string_view iconName,
                                                        bool isPinnedToStartPage, double now) {
    const std::string trimmed = librarytext::trim(name);
    if (trimmed.empty()) return folders;
    // Stored names are compared as stored, untrimmed.
    const std::string lowered = librarytext::lowercased(trimmed);
    for (const auto& f : folders)
        if (librarytext::canonicallyEqual(librarytext::lowercased(f.name), lowered)) return folders;

    // Starting at -1 gives the first folder order 0, and existing orders 0, 4 and 2 give 5. At the
    // largest 64-bit value the order is reused, because adding 1 would overflow; the new folder
    // then ties with the old one.
    int64_t largest = -1;
    for (const auto& f : folders) largest = std::max(largest, f.sortOrder);
    const int64_t next = largest == std::numeric_limits<int64_t>::max() ? largest : largest + 1;

    std::vector<BookmarkFolder> out = folders;
    out.push_back(
        BookmarkFolder::make(makeUUIDString(), trimmed, std::string(iconName), now, now, next, isPinnedToStartPage));
    return out;
}

std::vector<BookmarkFolder> LibraryPolicy::renameFolder(const std::vector<BookmarkFolder>& folders, std::string_view id,
                                                        std::string_view newName, double now) {
    const std::string trimmed = librarytext::trim(newName);
    if (trimmed.empty()) return folders;
    std::vector<BookmarkFolder> out = folders;
    // The loop runs on after a match, so every folder with an equal id is renamed; an unknown id
    // leaves the copy unchanged.
    for (auto& f : out) {
        if (!librarytext::canonicallyEqual(f.id, id)) continue;
        f.name = trimmed;
        f.updatedAt = now;
    }
    return out;
}

std::vector<BookmarkFolder> LibraryPolicy::moveFolder(const std::vector<BookmarkFolder>& folders, std::string_view id,
                                                      int64_t direction, double now) {
    if (direction == 0) return folders;
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const BookmarkFolder& f) { return librarytext::canonicallyEqual(f.id, id); });
    if (it == folders.end()) return folders;
    const size_t index = static_cast<size_t>(it - folders.begin());
    // Already at the edge in that direction: returning here keeps target inside the list and
    // leaves every updatedAt as it was.
    if (direction < 0 ? index == 0 : index + 1 >= folders.size()) return folders;
    const size_t target = direction < 0 ? index - 1 : index + 1;

    std::vector<BookmarkFolder> out = folders;
    std::swap(out[index], out[target]);
    // Orders are rewritten from positions, so gaps and duplicates vanish: moving C up in A, B, C
    // gives A 0, C 1, B 2. Every folder gets the new time because mergeFolders picks between two
    // copies by updatedAt alone, and with an older time the new order could lose to a remote copy.
    for (size_t j = 0; j < out.size(); ++j) {
        out[j].sortOrder = static_cast<int64_t>(j);
        out[j].updatedAt = now;
    }
    return out;
}

FolderRemovalResult LibraryPolicy::removeFolder(const std::vector<BookmarkFolder>& folders,
                                                const std::vector<BookmarkEntry>& bookmarks, std::string_view folderID,
                                                bool deleteContainedBookmarks) {
    auto inFolder = [&](const BookmarkEntry& b) {
        return b.folderID && librarytext::canonicallyEqual(*b.folderID, folderID);
    };
    FolderRemovalResult result;
    for (const auto& f : folders)
        if (!librarytext::canonicallyEqual(f.id, folderID)) result.folders.push_back(f);
    for (const auto& b : bookmarks) {
        if (!inFolder(b)) {
            result.bookmarks.push_back(b);
        } else if (!deleteContainedBookmarks) {
            // Same treatment as mergeBookmarks gives a bookmark whose folder is gone. Its
            // updatedAt stays as it was, since no time is passed in.
            BookmarkEntry ungrouped = b;
            ungrouped.folderID.reset();
            ungrouped.isPinnedToStartPage = true;
            result.bookmarks.push_back(std::move(ungrouped));
        }
    }
    return result;
}

}  // namespace ostrel
