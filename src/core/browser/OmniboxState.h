#pragma once
// The address field's state as the session publishes it: the text, focus, the suggestion rows and
// the highlighted one. The session decides what the rows are; this keeps them consistent (a hidden
// panel has no highlighted row, a new list starts with none). Main thread only.
#include "core/foundation/Published.h"
#include "core/omnibox/OmniboxSuggestion.h"

#include <string>
#include <vector>

namespace ostrel {

class OmniboxState {
public:
    Published<std::string, OmniboxState> text{std::string()};
    Published<bool, OmniboxState> isFocused{false};
    Published<std::vector<OmniboxSuggestion>, OmniboxState> suggestions;
    Published<int, OmniboxState> selectedIndex{-1};  // -1: no row highlighted
    Published<bool, OmniboxState> isShowingSuggestions{false};

    void setText(const std::string& value) { text.setIfChanged(value); }
    void setFocused(bool focused) { isFocused.setIfChanged(focused); }
    void setSelectedIndex(int index) { selectedIndex.setIfChanged(index < 0 ? -1 : index); }
    void setShowingSuggestions(bool shown) { isShowingSuggestions.setIfChanged(shown); }

    // A new list of rows, none highlighted; the panel shows when there is any.
    void showSuggestions(std::vector<OmniboxSuggestion> rows);
    void dismissSuggestions();
    // The rows a submission is judged against: only those the user could see.
    std::vector<OmniboxSuggestion> visibleSuggestions() const;
    // The page's address, unless the user is editing the field.
    void followPage(const std::string& displayAddress);
};

}  // namespace ostrel
