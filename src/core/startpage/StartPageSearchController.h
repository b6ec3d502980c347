#pragma once
// The start page's search box without a toolkit: its text, its own suggestion list and the keys
// that move through it. The view hands in a text field behind a small interface and the session's
// operations as hooks (this folder cannot see the session).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// What the box needs of its text field; the view implements it on a GTK entry, tests on a fake.
class StartSearchField {
public:
    virtual ~StartSearchField() = default;
    virtual std::string text() const = 0;
    // Replaces the text without reporting it as the user's input; the caret goes to the end.
    virtual void setText(const std::string& text) = 0;
    // Byte offsets of the selection; equal when only the caret is shown.
    virtual void selection(int& start, int& end) const = 0;
    virtual void setSelection(int start, int end) = 0;
    virtual void giveUpFocus() = 0;
};

struct StartSuggestionRow {
    std::string url;
    std::string completionText;
    bool operator==(const StartSuggestionRow&) const = default;
};

class StartPageSearchController {
public:
    static constexpr int kMaxRows = 8;

    struct Hooks {
        // Up to maxCount rows for a trimmed, non-blank text (never a search row).
        std::function<std::vector<StartSuggestionRow>(const std::string& text, int maxCount)> suggestions;
        // The address a submitted text opens given the rows shown and the highlighted one.
        std::function<std::string(const std::string& text, const std::vector<StartSuggestionRow>& rows, int selected)>
            resolveSubmission;
        std::function<std::optional<std::string>(const std::string& text)> inlineCompletion;
        std::function<void(const std::string& address)> navigate;
        std::function<void()> dismissToolbarSuggestions;
        // Called after any change of the list, the highlight or the focus flag.
        std::function<void()> changed;
    };

    enum class Key { down, up, tab, right, returnKey, escape };

    StartPageSearchController(StartSearchField& field, Hooks hooks);

    const std::vector<StartSuggestionRow>& suggestions() const { return suggestions_; }
    int selectedIndex() const { return selectedIndex_; }
    bool isShowingSuggestions() const { return isShowing_; }
    bool isFocused() const { return isFocused_; }
    // The dropdown is drawn: the start page is the active tab, the box has the focus and rows exist.
    bool isDropdownVisible(bool activeTabIsStartPage) const {
        return activeTabIsStartPage && isFocused_ && isShowing_ && !suggestions_.empty();
    }

    // The user typed, pasted or deleted; the field already holds the new text.
    void userEdited(bool wasDeletion, bool isComposing);
    // True when the key was used; false leaves it its normal meaning in the field.
    bool handleKey(Key key);
    void setFocused(bool focused);
    void commit(const StartSuggestionRow& row);
    // Return in the field, or the go button (no text: the field's).
    void performSearch(std::optional<std::string> text = std::nullopt);
    void clear();
    void dismissSuggestions();
    // Another tab became active.
    void activeTabChanged();

    bool moveSelection(int delta);
    bool acceptSelected();
    void updateSuggestions(const std::string& text);

private:
    bool hasInlineCompletionAtEnd() const;
    void notify();

    StartSearchField& field_;
    Hooks hooks_;
    std::vector<StartSuggestionRow> suggestions_;
    int selectedIndex_ = -1;
    bool isShowing_ = false;
    bool isFocused_ = false;
    std::string typed_;  // the text as the user typed it, before any inline completion
    bool hasInlineCompletion_ = false;
};

}  // namespace ostrel
