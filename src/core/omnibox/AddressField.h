#pragma once
// The address field as one state machine, without a toolkit: the query and the inline-completed
// tail, the active page's address and which tab it came from, focus, the suggestion rows and the
// highlighted one. Its inputs are the field's edits and keys, focus changes and the active page;
// its outputs are the published state below. A view forwards the toolkit's signals and renders;
// the rules it calls (ranking, completion, opening an address) are the session's. Main thread only.
#include "core/foundation/Published.h"
#include "core/omnibox/OmniboxSuggestion.h"
#include "core/omnibox/OmniboxTextField.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct AddressFieldRules {
    // The rows for a trimmed, non-empty text, best first.
    std::function<std::vector<OmniboxSuggestion>(const std::string&)> rows;
    // The query to the full text to show (query plus completed tail), or nothing.
    std::function<std::optional<std::string>(const std::string&)> inlineCompletion;
    // Opens what a submission or a row resolved to; never called with an empty text.
    std::function<void(const std::string&)> open;
};

// The page the field follows: the active tab and its address ("" for the start page or no tab).
struct ActivePage {
    std::optional<std::string> tabID;
    std::string url;
    bool operator==(const ActivePage&) const = default;
};

// What the chrome draws besides the text itself.
struct AddressFieldDisplay {
    std::string text;  // the query while focused, the page's display address otherwise
    bool isFocused = false;
    bool isPanelPresented = false;  // focused, rows shown and some there
    bool showsClearAndGo = false;   // focused with some text
    bool operator==(const AddressFieldDisplay&) const = default;
};

class AddressField {
public:
    explicit AddressField(AddressFieldRules rules);
    AddressField(const AddressField&) = delete;
    AddressField& operator=(const AddressField&) = delete;

    Published<AddressFieldDisplay, AddressField> display;
    // The same state under the names the rest of the program reads.
    Published<std::string, AddressField> text{std::string()};
    Published<bool, AddressField> isFocused{false};
    Published<std::vector<OmniboxSuggestion>, AddressField> suggestions;
    Published<int, AddressField> selectedIndex{-1};  // -1: no row highlighted
    Published<bool, AddressField> isShowingSuggestions{false};

    // The view's text widget; the model writes the text and the completed tail into it and reads
    // its caret. Without one (headless use) only the published state changes.
    void attach(OmniboxTextField* field);
    // The widget goes away; a newer one attached since stays.
    void detach(const OmniboxTextField* field);

    // --- Inputs ---
    // The user edited the field (its text and caret are read from it).
    void textEdited();
    // A key; true when the model used it, false to leave it to the field's default handling.
    bool performCommand(OmniboxFieldCommand command);
    void focusChanged(bool focused);
    void activePageChanged(const ActivePage& page);
    // Return or the go button; nullopt: the current text.
    void submit(const std::optional<std::string>& text);
    void rowClicked(const OmniboxSuggestion& row);
    // The panel closed itself (a click elsewhere).
    void panelDismissed();
    void clearText();

    // --- Operations the session offers under its own names ---
    // Rows for the text (trimmed); blank text dismisses them.
    void updateRows(const std::string& text);
    void dismissRows();
    void selectRow(int index);
    void setShowingRows(bool shown);
    // The host replaces the query (skipped while an input method composes in the field).
    void setText(const std::string& text);

    bool isShowingInlineCompletion() const { return inlineDisplayed_.has_value(); }
    const std::string& lastUserQuery() const { return lastUserQuery_; }
    const ActivePage& activePage() const { return activePage_; }
    // What the field took on focus; while the text still equals it, nothing was typed.
    const std::string& entryText() const { return entryText_; }

private:
    std::string displayAddress() const;
    void showText(const std::string& text);
    void showRows(std::vector<OmniboxSuggestion> rows);
    void enterEditing();
    void leaveEditing();
    void acceptInlineSelection();
    bool selectionReachesEnd() const;
    bool moveSelection(int delta);
    bool acceptSelectedRow();
    void publishDisplay();

    AddressFieldRules rules_;
    OmniboxTextField* field_ = nullptr;
    ActivePage activePage_;
    std::string displayAddress_;
    std::string entryText_;
    std::string lastUserQuery_;
    std::optional<std::string> inlineDisplayed_;
    bool isDeletingBackwardOrForward_ = false;
};

}  // namespace ostrel
