#pragma once
// The toolbar's side of the address field: which text the field shows (the page's short address
// while idle, its full address while edited), and what the keys do with the suggestion rows. The
// rows, their selection and the navigation belong to the host (the browser session).
#include "core/omnibox/OmniboxFieldController.h"
#include "core/omnibox/OmniboxSuggestion.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class OmniboxToolbarHost {
public:
    virtual ~OmniboxToolbarHost() = default;
    // The active tab's address when it shows a page; nullopt for no tab or the start page.
    virtual std::optional<std::string> activePageURL() const = 0;
    virtual const std::vector<OmniboxSuggestion>& suggestions() const = 0;
    virtual int selectedSuggestionIndex() const = 0;
    virtual bool isShowingSuggestions() const = 0;
    virtual void updateSuggestions(const std::string& text) = 0;
    virtual void selectSuggestion(int index) = 0;
    virtual void dismissSuggestions() = 0;
    virtual std::optional<std::string> inlineCompletion(const std::string& text) const = 0;
    virtual void submit(const std::string& text) = 0;
    virtual void commit(const OmniboxSuggestion& suggestion) = 0;
    // The host's own focus flag; the caller writes it one turn later.
    virtual void setFocused(bool focused) = 0;
};

class OmniboxToolbarModel {
public:
    OmniboxToolbarModel(OmniboxToolbarHost& host, OmniboxTextField& field);
    OmniboxToolbarModel(const OmniboxToolbarModel&) = delete;
    OmniboxToolbarModel& operator=(const OmniboxToolbarModel&) = delete;

    OmniboxFieldController& field() { return controller_; }
    const std::string& currentText() const { return controller_.text(); }
    bool isFocused() const { return isFocused_; }

    // The field's keyboard focus came or went.
    void focusChanged(bool focused);
    // The active tab is another one (or none); its address changed. A focused field the user has
    // not typed in takes the new tab's full address; typed text stays.
    void activeTabChanged();
    void activePageURLChanged();

    void syncDisplayAddress();
    bool handleMoveSuggestionSelection(int delta);
    bool handleAcceptSelectedSuggestion();
    // nullopt: the field's current text.
    void submitNavigation(const std::optional<std::string>& text);
    void suggestionClicked(const OmniboxSuggestion& suggestion);
    // The panel closed itself (a click elsewhere).
    void panelDismissed();
    void clearText();

    // What the views show.
    bool isPanelPresented() const;
    bool showsClearAndGo() const { return isFocused_ && !currentText().empty(); }

private:
    void setCurrentText(const std::string& text);
    std::string displayAddressOfActivePage() const;

    OmniboxToolbarHost& host_;
    OmniboxTextField& textField_;
    OmniboxFieldController controller_;
    bool isFocused_ = false;
    // What the field held when it took the focus; while the text still equals it, nothing was typed.
    std::string entryText_;
};

}  // namespace ostrel
