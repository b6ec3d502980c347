#pragma once
// The strip of tabs under the toolbar: one common width for every tab, horizontal scrolling (the
// mouse wheel too) once even the narrowest tabs do not fit, the active tab kept in view, and a new
// start-page tab on a double click of the empty strip. It reads the session and calls it.
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"
#include "ui/model/TabStripLayout.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
}

namespace ostrel::ui {

class CompactTabBarView {
public:
    explicit CompactTabBarView(BrowserSession& session);
    ~CompactTabBarView();
    CompactTabBarView(const CompactTabBarView&) = delete;
    CompactTabBarView& operator=(const CompactTabBarView&) = delete;

    GtkWidget* widget() const { return root_; }

    // For tests and benchmarks.
    GtkWidget* emptyArea() const { return doubleClickArea_; }
    double tabWidth() const { return tabWidth_; }
    GtkAdjustment* scrollAdjustment() const;
    // The item widget of a tab, or nullptr.
    GtkWidget* itemWidget(const std::string& tabID) const;

private:
    struct Item;
    void buildScroller();
    void buildRow();
    void addDoubleClick();
    void addWheelScrolling();
    void observeSession();
    void scheduleRefresh();
    void refresh();
    void endFirstFillWait();
    void updateItem(Item& item, const BrowserTab& tab, bool force);
    void applyWidth();
    void scrollActiveIntoView();
    void watchForScroll();
    void layoutRange(bool force);
    void scheduleAdjustmentWork();
    void onDoubleClick();
    // Moves the keyboard focus to the tab step places away from this one.
    bool focusNeighbour(const std::string& id, int step);

    BrowserSession& session_;
    GtkWidget* root_;
    GtkWidget* scroller_;
    GtkWidget* row_;
    GtkWidget* doubleClickArea_;
    GtkWidget* leadSpacer_;
    GtkWidget* trailSpacer_;
    size_t drawnFirst_ = 0;
    size_t drawnLast_ = 0;
    size_t drawnCount_ = 0;
    std::map<std::string, std::unique_ptr<Item>> items_;
    std::vector<std::string> order_;
    double tabWidth_ = TabStripMetrics::defaultMaxTabWidth;
    double stripWidth_ = 0;
    bool scrollPending_ = false;
    unsigned refreshSource_ = 0;
    unsigned refreshBackstop_ = 0;
    unsigned scrollTick_ = 0;
    unsigned adjustmentSource_ = 0;
    DoubleClickDebouncer debouncer_;
    std::vector<ScopedConnection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel::ui
