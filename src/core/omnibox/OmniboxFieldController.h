#pragma once
// The address field's own behaviour, without a toolkit: it keeps the user's query apart from an
// inline-completed tail, reports edits to its host, and turns the arrow, Tab, Return and Escape
// keys into calls on the host. The host supplies the callbacks; the field is an OmniboxTextField.
#include "core/omnibox/OmniboxTextField.h"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

struct OmniboxFieldCallbacks {
    // The query to the full text to show (query plus completed tail), or nothing.
    std::function<std::optional<std::string>(const std::string&)> inlineCompletionProvider;
    // The query after an edit, or the full text after a completion was accepted.
    std::function<void(const std::string&)> onUserInput;
    // +1 Down, -1 Up; true when the host used the key.
    std::function<bool(int)> onMoveSelection;
    // Tab without a completed tail; true when the host used the key.
    std::function<bool()> onAcceptSuggestion;
    // Escape; true when the host dismissed something.
    std::function<bool()> onCancelSuggestions;
    // Return, with the full text on display.
    std::function<void(const std::string&)> onSubmit;
    // The host-side text (the query) was written by the field.
    std::function<void(const std::string&)> onTextChanged;
};

enum class OmniboxFieldCommand {
    deleteBackward,  // every deleting key: Backspace, Delete, with or without a word modifier
    moveUp,
    moveDown,
    moveRight,
    insertTab,
    insertNewline,
    cancel,  // Escape
};

class OmniboxFieldController {
public:
    OmniboxFieldController(OmniboxTextField& field, OmniboxFieldCallbacks callbacks);

    // The query: what the user typed, never a completed tail.
    const std::string& text() const { return text_; }
    // The host changes the query (a new page address, a row's text). Skipped while an input method
    // composes, and while a completion of this very query is on display.
    void setText(const std::string& text);

    // After each edit by the user.
    void fieldTextDidChange();
    // true: the command was handled here; false: the field's default handling applies.
    bool performCommand(OmniboxFieldCommand command);
    void fieldDidEndEditing();

    bool isShowingInlineCompletion() const { return activeInlineDisplayedString_.has_value(); }
    const std::string& lastUserQuery() const { return lastUserQuery_; }

private:
    void acceptInlineSelection();
    void writeText(const std::string& text);
    bool selectionReachesEnd() const;

    OmniboxTextField& field_;
    OmniboxFieldCallbacks callbacks_;
    std::string text_;
    std::string lastUserQuery_;
    std::optional<std::string> activeInlineDisplayedString_;
    bool isDeletingBackwardOrForward_ = false;
};

}  // namespace ostrel
