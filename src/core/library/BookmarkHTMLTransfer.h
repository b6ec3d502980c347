#pragma once
// Bookmark library in and out of the Netscape bookmark file format (the HTML list of folders and
// links that browsers exchange). Pure: lists and text in, lists and text out, no files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/LibraryRecords.h"

namespace ostrel {

struct BookmarkHTMLImportResult {
    std::vector<BookmarkFolder> folders;   // the existing folders plus those the file's headings made
    std::vector<BookmarkEntry> bookmarks;  // the existing bookmarks plus the imported ones
    int64_t importedCount = 0;             // bookmarks really added (a refreshed one is not counted)
    // Links left out because the library holds LibraryPolicy::maxBookmarkCount bookmarks: importing
    // them would push existing bookmarks out.
    int64_t skippedForCapacityCount = 0;

    bool operator==(const BookmarkHTMLImportResult&) const = default;
};

struct BookmarkHTMLTransfer {
    // Beyond this much text the rest of a file is not read.
    static constexpr size_t kMaxImportBytes = 64u << 20;
    static constexpr size_t kMaxURLBytes = 32u << 10;      // longer addresses are skipped
    static constexpr size_t kMaxTitleBytes = 4u << 10;     // longer titles and names are cut
    static constexpr size_t kMaxContentBytes = 64u << 10;  // a link or heading text that runs longer is unclosed

    // The whole library as the text of a bookmark file, one folder level, lines joined with "\n".
    static std::string exportHTML(const std::vector<BookmarkFolder>& folders,
                                  const std::vector<BookmarkEntry>& bookmarks);

    // Reads the folders and http(s) links of a bookmark file's text (UTF-8) and merges them into the
    // given lists; `now` (since 1970) stamps new folders and bookmarks. Never fails.
    static BookmarkHTMLImportResult importHTML(std::string_view text,
                                               const std::vector<BookmarkFolder>& existingFolders,
                                               const std::vector<BookmarkEntry>& existingBookmarks, double now);

    // A bookmark file's bytes as UTF-8 text, whatever encoding another browser wrote it in.
    static std::string textFromFileData(std::string_view bytes);
};

}  // namespace ostrel
