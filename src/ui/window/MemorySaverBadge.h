#pragma once
// The toolbar badge of live pages out of all tabs, coloured by the residency mode and the memory
// pressure; a click opens the switch diagnosis. It only reads the session and the settings.
#include "core/foundation/Published.h"
#include "ui/model/MemorySaverBadgeModel.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

namespace ostrel {
class BrowserSession;
class BrowserSettings;
}  // namespace ostrel

namespace ostrel::ui {

class MemorySaverBadge {
public:
    MemorySaverBadge(BrowserSession& session, BrowserSettings& settings);
    ~MemorySaverBadge();
    MemorySaverBadge(const MemorySaverBadge&) = delete;
    MemorySaverBadge& operator=(const MemorySaverBadge&) = delete;

    GtkWidget* widget() const { return button_; }
    // For tests and screenshots.
    void setPopoverShown(bool shown);
    std::string countText() const;

private:
    void scheduleUpdate();
    void update();
    MemorySaverBadgeInput input() const;

    BrowserSession& session_;
    BrowserSettings& settings_;
    GtkWidget* button_;
    GtkWidget* dot_;
    GtkWidget* icon_;
    GtkWidget* count_;
    GtkWidget* popover_;
    GtkWidget* headerIcon_;
    GtkWidget* rowsBox_;
    GtkWidget* switchBox_;
    GtkWidget* footnote_;
    unsigned updateSource_ = 0;
    // What the badge shows now; a tab's progress or title changes the tabs but not this.
    std::optional<MemorySaverBadgeInput> shown_;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
