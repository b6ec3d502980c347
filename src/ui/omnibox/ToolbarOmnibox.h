#pragma once
// The toolbar's address field: a rounded frame holding the security or search icon, the text with
// inline completion, the bookmark star with its popover, the ad-blocking shield, and the clear and
// go buttons; under it floats the suggestion panel. It forwards the entry's signals to the session's
// address-field model and draws what that model publishes; the field's behaviour is the model's.
#include "core/foundation/Published.h"
#include "core/omnibox/AddressField.h"
#include "ui/omnibox/GtkOmniboxTextField.h"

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

class ToolbarOmnibox {
public:
    explicit ToolbarOmnibox(BrowserSession& session);
    ~ToolbarOmnibox();
    ToolbarOmnibox(const ToolbarOmnibox&) = delete;
    ToolbarOmnibox& operator=(const ToolbarOmnibox&) = delete;

    // The whole field with its icons, to be placed in the toolbar.
    GtkWidget* widget() const { return box_.widget; }
    // Ctrl+L and a new tab: focus, select all, show the real address.
    void focusField();
    bool isEditing() const;
    // Where the keyboard goes when the field lets it go (Enter, Escape); by default nowhere.
    void setFocusFallback(std::function<void()> giveFocusAway);

    // For tests and measurements: the text a person types into, the panel.
    GtkWidget* entryWidget() { return field_.widget(); }
    OmniboxSuggestionPanel& panel() { return *panel_; }
    AddressField& model() { return model_; }
    GtkWidget* starButton() { return star_; }
    // Built now if it is not yet.
    OmniboxBookmarkPopover& bookmarkPopover();

private:
    // The field's frame, held apart from the toolbar that shows it; released after the text in it.
    struct OwnedBox {
        OwnedBox();
        ~OwnedBox();
        OwnedBox(const OwnedBox&) = delete;
        OwnedBox& operator=(const OwnedBox&) = delete;
        GtkWidget* widget;
    };

    void build();
    void refreshChrome();
    void refreshPanel();
    void followFocusRequest();
    void prepareBookmarkPopover();
    void later(std::function<void()> step);

    BrowserSession& session_;
    OwnedBox box_;
    GtkOmniboxTextField field_;
    AddressField& model_;
    std::unique_ptr<OmniboxSuggestionPanel> panel_;
    std::unique_ptr<OmniboxBookmarkPopover> bookmarkPopover_;
    unsigned bookmarkPopoverTimer_ = 0;
    GtkWidget* leading_ = nullptr;
    GtkWidget* star_ = nullptr;
    GtkWidget* starHost_ = nullptr;
    GtkWidget* shield_ = nullptr;
    GtkWidget* clear_ = nullptr;
    GtkWidget* go_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
