/*
 * Drives the start page's search field: edits refresh the suggestion rows and may add an inline
 * completion, keys move through or accept them, and a submission resolves the text and navigates.
 * The typed text is remembered apart from the field's content, so a completion can be undone.
 * Rows, highlighted index and visibility change together, and the changed hook tells the view to
 * redraw. Before navigating, the rows are dismissed and focus is released.
 */
#include "core/startpage/StartPageSearchController.h"

#include "core/foundation/TextTrim.h"

namespace ostrel {

namespace {
std::string trimmed(const std::string& s) { return std::string(text::trimWhitespaceAndNewlines(s)); }
}  // namespace

StartPageSearchController::StartPageSearchController(StartSearchField& field, Hooks hooks)
    : field_(field), hooks_(std::move(hooks)) {}

void StartPageSearchController::notify() {
    if (hooks_.changed) hooks_.changed();
}

// Notifies at most once, and not at all when everything was already reset, so it can be called
// freely.
void StartPageSearchController::dismissSuggestions() {
    bool changed = false;
    if (isShowing_) isShowing_ = false, changed = true;
    if (selectedIndex_ != -1) selectedIndex_ = -1, changed = true;
    if (!suggestions_.empty()) suggestions_.clear(), changed = true;
    if (changed) notify();
}

void StartPageSearchController::updateSuggestions(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) {
        dismissSuggestions();
        return;
    }
    suggestions_ = hooks_.suggestions ? hooks_.suggestions(t, kMaxRows) : std::vector<StartSuggestionRow>{};
    // The limit is passed to the hook but enforced here too, in case it returns more rows.
    if (suggestions_.size() > static_cast<std::size_t>(kMaxRows)) suggestions_.resize(kMaxRows);
    // The old index pointed into the previous rows, so the highlight starts afresh.
    selectedIndex_ = -1;
    isShowing_ = !suggestions_.empty();
    notify();
}

void StartPageSearchController::userEdited(bool wasDeletion, bool isComposing) {
    typed_ = field_.text();
    hasInlineCompletion_ = false;
    updateSuggestions(typed_);
    // Completing after a deletion would put back what was just removed, and changing the text
    // during composition would disturb the input method.
    if (wasDeletion || isComposing || typed_.empty() || !hooks_.inlineCompletion) return;
    auto completion = hooks_.inlineCompletion(typed_);
    // The completion must strictly extend the typed text, with matching case. For "exa" and
    // "example", the field shows "example" with 3 to 7 selected, so the next keystroke replaces
    // the added part.
    if (!completion || completion->size() <= typed_.size() || completion->compare(0, typed_.size(), typed_) != 0)
        return;
    field_.setText(*completion);
    field_.setSelection(static_cast<int>(typed_.size()), static_cast<int>(completion->size()));
    hasInlineCompletion_ = true;
}

// The flag alone is not enough: the user may have moved the caret or changed the selection since
// the completion was added.
bool StartPageSearchController::hasInlineCompletionAtEnd() const {
    if (!hasInlineCompletion_) return false;
    int start = 0, end = 0;
    field_.selection(start, end);
    return start != end && end == static_cast<int>(field_.text().size());
}

bool StartPageSearchController::moveSelection(int delta) {
    // With the list hidden, the first press only opens it and highlights nothing; the next press
    // picks a row.
    if (!isShowing_) {
        const std::string t = trimmed(field_.text());
        if (t.empty()) return false;
        updateSuggestions(t);
        return isShowing_;
    }
    const int n = static_cast<int>(suggestions_.size());
    if (n == 0) return false;
    if (selectedIndex_ < 0) selectedIndex_ = delta >= 1 ? 0 : n - 1;
    else selectedIndex_ = ((selectedIndex_ + delta) % n + n) % n;
    hasInlineCompletion_ = false;
    field_.setText(suggestions_[static_cast<std::size_t>(selectedIndex_)].completionText);
    notify();
    return true;
}

// Fills the field and looks up suggestions for the new text without navigating.
bool StartPageSearchController::acceptSelected() {
    if (!isShowing_ || selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(suggestions_.size())) return false;
    const std::string completion = suggestions_[static_cast<std::size_t>(selectedIndex_)].completionText;
    field_.setText(completion);
    updateSuggestions(completion);
    return true;
}

// Returns whether the key was used up; false leaves it to the caller, as with the right arrow when
// there is no completion to accept.
bool StartPageSearchController::handleKey(Key key) {
    switch (key) {
        case Key::down: return moveSelection(1);
        case Key::up: return moveSelection(-1);
        case Key::tab:
        case Key::right:
            if (hasInlineCompletionAtEnd()) {
                const int end = static_cast<int>(field_.text().size());
                field_.setSelection(end, end);
                hasInlineCompletion_ = false;
                return true;
            }
            return key == Key::tab ? acceptSelected() : false;
        case Key::returnKey:
            performSearch(field_.text());
            field_.giveUpFocus();
            return true;
        case Key::escape:
            // Escape undoes one layer per press: first the completion, then the list, and finally
            // the focus.
            if (hasInlineCompletion_) {
                hasInlineCompletion_ = false;
                field_.setText(typed_);
                return true;
            }
            if (isShowing_) {
                dismissSuggestions();
                return true;
            }
            setFocused(false);
            field_.giveUpFocus();
            return true;
    }
    return false;
}

void StartPageSearchController::setFocused(bool focused) {
    if (isFocused_ == focused) return;
    isFocused_ = focused;
    if (focused) {
        if (hooks_.dismissToolbarSuggestions) hooks_.dismissToolbarSuggestions();
    } else {
        dismissSuggestions();
    }
    notify();
}

void StartPageSearchController::commit(const StartSuggestionRow& chosen) {
    const StartSuggestionRow row = chosen;  // the row may be one of ours, cleared just below
    dismissSuggestions();
    setFocused(false);
    field_.giveUpFocus();
    if (hooks_.navigate) hooks_.navigate(row.url);
}

void StartPageSearchController::performSearch(std::optional<std::string> text) {
    const std::string t = trimmed(text ? *text : field_.text());
    // Rows are copied and the target resolved before dismissSuggestions clears the rows and resets
    // the index. Without a resolver, the trimmed text itself is the target.
    const std::vector<StartSuggestionRow> rows = isShowing_ ? suggestions_ : std::vector<StartSuggestionRow>{};
    const std::string target = t.empty()                  ? std::string()
                               : hooks_.resolveSubmission ? hooks_.resolveSubmission(t, rows, selectedIndex_)
                                                          : t;
    dismissSuggestions();
    setFocused(false);
    if (!target.empty() && hooks_.navigate) hooks_.navigate(target);
}

void StartPageSearchController::clear() {
    hasInlineCompletion_ = false;
    typed_.clear();
    field_.setText("");
    dismissSuggestions();
}

void StartPageSearchController::activeTabChanged() {
    if (!field_.text().empty()) field_.setText("");
    typed_.clear();
    hasInlineCompletion_ = false;
    // Needed besides setFocused, which returns early when the field was not focused and would
    // leave the rows in place.
    dismissSuggestions();
    setFocused(false);
}

}  // namespace ostrel
