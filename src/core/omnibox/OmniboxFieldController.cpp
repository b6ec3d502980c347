/*
 * Tracks the user's query separately from the completed text on display, so a suggested tail is
 * not mistaken for typing. An edit is recorded and reported to the host first; only then is a
 * completion requested and shown with its tail selected. Key commands accept that tail, drop it or
 * pass to the host. A deleting command must arrive before the text change it causes, because it
 * sets a flag that the next change consumes.
 */
#include "core/omnibox/OmniboxFieldController.h"

#include "core/omnibox/OmniboxAddressText.h"

namespace ostrel {

using omniboxtext::characterCount;

// The field is held by reference and must outlive the controller.
OmniboxFieldController::OmniboxFieldController(OmniboxTextField& field, OmniboxFieldCallbacks callbacks)
    : field_(field), callbacks_(std::move(callbacks)) {}

void OmniboxFieldController::writeText(const std::string& text) {
    // Equal text is not reported again. The new value is stored before the callback runs, so a
    // host reading text() from it sees the change.
    if (text_ == text) return;
    text_ = text;
    if (callbacks_.onTextChanged) callbacks_.onTextChanged(text_);
}

bool OmniboxFieldController::selectionReachesEnd() const {
    size_t length = characterCount(field_.text());
    // Selection positions count characters, not bytes, hence the comparison with characterCount. A
    // bare caret at the end does not qualify.
    return field_.selectionStart() < field_.selectionEnd() && field_.selectionEnd() == length;
}

void OmniboxFieldController::setText(const std::string& text) {
    // Assigned directly rather than through writeText, so the host is not notified of its own
    // change. It takes effect even when the field is left alone below.
    text_ = text;
    // A composition in progress belongs to the input method until it commits.
    if (field_.isComposing()) return;
    std::string shown = field_.text();
    // With "exa" typed and "example.com" on display, a host handing "exa" back must not wipe the
    // selected tail.
    if (lastUserQuery_ == text && activeInlineDisplayedString_ && shown == *activeInlineDisplayedString_) return;
    if (shown == text) return;
    lastUserQuery_ = text;
    activeInlineDisplayedString_.reset();
    size_t end = characterCount(text);
    field_.setText(text, end, end);
}

void OmniboxFieldController::fieldTextDidChange() {
    bool composing = field_.isComposing();
    std::string typed = field_.text();
    // Read and cleared before any return, so one deletion suppresses completion for one change
    // only.
    bool wasDeleting = isDeletingBackwardOrForward_;
    isDeletingBackwardOrForward_ = false;
    lastUserQuery_ = typed;
    activeInlineDisplayedString_.reset();
    writeText(typed);
    if (callbacks_.onUserInput) callbacks_.onUserInput(typed);

    if (wasDeleting || composing || typed.empty() || !callbacks_.inlineCompletionProvider) return;
    auto completion = callbacks_.inlineCompletionProvider(typed);
    if (!completion) return;
    size_t typedLength = characterCount(typed);
    size_t completionLength = characterCount(*completion);
    // Without extra characters there would be no tail to select.
    if (typedLength >= completionLength) return;
    if (!omniboxtext::lowercased(*completion).starts_with(omniboxtext::lowercased(typed))) return;
    // An edit in the middle of the text gets no completion, since showing one would move the caret
    // away from it.
    if (field_.selectionStart() != typedLength || field_.selectionEnd() != typedLength) return;
    activeInlineDisplayedString_ = *completion;
    // For "exa" and "example.com" characters 3 to 11 are selected, so typing on replaces the tail.
    field_.setText(*completion, typedLength, completionLength);
}

void OmniboxFieldController::acceptInlineSelection() {
    std::string value = field_.text();
    activeInlineDisplayedString_.reset();
    lastUserQuery_ = value;
    size_t end = characterCount(value);
    field_.setText(value, end, end);
    // The accepted text now becomes the query, and text() is updated before onUserInput runs.
    writeText(value);
    if (callbacks_.onUserInput) callbacks_.onUserInput(value);
}

bool OmniboxFieldController::performCommand(OmniboxFieldCommand command) {
    switch (command) {
    case OmniboxFieldCommand::deleteBackward:
        // The field deletes (with a tail selected, exactly the tail); the change that follows completes nothing.
        isDeletingBackwardOrForward_ = true;
        return false;
    case OmniboxFieldCommand::moveDown:
        return callbacks_.onMoveSelection && callbacks_.onMoveSelection(1);
    case OmniboxFieldCommand::moveUp:
        return callbacks_.onMoveSelection && callbacks_.onMoveSelection(-1);
    case OmniboxFieldCommand::insertTab:
        if (selectionReachesEnd()) {
            acceptInlineSelection();
            return true;
        }
        return callbacks_.onAcceptSuggestion && callbacks_.onAcceptSuggestion();
    case OmniboxFieldCommand::moveRight:
        // Right needs a recorded completion as well; over any other selection it keeps the field's
        // own behaviour.
        if (activeInlineDisplayedString_ && selectionReachesEnd()) {
            acceptInlineSelection();
            return true;
        }
        return false;
    case OmniboxFieldCommand::insertNewline: {
        std::string value = field_.text();
        activeInlineDisplayedString_.reset();
        lastUserQuery_ = value;
        // Written before onSubmit, so text() already equals the submitted value there.
        writeText(value);
        // The submission runs while the rows are still there: it may resolve to the selected one.
        if (callbacks_.onSubmit) callbacks_.onSubmit(value);
        field_.giveUpFocus();
        return true;
    }
    case OmniboxFieldCommand::cancel: {
        // Puts the query back first, turning "example.com" into "exa" again with the caret after
        // it.
        if (activeInlineDisplayedString_ && field_.text() != lastUserQuery_) {
            activeInlineDisplayedString_.reset();
            size_t end = characterCount(lastUserQuery_);
            field_.setText(lastUserQuery_, end, end);
        }
        bool dismissed = callbacks_.onCancelSuggestions && callbacks_.onCancelSuggestions();
        // Focus is kept while the host still had something to dismiss; another Escape with nothing
        // left gives it up.
        if (!dismissed) field_.giveUpFocus();
        return true;
    }
    }
    return false;
}

void OmniboxFieldController::fieldDidEndEditing() { activeInlineDisplayedString_.reset(); }

}  // namespace ostrel
