// BrowserSession: bookmark files in the Netscape bookmark format, in from the open panel and out
// through the save panel.
#include "core/browser/BrowserSession.h"

#include "core/foundation/FileIO.h"
#include "core/library/BookmarkFileEncoding.h"
#include "core/library/BookmarkHTMLTransfer.h"

#include <unordered_set>

namespace ostrel {

int64_t BrowserSession::importBookmarksHTML(std::string_view text) {
    auto merged = BookmarkHTMLTransfer::importHTML(text, bookmarkFolders.get(), bookmarks.get(), now());

    // Counted from the lists themselves: a link that only refreshed an existing bookmark, or that a
    // full library left out, adds nothing.
    std::unordered_set<std::string> existingIDs;
    for (const auto& b : bookmarks.get()) existingIDs.insert(b.id);
    int64_t added = 0;
    for (const auto& b : merged.bookmarks)
        if (!existingIDs.count(b.id)) ++added;

    // Whatever is in the library after the import is no longer deleted.
    for (const auto& b : merged.bookmarks) clearBookmarkTombstone(b.url);
    for (const auto& f : merged.folders) clearFolderTombstone(f.id);
    bookmarkFolders = std::move(merged.folders);
    bookmarks = std::move(merged.bookmarks);
    persistAndSyncBookmarks();
    return added;
}

std::string BrowserSession::exportBookmarksHTML() const {
    return BookmarkHTMLTransfer::exportHTML(bookmarkFolders.get(), bookmarks.get());
}

std::optional<int64_t> BrowserSession::importBookmarksFromFile(const std::string& path) {
    auto bytes = fileio::readFile(path);
    if (!bytes) return std::nullopt;
    // Files exported by other browsers come in GB18030, GBK or UTF-16 as well as UTF-8.
    std::string text = BookmarkHTMLTransfer::textFromFileData(*bytes);
    if (!bookmarkfile::isValidUTF8(text)) return std::nullopt;
    return importBookmarksHTML(text);
}

bool BrowserSession::exportBookmarksToFile(const std::string& path) const {
    // A document the user keeps, readable like the rest of their files.
    return fileio::writeFileAtomically(path, exportBookmarksHTML(), 0644);
}

BrowserSession::BookmarkFilePanelOptions BrowserSession::bookmarkImportPanelOptions() {
    return BookmarkFilePanelOptions{"导入书签 (HTML)", {"html", "htm"}, "", false};
}

BrowserSession::BookmarkFilePanelOptions BrowserSession::bookmarkExportPanelOptions() {
    return BookmarkFilePanelOptions{"导出书签 (HTML)", {"html"}, "ostrel-bookmarks.html", true};
}

void BrowserSession::importBookmarksFromPanel(std::function<void(int64_t)> completion) {
    if (!presentOpenPanel) return;
    std::weak_ptr<bool> alive = alive_;
    presentOpenPanel(bookmarkImportPanelOptions(),
                     [this, alive, completion = std::move(completion)](std::optional<std::string> path) {
                         if (alive.expired() || !path || path->empty()) return;
                         auto count = importBookmarksFromFile(*path);
                         if (count && completion) completion(*count);
                     });
}

void BrowserSession::exportBookmarksToPanel(std::function<void(bool)> completion) {
    if (!presentSavePanel) return;
    std::weak_ptr<bool> alive = alive_;
    presentSavePanel(bookmarkExportPanelOptions(),
                     [this, alive, completion = std::move(completion)](std::optional<std::string> path) {
                         if (alive.expired() || !path || path->empty()) return;
                         bool written = exportBookmarksToFile(*path);
                         if (completion) completion(written);
                     });
}

}  // namespace ostrel
