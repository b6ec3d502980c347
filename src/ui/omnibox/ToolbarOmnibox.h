#pragma once
// The address field of the toolbar: the entry, its suggestion popover and inline completion. It
// reads the session's omnibox state and calls the session for every change.
#include "core/foundation/Published.h"
#include "ui/omnibox/OmniboxSuggestionsPopover.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

// Constructed before any gtkmm member of a class that holds it first.
struct GtkmmReady {
    GtkmmReady();
};

class ToolbarOmnibox {
public:
    explicit ToolbarOmnibox(BrowserSession& session);
    ~ToolbarOmnibox();
    ToolbarOmnibox(const ToolbarOmnibox&) = delete;
    ToolbarOmnibox& operator=(const ToolbarOmnibox&) = delete;

    // The whole field with its icons, to be placed in the toolbar.
    Gtk::Widget& widget();
    // Ctrl+L and a new tab: focus, select all, show the real address.
    void focusField();
    bool isEditing() const;
    // The load progress drawn under the text.
    void setProgress(double fraction);

    // For tests: the text widget a person types into.
    GtkWidget* entryWidget() { return GTK_WIDGET(entry_.gobj()); }

private:
    void syncAddressText();
    void submitAddress();
    void moveSuggestionSelection(int delta);
    void completeInline(const std::string& typed);
    void onChanged();
    bool onKey(guint keyval);

    BrowserSession& session_;
    GtkmmReady gtkmm_;
    Gtk::Box box_;
    Gtk::Entry entry_;
    bool updatingAddress_ = false;
    bool focused_ = false;
    size_t typedLength_ = 0;
    std::unique_ptr<OmniboxSuggestionsPopover> suggestions_;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
