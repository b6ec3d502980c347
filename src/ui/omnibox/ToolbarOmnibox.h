#pragma once
// The toolbar's address field: a rounded frame holding the security or search icon, the text with
// inline completion, the bookmark star with its popover, the ad-blocking shield, and the clear and
// go buttons; under it floats the suggestion panel. It reads what the session publishes and calls
// the session for every change; the field's behaviour is OmniboxToolbarModel's.
#include "core/foundation/Published.h"
#include "core/omnibox/OmniboxToolbarModel.h"
#include "ui/omnibox/GtkOmniboxTextField.h"

#include <gtkmm/box.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class OmniboxBookmarkPopover;
class OmniboxSuggestionPanel;

// Constructed before any gtkmm member of a class that holds it first.
struct GtkmmReady {
    GtkmmReady();
};

class ToolbarOmnibox : private OmniboxToolbarHost {
public:
    explicit ToolbarOmnibox(BrowserSession& session);
    ~ToolbarOmnibox() override;
    ToolbarOmnibox(const ToolbarOmnibox&) = delete;
    ToolbarOmnibox& operator=(const ToolbarOmnibox&) = delete;

    // The whole field with its icons, to be placed in the toolbar.
    Gtk::Widget& widget();
    // Ctrl+L and a new tab: focus, select all, show the real address.
    void focusField();
    bool isEditing() const;
    // Where the keyboard goes when the field lets it go (Enter, Escape); by default nowhere.
    void setFocusFallback(std::function<void()> giveFocusAway);

    // For tests and measurements: the text a person types into, the panel.
    GtkWidget* entryWidget() { return GTK_WIDGET(field_.widget().gobj()); }
    OmniboxSuggestionPanel& panel() { return *panel_; }
    OmniboxToolbarModel& model() { return *model_; }
    GtkWidget* starButton() { return star_; }
    OmniboxBookmarkPopover& bookmarkPopover() { return *bookmarkPopover_; }

private:
    // OmniboxToolbarHost
    std::optional<std::string> activePageURL() const override;
    const std::vector<OmniboxSuggestion>& suggestions() const override;
    int selectedSuggestionIndex() const override;
    bool isShowingSuggestions() const override;
    void updateSuggestions(const std::string& text) override;
    void selectSuggestion(int index) override;
    void dismissSuggestions() override;
    std::optional<std::string> inlineCompletion(const std::string& text) const override;
    void submit(const std::string& text) override;
    void commit(const OmniboxSuggestion& suggestion) override;
    void setFocused(bool focused) override;

    void build();
    void refreshChrome();
    void refreshPanel();
    void activeTabMaybeChanged();
    void later(std::function<void()> step);

    BrowserSession& session_;
    GtkmmReady gtkmm_;
    Gtk::Box box_;
    GtkOmniboxTextField field_;
    std::unique_ptr<OmniboxToolbarModel> model_;
    std::unique_ptr<OmniboxSuggestionPanel> panel_;
    std::unique_ptr<OmniboxBookmarkPopover> bookmarkPopover_;
    GtkWidget* leading_ = nullptr;
    GtkWidget* star_ = nullptr;
    GtkWidget* starHost_ = nullptr;
    GtkWidget* shield_ = nullptr;
    GtkWidget* clear_ = nullptr;
    GtkWidget* go_ = nullptr;
    std::optional<std::string> shownTabID_;
    std::optional<std::string> shownURL_;
    unsigned focusChanges_ = 0;  // the field's focus came or went this many times
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
