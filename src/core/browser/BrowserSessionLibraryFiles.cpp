// BrowserSession: bookmark files in the Netscape bookmark format, in from the open panel and out
// through the save panel.
#include "core/browser/BrowserSession.h"

#include "core/foundation/FileIO.h"
#include "core/library/BookmarkFileEncoding.h"
#include "core/library/BookmarkHTMLTransfer.h"
#include "core/library/LibraryPolicy.h"

#include <unordered_set>

namespace ostrel {

namespace {

// A bookmark file's text, or nothing when it cannot be read as UTF-8 text.
std::optional<std::string> readBookmarkFile(const std::string& path) {
    auto bytes = fileio::readFile(path);
    if (!bytes) return std::nullopt;
    // Files exported by other browsers come in GB18030, GBK or UTF-16 as well as UTF-8.
    std::string text = BookmarkHTMLTransfer::textFromFileData(*bytes);
    if (!bookmarkfile::isValidUTF8(text)) return std::nullopt;
    return text;
}

std::string importOutcome(int64_t added, int64_t leftOut) {
    std::string line = "已导入 " + std::to_string(added) + " 个书签";
    if (leftOut > 0)
        line += "；书签已达上限（" + std::to_string(LibraryPolicy::maxBookmarkCount) + " 个），另有 " +
                std::to_string(leftOut) + " 个未导入";
    return line;
}

}  // namespace

int64_t BrowserSession::importBookmarksHTML(std::string_view text) {
    return applyBookmarkImport(BookmarkHTMLTransfer::importHTML(text, bookmarkFolders.get(), bookmarks.get(), now()));
}

int64_t BrowserSession::applyBookmarkImport(BookmarkHTMLImportResult merged) {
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
    auto text = readBookmarkFile(path);
    if (!text) return std::nullopt;
    return importBookmarksHTML(*text);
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
                         importBookmarksInBackground(*path, nullptr, std::move(completion));
                     });
}

// The parse runs on a copy of the lists; when they changed before its result arrives, it runs again
// on the new ones, so an edit made meanwhile is never lost.
void BrowserSession::importBookmarksInBackground(std::string path, std::shared_ptr<const std::string> text,
                                                 std::function<void(int64_t)> completion) {
    std::weak_ptr<bool> alive = alive_;
    auto folders = bookmarkFolders.get();
    auto current = bookmarks.get();
    const double stamp = now();
    Scheduler* scheduler = scheduler_;
    libraryFileQueue_.async([this, alive, scheduler, path = std::move(path), text, folders = std::move(folders),
                             current = std::move(current), stamp, completion = std::move(completion)]() mutable {
        if (!text) {
            if (auto read = readBookmarkFile(path)) text = std::make_shared<const std::string>(std::move(*read));
        }
        std::shared_ptr<BookmarkHTMLImportResult> merged;
        if (text)
            merged = std::make_shared<BookmarkHTMLImportResult>(
                BookmarkHTMLTransfer::importHTML(*text, folders, current, stamp));
        scheduler->post([this, alive, path = std::move(path), text, folders = std::move(folders),
                         current = std::move(current), merged, completion = std::move(completion)]() mutable {
            if (alive.expired()) return;
            if (!merged) {
                libraryNotice = std::string("无法读取该书签文件");
                return;
            }
            if (bookmarkFolders.get() != folders || bookmarks.get() != current) {
                importBookmarksInBackground(std::move(path), text, std::move(completion));
                return;
            }
            const int64_t leftOut = merged->skippedForCapacityCount;
            const int64_t added = applyBookmarkImport(std::move(*merged));
            libraryNotice = importOutcome(added, leftOut);
            if (completion) completion(added);
        });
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
