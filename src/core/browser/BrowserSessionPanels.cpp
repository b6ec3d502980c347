/*
 * Lets callers set what the window shows: the address field's text, selected row and row
 * visibility go to addressField_, which handles them by its own rules, while panel flags and
 * selections are written straight to the session's values, and only when the new value differs.
 */
#include "core/browser/BrowserSession.h"

namespace ostrel {

void BrowserSession::setOmniboxText(const std::string& text) { addressField_.setText(text); }
void BrowserSession::setSelectedOmniboxSuggestionIndex(int index) { addressField_.selectRow(index); }
void BrowserSession::setShowingOmniboxSuggestions(bool shown) { addressField_.setShowingRows(shown); }

void BrowserSession::setShowingLibraryManager(bool shown) { isShowingLibraryManager.setIfChanged(shown); }
void BrowserSession::setShowingBookmarkManager(bool shown) { isShowingBookmarkManager.setIfChanged(shown); }
void BrowserSession::setShowingOmniboxBookmarkPopover(bool shown) {
    isShowingOmniboxBookmarkPopover.setIfChanged(shown);
}
void BrowserSession::setShowingSettings(bool shown) { isShowingSettings.setIfChanged(shown); }
void BrowserSession::setLibrarySelectedTab(int tabIndex) { librarySelectedTab.setIfChanged(tabIndex); }
void BrowserSession::setBookmarkManagerSelectedFolderID(const std::optional<std::string>& folderID) {
    bookmarkManagerSelectedFolderID.setIfChanged(folderID);
}

}  // namespace ostrel
