#pragma once
// The plain window's tab list: one row per tab, with its icon, title and close button. Only the
// rows in view are built, so hundreds of restored tabs cost no more than a handful. The full tab
// strip grows here with the browser chrome.
#include <gtk/gtk.h>

#include <string>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class TabStripView {
public:
    explicit TabStripView(BrowserSession& session);
    ~TabStripView();
    TabStripView(const TabStripView&) = delete;
    TabStripView& operator=(const TabStripView&) = delete;

    GtkWidget* widget() const { return scroller_; }
    // Brings the list in step with the session's tabs (cheap: only visible rows are redrawn).
    void refresh();

private:
    static void setup(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);
    static void bind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self);

    BrowserSession& session_;
    GtkWidget* scroller_;
    GtkWidget* list_;
    GListStore* store_;
};

}  // namespace ostrel::ui
