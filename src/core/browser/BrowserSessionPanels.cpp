#include "core/browser/BrowserSession.h"

namespace ostrel {

void BrowserSession::setOmniboxText(const std::string& text) { omnibox_.setText(text); }
void BrowserSession::setSelectedOmniboxSuggestionIndex(int index) { omnibox_.setSelectedIndex(index); }
void BrowserSession::setShowingOmniboxSuggestions(bool shown) { omnibox_.setShowingSuggestions(shown); }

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
