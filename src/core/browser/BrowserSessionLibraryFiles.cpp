// BrowserSession: bookmark files in the Netscape bookmark format, in from the open panel and out
// through the save panel.
#include "core/browser/BrowserSession.h"

namespace ostrel {

int64_t BrowserSession::importBookmarksHTML(std::string_view text) { return library_.importBookmarksHTML(text); }
std::string BrowserSession::exportBookmarksHTML() const { return library_.exportBookmarksHTML(); }
std::optional<int64_t> BrowserSession::importBookmarksFromFile(const std::string& path) {
    return library_.importBookmarksFromFile(path);
}
bool BrowserSession::exportBookmarksToFile(const std::string& path) const {
    return library_.exportBookmarksToFile(path);
}

BrowserSession::BookmarkFilePanelOptions BrowserSession::bookmarkImportPanelOptions() {
    return BookmarkFilePanelOptions{"导入书签 (HTML)", {"html", "htm"}, "", false};
}

BrowserSession::BookmarkFilePanelOptions BrowserSession::bookmarkExportPanelOptions() {
    return BookmarkFilePanelOptions{"导出书签 (HTML)", {"html"}, "ostrel-bookmarks.html", true};
}

// Both panel functions follow the same path: ask the hook for a path, check the answer, then pass
// the work to library_ in the background. If no hook is installed, the function returns without
// calling completion.
void BrowserSession::importBookmarksFromPanel(std::function<void(int64_t)> completion) {
    if (!presentOpenPanel) return;
    // The panel can answer long after this call has returned. The weak pointer tells the callback
    // whether the session still exists before it touches library_ through the captured this.
    std::weak_ptr<bool> alive = alive_;
    presentOpenPanel(bookmarkImportPanelOptions(),
                     [this, alive, completion = std::move(completion)](std::optional<std::string> path) {
                         // A dismissed panel gives no path and is treated like an empty one:
                         // nothing is imported and completion is not called, so a caller must not
                         // wait for it.
                         if (alive.expired() || !path || path->empty()) return;
                         library_.importBookmarksInBackground(*path, std::move(completion));
                     });
}

void BrowserSession::dismissLibraryNotice() { library_.dismissLibraryNotice(); }

void BrowserSession::exportBookmarksToPanel(std::function<void(bool)> completion) {
    if (!presentSavePanel) return;
    std::weak_ptr<bool> alive = alive_;
    presentSavePanel(bookmarkExportPanelOptions(),
                     [this, alive, completion = std::move(completion)](std::optional<std::string> path) {
                         // The expiry test comes first because everything after it needs a living
                         // session. A cancelled save also ends here, without a false passed to
                         // completion.
                         if (alive.expired() || !path || path->empty()) return;
                         library_.exportBookmarksInBackground(*path, std::move(completion));
                     });
}

}  // namespace ostrel
