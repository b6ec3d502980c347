/*
 * Joins the field controller to the host: edits and keys arrive through the callbacks given to
 * controller_, and text goes back through setCurrentText. Without focus the field follows the
 * active page's display address; with focus, typed text survives tab and address changes.
 * entryText_, recorded on gaining focus, is what later tells typed text from untouched text.
 * Submitting and clicking a row call the host first and drop the focus afterwards, because losing
 * focus dismisses the rows.
 */
#include "core/omnibox/OmniboxToolbarModel.h"

#include "core/common/URLPolicy.h"
#include "core/omnibox/OmniboxAddressText.h"
#include "core/foundation/TextTrim.h"

namespace ostrel {

// The callbacks capture this, and host and field are held by reference, so both must outlive the
// model.
OmniboxToolbarModel::OmniboxToolbarModel(OmniboxToolbarHost& host, OmniboxTextField& field)
    : host_(host),
      textField_(field),
      controller_(field, OmniboxFieldCallbacks{
                             .inlineCompletionProvider = [this](const std::string& t) { return host_.inlineCompletion(t); },
                             .onUserInput = [this](const std::string& t) { host_.updateSuggestions(t); },
                             .onMoveSelection = [this](int delta) { return handleMoveSuggestionSelection(delta); },
                             .onAcceptSuggestion = [this] { return handleAcceptSelectedSuggestion(); },
                             .onCancelSuggestions =
                                 [this] {
                                     // Read before dismissing, since the result reports whether
                                     // there were suggestions to close.
                                     bool showing = host_.isShowingSuggestions();
                                     if (showing) host_.dismissSuggestions();
                                     return showing;
                                 },
                             .onSubmit = [this](const std::string& t) { submitNavigation(t); },
                             .onTextChanged = {},
                         }) {
    syncDisplayAddress();
}

std::string OmniboxToolbarModel::displayAddressOfActivePage() const {
    auto url = host_.activePageURL();
    return url ? URLPolicy::displayAddress(*url) : std::string();
}

void OmniboxToolbarModel::setCurrentText(const std::string& text) { controller_.setText(text); }

void OmniboxToolbarModel::syncDisplayAddress() { setCurrentText(displayAddressOfActivePage()); }

void OmniboxToolbarModel::focusChanged(bool focused) {
    // Makes repeated reports harmless. The methods below give up the field's focus and then call
    // this themselves, so the same loss may be announced twice.
    if (focused == isFocused_) return;
    isFocused_ = focused;
    if (focused) {
        // Untouched text becomes the page's address exactly as loaded, so that Enter reloads that
        // very address (scheme, port, query and fragment kept).
        if (currentText() == displayAddressOfActivePage()) setCurrentText(host_.activePageURL().value_or(""));
        // Taken after the switch to the full address; recorded earlier, an untouched field could
        // look typed in.
        entryText_ = currentText();
    } else {
        controller_.fieldDidEndEditing();
        host_.dismissSuggestions();
        syncDisplayAddress();
    }
    host_.setFocused(focused);
}

void OmniboxToolbarModel::activeTabChanged() {
    host_.dismissSuggestions();
    if (!isFocused_) return syncDisplayAddress();
    // Preedit text is not part of the committed text, so composition needs its own test or a tab
    // switch would interrupt it.
    if (currentText() != entryText_ || textField_.isComposing()) return;
    // Nothing typed: the new tab's address, all selected as on focus; Enter would otherwise open
    // the old tab's address in this one.
    entryText_ = host_.activePageURL().value_or("");
    setCurrentText(entryText_);
    // Selects everything, but only if the field really holds the new address. The end is counted
    // in characters, not bytes, as the field's positions are.
    if (textField_.text() == entryText_) textField_.setText(entryText_, 0, omniboxtext::characterCount(entryText_));
}

void OmniboxToolbarModel::activePageURLChanged() {
    if (!isFocused_) syncDisplayAddress();
}

bool OmniboxToolbarModel::handleMoveSuggestionSelection(int delta) {
    if (host_.isShowingSuggestions()) {
        const auto& rows = host_.suggestions();
        int n = static_cast<int>(rows.size());
        if (n == 0) return false;
        int i = host_.selectedSuggestionIndex();
        // With nothing selected, down starts at the first row and up at the last. Otherwise the
        // index wraps; adding n keeps it from going negative: with 3 rows, row 0 and delta -1 give
        // (-1 + 3) % 3 = 2.
        int next = i < 0 ? (delta > 0 ? 0 : n - 1) : ((i + delta) % n + n) % n;
        host_.selectSuggestion(next);
        // The host may have replaced its rows while selecting.
        const auto& now = host_.suggestions();
        if (next < static_cast<int>(now.size())) setCurrentText(now[static_cast<size_t>(next)].completionText);
        return true;
    }
    // With no list open, the key only asks for one; no row is selected until the next press.
    std::string trimmed(text::trimWhitespaceAndNewlines(currentText()));
    if (trimmed.empty()) return false;
    host_.updateSuggestions(trimmed);
    return host_.isShowingSuggestions();
}

bool OmniboxToolbarModel::handleAcceptSelectedSuggestion() {
    const auto& rows = host_.suggestions();
    int i = host_.selectedSuggestionIndex();
    if (!host_.isShowingSuggestions() || i < 0 || i >= static_cast<int>(rows.size())) return false;
    // Copied, because updateSuggestions may replace the rows this text belongs to.
    std::string text = rows[static_cast<size_t>(i)].completionText;
    setCurrentText(text);
    host_.updateSuggestions(text);
    return true;
}

void OmniboxToolbarModel::submitNavigation(const std::optional<std::string>& text) {
    std::string trimmed(text::trimWhitespaceAndNewlines(text.value_or(currentText())));
    // The session resolves against the rows it still shows; dropping the focus first would close them.
    host_.submit(trimmed);
    if (textField_.hasFocus()) textField_.giveUpFocus();
    focusChanged(false);
    // Needed even after focusChanged, which returns early and writes nothing if the model was not
    // focused.
    syncDisplayAddress();
}

void OmniboxToolbarModel::suggestionClicked(const OmniboxSuggestion& suggestion) {
    OmniboxSuggestion chosen = suggestion;  // the host replaces the rows it came from
    host_.commit(chosen);
    if (textField_.hasFocus()) textField_.giveUpFocus();
    focusChanged(false);
    syncDisplayAddress();
}

void OmniboxToolbarModel::panelDismissed() {
    host_.dismissSuggestions();
    if (textField_.hasFocus()) textField_.giveUpFocus();
    focusChanged(false);
}

// Keeps the focus. The emptied field then differs from a non-empty entryText_, so it counts as
// edited and a tab switch leaves it empty.
void OmniboxToolbarModel::clearText() {
    setCurrentText("");
    host_.dismissSuggestions();
}

bool OmniboxToolbarModel::isPanelPresented() const {
    return isFocused_ && host_.isShowingSuggestions() && !host_.suggestions().empty();
}

}  // namespace ostrel
