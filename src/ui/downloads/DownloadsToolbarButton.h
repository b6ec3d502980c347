#pragma once
// The toolbar's downloads button: shown while the download manager says so, with a ring for the
// overall progress of running downloads, and the downloads popover attached below it. Which popover
// is open is the manager's state: the button and a dismissal only ask the manager.
#include "core/foundation/Published.h"
#include "ui/downloads/DownloadsPopoverView.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel::ui {

class DownloadsToolbarButton {
public:
    DownloadsToolbarButton(DownloadManager& downloadManager, BrowserSession* session);
    ~DownloadsToolbarButton();
    DownloadsToolbarButton(const DownloadsToolbarButton&) = delete;
    DownloadsToolbarButton& operator=(const DownloadsToolbarButton&) = delete;

    // The button to place in a toolbar.
    GtkWidget* widget() const { return button_; }
    GtkWidget* popover() const { return popover_; }
    DownloadsPopoverView& view() { return *view_; }

private:
    void refresh();
    // A popover opened by a new download takes no grab: the next click on the page goes to the
    // page, and closes the popover on its way.
    void watchClicksOutside(bool watch);
    static void drawRing(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self);

    DownloadManager& manager_;
    GtkWidget* button_ = nullptr;
    GtkWidget* ring_ = nullptr;
    GtkWidget* popover_ = nullptr;
    std::unique_ptr<DownloadsPopoverView> view_;
    std::optional<double> shownProgress_;
    bool syncingPopover_ = false;
    GtkEventController* outsideClicks_ = nullptr;  // on the window, while the popover is open by itself
    GtkWidget* outsideClicksWindow_ = nullptr;
    std::vector<ScopedConnection> connections_;
};

}  // namespace ostrel::ui
