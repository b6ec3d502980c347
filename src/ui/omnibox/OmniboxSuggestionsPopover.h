#pragma once
// The suggestion rows under the address field, drawn from the session's published omnibox state.
// The full suggestion panel grows here with the browser chrome.
#include "core/foundation/Published.h"

#include <gtk/gtk.h>

#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class OmniboxSuggestionsPopover {
public:
    OmniboxSuggestionsPopover(BrowserSession& session, GtkWidget* anchor);
    ~OmniboxSuggestionsPopover();
    GtkWidget* widget() const { return popover_; }

private:
    void rebuild();
    void showSelection();

    BrowserSession& session_;
    GtkWidget* anchor_;
    GtkWidget* popover_;
    GtkWidget* list_;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
