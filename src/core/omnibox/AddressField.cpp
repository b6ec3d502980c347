/*
 * Runs the address field: edits, keys, focus and page changes come in, and the published query,
 * rows, highlight and display snapshot go out. showText puts a replaced query into the widget,
 * sparing a composition or a matching completion; textEdited takes the user's edits back,
 * refreshes the rows and may then write a completed tail. Entering and leaving focus switch the
 * text between the page's full address and its display form. Submitting resolves the target while
 * the rows still exist, leaves editing, and only then opens it.
 */
#include "core/omnibox/AddressField.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/TextTrim.h"
#include "core/omnibox/OmniboxAddressText.h"
#include "core/omnibox/OmniboxSuggestionPolicy.h"

namespace ostrel {

using omniboxtext::characterCount;

AddressField::AddressField(AddressFieldRules rules) : rules_(std::move(rules)) {}

void AddressField::attach(OmniboxTextField* field) {
    field_ = field;
    if (field_) {
        size_t end = characterCount(text.get());
        // A widget that already holds the query is not rewritten, so its caret stays where it is.
        if (field_->text() != text.get()) field_->setText(text.get(), end, end);
    }
    publishDisplay();
}

void AddressField::detach(const OmniboxTextField* field) {
    if (field_ == field) field_ = nullptr;
}

std::string AddressField::displayAddress() const { return displayAddress_; }

// Call this after the other values are set: the snapshot is built from them as they stand now.
void AddressField::publishDisplay() {
    const bool focused = isFocused.get();
    display.setIfChanged(AddressFieldDisplay{
        .text = text.get(),
        .isFocused = focused,
        .isPanelPresented = focused && isShowingSuggestions.get() && !suggestions.get().empty(),
        .showsClearAndGo = focused && !text.get().empty(),
    });
}

// --- The query and the field ---

void AddressField::showText(const std::string& value) {
    text.setIfChanged(value);
    if (!field_) return;
    // A composition in progress belongs to the input method until it commits.
    if (field_->isComposing()) return;
    std::string shown = field_->text();
    // A completion of this very query on display stays.
    if (lastUserQuery_ == value && inlineDisplayed_ && shown == *inlineDisplayed_) return;
    // Settled before the early return below: text set by the model is a query without a
    // completion, even when the widget already shows it.
    lastUserQuery_ = value;
    inlineDisplayed_.reset();
    if (shown == value) return;
    size_t end = characterCount(value);
    field_->setText(value, end, end);
}

void AddressField::setText(const std::string& value) {
    showText(value);
    publishDisplay();
}

// A bare caret does not count, but a selection of the whole text does.
bool AddressField::selectionReachesEnd() const {
    if (!field_) return false;
    size_t length = characterCount(field_->text());
    return field_->selectionStart() < field_->selectionEnd() && field_->selectionEnd() == length;
}

void AddressField::textEdited() {
    if (!field_) return;
    bool composing = field_->isComposing();
    std::string typed = field_->text();
    // The flag covers a single edit. It is read and cleared here, so the next typed character can
    // complete again.
    bool wasDeleting = isDeletingBackwardOrForward_;
    isDeletingBackwardOrForward_ = false;
    lastUserQuery_ = typed;
    inlineDisplayed_.reset();
    text.setIfChanged(typed);
    updateRows(typed);

    // The rows follow every edit, the completion does not: after a deletion it would put back what
    // was just removed, and during a composition it would overwrite the input method's text.
    if (wasDeleting || composing || typed.empty() || !rules_.inlineCompletion) return publishDisplay();
    auto completion = rules_.inlineCompletion(typed);
    if (!completion) return publishDisplay();
    size_t typedLength = characterCount(typed);
    size_t completionLength = characterCount(*completion);
    if (typedLength >= completionLength) return publishDisplay();
    // The tail is selected by offset, so the completion has to begin with the typed text, letter
    // case aside.
    if (!omniboxtext::lowercased(*completion).starts_with(omniboxtext::lowercased(typed))) return publishDisplay();
    // Only with the caret at the end: typing in the middle completes nothing.
    if (field_->selectionStart() != typedLength || field_->selectionEnd() != typedLength) return publishDisplay();
    inlineDisplayed_ = *completion;
    // With "git" completed to "github.com", characters 3 to 10 are selected and the next key
    // replaces them. The published query stays "git".
    field_->setText(*completion, typedLength, completionLength);
    publishDisplay();
}

// Makes the whole shown text the query and fetches rows for it. Both callers check
// selectionReachesEnd first, which is false without a widget, so field_ is set here.
void AddressField::acceptInlineSelection() {
    std::string value = field_->text();
    inlineDisplayed_.reset();
    lastUserQuery_ = value;
    size_t end = characterCount(value);
    field_->setText(value, end, end);
    text.setIfChanged(value);
    updateRows(value);
}

bool AddressField::performCommand(OmniboxFieldCommand command) {
    switch (command) {
        case OmniboxFieldCommand::deleteBackward:
            // The field deletes (with a tail selected, exactly the tail); the change that follows completes nothing.
            isDeletingBackwardOrForward_ = true;
            return false;
        case OmniboxFieldCommand::moveDown: return moveSelection(1);
        case OmniboxFieldCommand::moveUp: return moveSelection(-1);
        case OmniboxFieldCommand::insertTab:
            if (selectionReachesEnd()) {
                acceptInlineSelection();
                return true;
            }
            // With no selection reaching the end, Tab takes the highlighted row; if there is none,
            // the key is left to the field.
            return acceptSelectedRow();
        case OmniboxFieldCommand::moveRight:
            // A completion must be on display as well, so Right keeps its ordinary meaning for a
            // selection the user made.
            if (inlineDisplayed_ && selectionReachesEnd()) {
                acceptInlineSelection();
                return true;
            }
            return false;
        case OmniboxFieldCommand::insertNewline: {
            // The widget's text includes a completed tail, so Enter submits the full text shown
            // and not just the typed part.
            std::string value = field_ ? field_->text() : text.get();
            inlineDisplayed_.reset();
            lastUserQuery_ = value;
            text.setIfChanged(value);
            // The submission runs while the rows are still there: it may resolve to the selected one.
            submit(value);
            if (field_) field_->giveUpFocus();
            return true;
        }
        case OmniboxFieldCommand::cancel: {
            // Takes the completed tail back first, leaving what the user typed.
            if (field_ && inlineDisplayed_ && field_->text() != lastUserQuery_) {
                inlineDisplayed_.reset();
                size_t end = characterCount(lastUserQuery_);
                field_->setText(lastUserQuery_, end, end);
            }
            // One press closes the rows and keeps the focus; with the rows closed, the next one
            // leaves the field.
            bool dismissed = isShowingSuggestions.get();
            if (dismissed) {
                dismissRows();
            } else if (field_) {
                field_->giveUpFocus();
            } else {
                // Without a widget no focus signal will arrive, so the change is made directly.
                focusChanged(false);
            }
            return true;
        }
    }
    return false;
}

// --- Rows ---

void AddressField::showRows(std::vector<OmniboxSuggestion> rows) {
    const bool any = !rows.empty();
    suggestions = std::move(rows);
    // An index into the old rows means nothing in the new ones, so each refresh drops the
    // highlight.
    selectedIndex = -1;
    isShowingSuggestions = any;
    publishDisplay();
}

void AddressField::updateRows(const std::string& value) {
    std::string trimmed(text::trimWhitespaceAndNewlines(value));
    if (trimmed.empty() || !rules_.rows) return dismissRows();
    showRows(rules_.rows(trimmed));
}

void AddressField::dismissRows() {
    isShowingSuggestions.setIfChanged(false);
    selectedIndex.setIfChanged(-1);
    if (!suggestions.get().empty()) suggestions.set({});
    publishDisplay();
}

// The upper bound is left to the users of the index: acceptSelectedRow refuses one past the last
// row and moveSelection wraps it.
void AddressField::selectRow(int index) { selectedIndex.setIfChanged(index < 0 ? -1 : index); }

void AddressField::setShowingRows(bool shown) {
    isShowingSuggestions.setIfChanged(shown);
    publishDisplay();
}

bool AddressField::moveSelection(int delta) {
    if (isShowingSuggestions.get()) {
        int n = static_cast<int>(suggestions.get().size());
        if (n == 0) return false;
        int i = selectedIndex.get();
        // With no highlight, down starts at the first row and up at the last. Otherwise it wraps:
        // of 3 rows, down from 2 gives 0, and up from 0 gives -1 % 3 = -1, which the added 3 turns
        // into 2.
        int next = i < 0 ? (delta > 0 ? 0 : n - 1) : ((i + delta) % n + n) % n;
        selectRow(next);
        // Shows the row's text without asking for new rows, so the list stays put while the arrows
        // walk through it.
        showText(suggestions.get()[static_cast<size_t>(next)].completionText);
        publishDisplay();
        return true;
    }
    // With the rows closed, an arrow only opens them for the current query and highlights nothing.
    // The key counts as used only if rows came back.
    std::string trimmed(text::trimWhitespaceAndNewlines(text.get()));
    if (trimmed.empty()) return false;
    updateRows(trimmed);
    return isShowingSuggestions.get();
}

bool AddressField::acceptSelectedRow() {
    const auto& rows = suggestions.get();
    int i = selectedIndex.get();
    if (!isShowingSuggestions.get() || i < 0 || i >= static_cast<int>(rows.size())) return false;
    // A copy, because updateRows replaces the list this row lives in.
    std::string value = rows[static_cast<size_t>(i)].completionText;
    showText(value);
    updateRows(value);
    return true;
}

// --- Focus and the page ---

void AddressField::enterEditing() {
    // Untouched text becomes the page's address exactly as loaded, so that Enter reloads that
    // very address (scheme, port, query and fragment kept).
    if (text.get() == displayAddress()) showText(activePage_.url);
    // Taken after the swap above, so that activePageChanged can tell typing from an untouched
    // field.
    entryText_ = text.get();
    isFocused.setIfChanged(true);
}

// dismissRows publishes before the page's address is back in the text, so each caller publishes
// once more afterwards.
void AddressField::leaveEditing() {
    inlineDisplayed_.reset();
    isFocused.setIfChanged(false);
    dismissRows();
    showText(displayAddress());
}

void AddressField::focusChanged(bool focused) {
    // Repeated reports are ignored, so a loss of focus signalled after submit has already left
    // editing does nothing.
    if (focused == isFocused.get()) return;
    if (focused) {
        enterEditing();
    } else {
        leaveEditing();
    }
    publishDisplay();
}

void AddressField::activePageChanged(const ActivePage& page) {
    // Compared before activePage_ is overwritten below.
    const bool tabChanged = page.tabID != activePage_.tabID;
    if (page.url != activePage_.url) {
        displayAddress_ = URLPolicy::isHomeURL(page.url) ? std::string() : URLPolicy::displayAddress(page.url);
    }
    activePage_ = page;
    // The home page is kept as an empty url, so focusing the field there offers an empty text and
    // not the home URL.
    if (URLPolicy::isHomeURL(activePage_.url)) activePage_.url.clear();
    if (tabChanged) dismissRows();
    // While focused, a new address in the same tab leaves the text alone; only a change of tab can
    // replace it.
    if (!isFocused.get()) {
        // Idle, the field always shows the page.
        showText(displayAddress());
    } else if (tabChanged) {
        // A composition counts as typing even while the query still equals the entry text.
        const bool typed = text.get() != entryText_ || (field_ && field_->isComposing());
        // Typing stays in the field; an untouched field shows the tab that came forward.
        if (!typed) {
            inlineDisplayed_.reset();
            entryText_ = activePage_.url;
            showText(entryText_);
            // All selected as on focus: typing replaces it, Enter opens this tab's own address.
            if (field_ && !field_->isComposing() && field_->text() == entryText_) {
                field_->setText(entryText_, 0, characterCount(entryText_));
            }
        }
    }
    publishDisplay();
}

void AddressField::submit(const std::optional<std::string>& value) {
    std::string trimmed(text::trimWhitespaceAndNewlines(value.value_or(text.get())));
    // Resolved against the rows on display; leaving the field first would close them.
    std::string target =
        OmniboxSuggestionPolicy::resolveSubmissionTarget(trimmed,
                                                         isShowingSuggestions.get() ? suggestions.get()
                                                                                    : std::vector<OmniboxSuggestion>{},
                                                         selectedIndex.get());
    leaveEditing();
    publishDisplay();
    // An empty target still ends editing, but opens nothing.
    if (!target.empty() && rules_.open) rules_.open(target);
    if (field_ && field_->hasFocus()) field_->giveUpFocus();
    // Opening and giving up focus may call back into this object, so the text and the snapshot are
    // settled once more.
    showText(displayAddress());
    publishDisplay();
}

// Opens the row's own url without resolving the query; the rest follows the order of submit.
void AddressField::rowClicked(const OmniboxSuggestion& row) {
    std::string url = row.url;  // the rows it came from go away
    leaveEditing();
    publishDisplay();
    if (rules_.open) rules_.open(url);
    if (field_ && field_->hasFocus()) field_->giveUpFocus();
    showText(displayAddress());
    publishDisplay();
}

void AddressField::panelDismissed() {
    dismissRows();
    if (field_ && field_->hasFocus()) field_->giveUpFocus();
    // Covers use without a widget. If giving up focus has already reported the loss, this call
    // returns at once.
    focusChanged(false);
}

void AddressField::clearText() {
    showText("");
    // This also publishes the emptied text, so no separate publish follows.
    dismissRows();
}

}  // namespace ostrel
