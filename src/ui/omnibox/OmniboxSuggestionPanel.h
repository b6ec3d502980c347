#pragma once
// The floating list under the address field: the suggestion rows in their sections (sites, full
// links, search), drawn from the session's published rows. It never takes the keyboard; the field
// keeps it. A click elsewhere in the window, or the window going inactive, dismisses it.
#include "core/foundation/Published.h"
#include "core/omnibox/OmniboxSuggestion.h"

#include <gtk/gtk.h>

#include <functional>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class OmniboxSuggestionPanel {
public:
    // anchor: the field's frame; the panel opens 4 pixels below it, at least 320 wide. host: a
    // widget inside the anchor that carries the popover without measuring it (the text).
    OmniboxSuggestionPanel(BrowserSession& session, GtkWidget* anchor, GtkWidget* host);
    // The same list over rows and a highlight kept elsewhere (the start page's own search box).
    OmniboxSuggestionPanel(BrowserSession& session, const PublishedValue<std::vector<OmniboxSuggestion>>& rows,
                           const PublishedValue<int>& selectedIndex, GtkWidget* anchor, GtkWidget* host);
    ~OmniboxSuggestionPanel();
    OmniboxSuggestionPanel(const OmniboxSuggestionPanel&) = delete;
    OmniboxSuggestionPanel& operator=(const OmniboxSuggestionPanel&) = delete;

    std::function<void(const OmniboxSuggestion&)> onSelect;
    std::function<void()> onDismiss;

    // Shows the current rows when presented, else hides.
    void update(bool presented);
    bool isVisible() const;
    GtkWidget* popover() const { return popover_; }
    // The built rows, for tests and measurements.
    int rowCount() const { return static_cast<int>(rowButtons_.size()); }

private:
    void rebuild();
    void showSelection();
    void watchWindow();
    GtkWidget* makeRow(const OmniboxSuggestion& row, int index);

    BrowserSession& session_;
    const PublishedValue<std::vector<OmniboxSuggestion>>& rows_;
    const PublishedValue<int>& selectedIndex_;
    GtkWidget* anchor_;
    GtkWidget* host_;
    GtkWidget* popover_;
    GtkWidget* list_;
    std::vector<GtkWidget*> rowButtons_;
    std::vector<OmniboxSuggestion> shownRows_;
    bool presented_ = false;
    bool stale_ = true;
    GtkWidget* watchedWindow_ = nullptr;
    GtkEventController* outsideClicks_ = nullptr;
    gulong activeHandler_ = 0;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
