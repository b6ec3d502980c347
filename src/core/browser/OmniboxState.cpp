/*
 * Changes the rows, the highlight and the panel flag together, so no highlight from an old list
 * survives when it is replaced or dismissed.
 */
#include "core/browser/OmniboxState.h"

namespace ostrel {

void OmniboxState::showSuggestions(std::vector<OmniboxSuggestion> rows) {
    // Read before the move below, after which the content of rows is unspecified.
    const bool any = !rows.empty();
    suggestions = std::move(rows);
    selectedIndex = -1;
    isShowingSuggestions = any;
}

void OmniboxState::dismissSuggestions() {
    setShowingSuggestions(false);
    setSelectedIndex(-1);
    if (!suggestions.get().empty()) suggestions.set({});
}

std::vector<OmniboxSuggestion> OmniboxState::visibleSuggestions() const {
    if (!isShowingSuggestions.get()) return {};
    return suggestions.get();
}

void OmniboxState::followPage(const std::string& displayAddress) {
    if (!isFocused.get()) setText(displayAddress);
}

}  // namespace ostrel
