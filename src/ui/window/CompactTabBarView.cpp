/*
 * Shows the session's tabs as a scrolled row in which only the tabs in view and about four on
 * either side have widgets; two spacers take the place of the rest. Session changes lead to
 * refresh, which takes over the tab order, fits the width if the count changed and ends in
 * layoutRange. Scrolling and resizing reach layoutRange through the scroll adjustment and an idle
 * step. Clicks and keys that select or close a tab call the session, and the strip follows when
 * the published values change. scrollPending_ stays true until the active tab has been scrolled
 * to, which is tried once per frame.
 */
#include "ui/window/CompactTabBarView.h"

#include "core/browser/BrowserSession.h"
#include "platform/gtk/PixbufImageDecoder.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeIcons.h"
#include "ui/omnibox/PlainTooltip.h"
#include "ui/omnibox/SiteIconThumbnail.h"

#include <algorithm>
#include <cmath>

namespace ostrel::ui {

// One tab's widgets together with what they last showed. tab, icon, active and hovered say what
// should be seen; the shown fields record what the widgets reflect, so an update can skip what is
// the same. The widget pointers are null until build and are borrowed afterwards, as the row holds
// the box. Signal handlers keep the item's address, so an item must not be moved; the strip passes
// around the unique_ptr instead.
struct CompactTabBarView::Item {
    CompactTabBarView* strip = nullptr;
    std::string id;
    GtkWidget* box = nullptr;
    GtkWidget* iconSlot = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* close = nullptr;
    BrowserTab tab;
    std::shared_ptr<const DecodedImage> icon;
    // Empty until the first icon has been made, which is what makes showIcon build one.
    std::optional<TabStateIcon> shownIcon;
    // Holds the image itself, so its address can't be reused by another image while showIcon
    // compares the two pointers.
    std::shared_ptr<const DecodedImage> shownImage;
    bool active = false;
    bool hovered = false;
    bool shownHovered = false;
    bool built = false;
    GtkEventController* click = nullptr;
    GtkEventController* motion = nullptr;
    GtkEventController* keys = nullptr;

    // The widgets, made when the tab first comes into view.
    void build(int width);
    void connectClose();
    void connectClick();
    void connectHover();
    void connectKeys();
    // What changes with the tab, the strip's width and the pointer.
    void showTitle(const BrowserTab& next, bool force);
    void showState(double tabWidth);
    void showIcon();

    // Nothing of the widget may call back into an item that is gone.
    ~Item() {
        // Without build the pointers below are still null and there is nothing to disconnect.
        if (!built) return;
        g_signal_handlers_disconnect_by_data(close, this);
        g_signal_handlers_disconnect_by_data(click, this);
        g_signal_handlers_disconnect_by_data(motion, this);
        g_signal_handlers_disconnect_by_data(keys, this);
        // The handlers are off by now, because taking the box out of the row can itself end a
        // hover or move the focus. The row's reference to the box goes with this call.
        if (GtkWidget* parent = gtk_widget_get_parent(box)) gtk_box_remove(GTK_BOX(parent), box);
    }
};

namespace {

using M = TabStripMetrics;

GtkWidget* symbolImage(const char* symbol, int pixels) { return themeIconImage(iconNameForSymbol(symbol), pixels); }

GtkWidget* thumbnail(const DecodedImage& image, int size) {
    GdkTexture* texture = gtk::PixbufImageDecoder::newTexture(image);
    GtkWidget* picture = makeSiteIconThumbnail(texture ? GDK_PAINTABLE(texture) : nullptr, size, 3);
    // newTexture hands over a reference, which is given back once the picture has been made.
    if (texture) g_object_unref(texture);
    return picture;
}

// A thumbnail with a small mark in its bottom-trailing corner.
GtkWidget* markedThumbnail(const DecodedImage& image, const char* symbol, const char* markClass, bool dim) {
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* base = thumbnail(image, 14);
    if (dim) gtk_widget_add_css_class(base, "ostrel-tab-icon-dim");
    gtk_overlay_set_child(GTK_OVERLAY(overlay), base);
    GtkWidget* mark = symbolImage(symbol, 7);
    gtk_widget_add_css_class(mark, markClass);
    gtk_widget_set_halign(mark, GTK_ALIGN_END);
    gtk_widget_set_valign(mark, GTK_ALIGN_END);
    gtk_widget_set_margin_end(mark, -2);
    gtk_widget_set_margin_bottom(mark, -2);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), mark);
    // The pointer passes through the mark to the thumbnail beneath it.
    gtk_widget_set_can_target(mark, FALSE);
    return overlay;
}

// Microseconds to seconds: 2500000 gives 2.5. The monotonic clock is used so that setting the
// system time can't upset the interval between two clicks.
double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

}  // namespace

// The order matters: the row goes into the scroller, the double-click gesture needs the area made
// by buildRow, and observeSession comes last because its handlers use all of these widgets.
CompactTabBarView::CompactTabBarView(BrowserSession& session) : session_(session) {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Turns the floating reference into one the strip owns, so root_ outlives its removal from a
    // parent until the destructor releases it.
    g_object_ref_sink(root_);
    gtk_widget_add_css_class(root_, "ostrel-tab-strip");
    gtk_widget_set_size_request(root_, -1, static_cast<int>(M::stripHeight));
    buildScroller();
    buildRow();
    addDoubleClick();
    addWheelScrolling();
    observeSession();
}

void CompactTabBarView::buildScroller() {
    scroller_ = gtk_scrolled_window_new();
    // No scroll bars; the wheel and the selection scroll it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    // The row grows with every tab; its natural width must not become the width the window asks
    // for.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller_), FALSE);
    gtk_widget_set_hexpand(scroller_, TRUE);
    gtk_widget_set_vexpand(scroller_, FALSE);
    // One pixel less than the strip, which leaves room for the 1px border the style sheet draws
    // under it.
    gtk_widget_set_size_request(scroller_, -1, static_cast<int>(M::stripHeight) - 1);
    gtk_box_append(GTK_BOX(root_), scroller_);
}

// The row of tabs between two spacers that stand for the tabs out of view, and the empty strip
// after them.
void CompactTabBarView::buildRow() {
    row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(M::defaultTabGap));
    // These 10 pixels also appear as plain numbers in layoutRange and scrollActiveIntoView, where
    // tab positions are worked out. A change here has to be made there too.
    gtk_widget_set_margin_start(row_, 10);
    gtk_widget_set_margin_end(row_, 10);
    gtk_widget_set_margin_top(row_, 4);
    gtk_widget_set_margin_bottom(row_, 4);
    gtk_widget_set_valign(row_, GTK_ALIGN_CENTER);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), row_);

    // Tabs are inserted after leadSpacer_, so the row reads: lead spacer, tabs, trail spacer,
    // empty area. Both spacers start hidden, since a visible one would add the row's gap even at
    // zero width.
    leadSpacer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    trailSpacer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(leadSpacer_, FALSE);
    gtk_widget_set_visible(trailSpacer_, FALSE);
    gtk_box_append(GTK_BOX(row_), leadSpacer_);
    gtk_box_append(GTK_BOX(row_), trailSpacer_);
    doubleClickArea_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The area takes the width the tabs leave free, and keeps its reserved minimum when they
    // overflow.
    gtk_widget_set_hexpand(doubleClickArea_, TRUE);
    gtk_widget_set_size_request(doubleClickArea_, static_cast<int>(M::trailingReservedWidth),
                                static_cast<int>(M::tabHeight));
    gtk_box_append(GTK_BOX(row_), doubleClickArea_);
}

// The gesture sits on the empty area only, so presses on a tab don't count. The debouncer gets the
// press count and the time of each press and decides which one opens a new tab.
void CompactTabBarView::addDoubleClick() {
    GtkGesture* clicks = gtk_gesture_click_new();
    g_signal_connect(clicks, "pressed", G_CALLBACK(+[](GtkGestureClick*, int n, double, double, gpointer self) {
                         auto* strip = static_cast<CompactTabBarView*>(self);
                         if (strip->debouncer_.accept(n, monotonicSeconds())) strip->onDoubleClick();
                     }),
                     this);
    gtk_widget_add_controller(doubleClickArea_, GTK_EVENT_CONTROLLER(clicks));
}

void CompactTabBarView::addWheelScrolling() {
    GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(wheel, "scroll",
                     G_CALLBACK(+[](GtkEventControllerScroll* c, double dx, double dy, gpointer self) -> gboolean {
                         auto* strip = static_cast<CompactTabBarView*>(self);
                         GtkAdjustment* adj = strip->scrollAdjustment();
                         // A wheel reports notches and a touchpad reports pixels: one notch moves
                         // the strip 48 pixels, a touchpad step of 12 moves it 12.
                         double step = gtk_event_controller_scroll_get_unit(c) == GDK_SCROLL_UNIT_WHEEL ? 48.0 : 1.0;
                         // The larger movement wins, so an ordinary vertical wheel scrolls the
                         // strip sideways. The adjustment clamps the new value to its range, so
                         // the ends need no check.
                         double delta = (std::fabs(dx) > std::fabs(dy) ? dx : dy) * step;
                         gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + delta);
                         return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(scroller_, wheel);
}

void CompactTabBarView::observeSession() {
    // Only the tabs in view are drawn: with hundreds of tabs the others would cost every frame.
    g_signal_connect_swapped(scrollAdjustment(), "value-changed",
                             G_CALLBACK(+[](CompactTabBarView* strip) { strip->scheduleAdjustmentWork(); }), this);
    // The strip's width is the page size of its scroll adjustment.
    g_signal_connect_swapped(scrollAdjustment(), "changed",
                             G_CALLBACK(+[](CompactTabBarView* strip) { strip->scheduleAdjustmentWork(); }), this);

    // The observers ignore the value they are given; refresh and layoutRange read the session
    // afresh.
    connections_.emplace_back(session_.tabs.observe([this](const auto&) { scheduleRefresh(); }));
    connections_.emplace_back(session_.activeTabID.observe([this](const auto& id) {
        if (id) {
            // Set before scheduleRefresh, so that a refresh running at once already knows it has
            // to scroll. With no active tab there is nothing to scroll to.
            scrollPending_ = true;
            watchForScroll();
        }
        scheduleRefresh();
    }));
    connections_.emplace_back(session_.siteIcons.observe([this](const auto&) { scheduleRefresh(); }));
    // The strip fills in just after the first frame: with hundreds of restored tabs its items are
    // the costliest part of the window, and the page area matters first.
    scrollPending_ = true;
    // Shared by the idle and the timer below. Whichever runs first cancels both, itself included,
    // so the fill happens once; GLib accepts G_SOURCE_REMOVE from a source already removed in its
    // own callback.
    auto firstFill = [](gpointer self) -> gboolean {
        auto* strip = static_cast<CompactTabBarView*>(self);
        strip->endFirstFillWait();
        strip->refresh();
        return G_SOURCE_REMOVE;
    };
    // In GLib a larger number means a lower priority, so this runs only when no redraw is waiting.
    refreshSource_ = g_idle_add_full(GDK_PRIORITY_REDRAW + 10, firstFill, this, nullptr);
    // A loop that is always behind with its frames never gets below their priority: the timer
    // fills the strip then, or every change until the fill would wait with it.
    refreshBackstop_ = g_timeout_add(250, firstFill, this);
}

// Clearing refreshSource_ also opens the gate in scheduleRefresh: from here on each change
// refreshes at once. With both ids at 0 a further call does nothing.
void CompactTabBarView::endFirstFillWait() {
    if (refreshSource_) g_source_remove(refreshSource_);
    if (refreshBackstop_) g_source_remove(refreshBackstop_);
    refreshSource_ = refreshBackstop_ = 0;
}

CompactTabBarView::~CompactTabBarView() {
    *alive_ = false;
    // The observers go first, so that no session change can start new work while the rest is taken
    // down. The sources after them all hold a plain pointer to this strip.
    connections_.clear();
    endFirstFillWait();
    if (scrollTick_) gtk_widget_remove_tick_callback(scroller_, scrollTick_);
    if (adjustmentSource_) g_source_remove(adjustmentSource_);
    // Reaches the adjustment through scroller_, so it has to come before root_ is released.
    g_signal_handlers_disconnect_by_data(scrollAdjustment(), this);
    // Each item takes its box out of the row as it goes, so the items must end while the row still
    // exists.
    items_.clear();
    g_object_unref(root_);
}

GtkAdjustment* CompactTabBarView::scrollAdjustment() const {
    return gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
}

// Null also for an open tab that is out of view, since only the drawn range has items. A pointer
// obtained here may end with the next layoutRange.
GtkWidget* CompactTabBarView::itemWidget(const std::string& tabID) const {
    auto it = items_.find(tabID);
    return it == items_.end() ? nullptr : it->second->box;
}

void CompactTabBarView::scheduleAdjustmentWork() {
    // The adjustment changes while the viewport is being laid out: the strip's own widgets may
    // change only after that pass, never inside it.
    if (adjustmentSource_) return;
    // One idle serves all adjustment changes that arrive before it runs. Its priority is ahead of
    // redrawing, so tabs scrolled into view need not wait for idle time after the frame.
    adjustmentSource_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* strip = static_cast<CompactTabBarView*>(self);
            // Cleared first, so that an adjustment change caused by the work below can queue
            // another pass.
            strip->adjustmentSource_ = 0;
            double width = gtk_adjustment_get_page_size(strip->scrollAdjustment()) + 20;
            // Scrolling leaves the page size alone and so never refits the tabs; neither does a
            // change of half a pixel or less.
            if (std::fabs(width - strip->stripWidth_) > 0.5) {
                strip->stripWidth_ = width;
                strip->applyWidth();
            }
            // Not forced: while the scroll stays within the same range of tabs, this returns
            // almost at once.
            strip->layoutRange(false);
            if (strip->scrollPending_) strip->watchForScroll();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void CompactTabBarView::scheduleRefresh() {
    // Until the first fill after the first frame, that fill covers every change. Afterwards the
    // strip follows at once: only the tabs in view have widgets, so this is cheap, and an idle
    // could wait behind a busy loop for long.
    if (refreshSource_) return;
    refresh();
}

// The steps build on each other: applyWidth takes the tab count from order_, and layoutRange takes
// the width from applyWidth. A tab that is moved or replaced leaves the count, and so the width,
// as it was.
void CompactTabBarView::refresh() {
    std::vector<std::string> order;
    order.reserve(session_.tabs.get().size());
    for (const auto& tab : session_.tabs.get()) order.push_back(tab.id);
    bool countChanged = order.size() != order_.size();
    order_ = std::move(order);
    if (countChanged) applyWidth();
    if (scrollPending_) watchForScroll();
    // Forced, because the same range may now hold other tabs or changed titles.
    layoutRange(true);
}

// Works out the range of tabs to draw from the scroll position, carries over or makes their items,
// then puts the boxes in order and sizes the spacers.
void CompactTabBarView::layoutRange(bool force) {
    const auto& tabs = session_.tabs.get();
    const size_t n = tabs.size();
    GtkAdjustment* adj = scrollAdjustment();
    double value = gtk_adjustment_get_value(adj);
    double page = gtk_adjustment_get_page_size(adj);
    // The boxes get whole-pixel widths, so positions must be worked out from the same rounded
    // width. A difference of 0.4 pixels would add up to 80 over 200 tabs.
    double width = std::lround(tabWidth_);
    double step = width + M::defaultTabGap;
    // Only the tabs in view (and a few on either side) have widgets: the strip costs the same with
    // ten tabs as with hundreds. Every tab has the same width, so the rest is two spacers.
    size_t first = 0, last = n == 0 ? 0 : n - 1;
    if (n > 0) {
        // Takes off the row's margin and adds four tabs on either side. With a step of 154, a
        // value of 1550 and a page of 800, from is 924 and to is 2966, which gives tabs 6 to 19.
        double from = std::max(0.0, value - 10 - 4 * step);
        // The page size is 0 before the first layout; a view 1920 wide is taken then.
        double to = (page > 0 ? value + page : 1920.0) + 4 * step;
        // After tabs were closed the old scroll value can lie past the new end, so both indexes
        // are held to the last tab.
        first = std::min(n - 1, static_cast<size_t>(from / step));
        last = std::min(n - 1, static_cast<size_t>(std::max(0.0, to / step)));
    }
    // Compares only the range and the count. A caller whose change shows in neither has to pass
    // force, or reset drawnCount_ as applyWidth does.
    if (!force && first == drawnFirst_ && last == drawnLast_ && n == drawnCount_) return;
    drawnFirst_ = first;
    drawnLast_ = last;
    drawnCount_ = n;

    const auto& active = session_.activeTabID.get();
    // Items still in range move from items_ to kept, and shown lists them in tab order. shown
    // holds plain pointers, so tab ids must be unique: a second item under the same id would not
    // be kept.
    std::map<std::string, std::unique_ptr<Item>> kept;
    std::vector<Item*> shown;
    // With no tabs last is 0 as well, so n has to be tested before tabs[0] is read.
    for (size_t i = first; n > 0 && i <= last; ++i) {
        const BrowserTab& tab = tabs[i];
        auto it = items_.find(tab.id);
        std::unique_ptr<Item> item;
        if (it != items_.end()) {
            item = std::move(it->second);
            items_.erase(it);
        } else {
            item = std::make_unique<Item>();
            item->strip = this;
            item->id = tab.id;
        }
        bool isActive = active && *active == tab.id;
        bool changed = !item->built || item->active != isActive || !(item->tab == tab);
        // For a private tab the session is not asked for an icon at all.
        auto icon = tab.isPrivate ? nullptr : session_.siteIcon(tab);
        if (icon != item->icon) changed = true;
        // updateItem reads both from the item, so they are set before it is called; the
        // comparisons above needed the old values.
        item->active = isActive;
        item->icon = std::move(icon);
        if (changed) updateItem(*item, tab, false);
        shown.push_back(item.get());
        kept.emplace(tab.id, std::move(item));
    }
    items_ = std::move(kept);  // the items left behind take their widgets with them

    // Walks the boxes in tab order and places each behind the one before. A box already in its
    // place is not touched, and one in the wrong place is moved without being made anew.
    GtkWidget* previous = leadSpacer_;
    for (Item* item : shown) {
        if (gtk_widget_get_parent(item->box) != row_) {
            gtk_box_insert_child_after(GTK_BOX(row_), item->box, previous);
        } else if (gtk_widget_get_prev_sibling(item->box) != previous) {
            gtk_box_reorder_child_after(GTK_BOX(row_), item->box, previous);
        }
        previous = item->box;
    }
    // The box's spacing already separates a spacer from its neighbour.
    auto size = [&](GtkWidget* spacer, size_t tabsHidden) {
        // A spacer with nothing to stand for is hidden, or it would still cost the row's gap.
        gtk_widget_set_visible(spacer, tabsHidden > 0);
        if (tabsHidden > 0) {
            // With a step of 154 and a gap of 4, six hidden tabs give 6 * 154 - 4 = 920. The row
            // adds its own gap of 4, so the next tab starts at 924, just where it would with all
            // the widgets present.
            gtk_widget_set_size_request(spacer, static_cast<int>(tabsHidden * step - M::defaultTabGap), -1);
        }
    };
    size(leadSpacer_, n > 0 ? first : 0);
    // The sizes are unsigned, so with no tabs the subtraction would wrap round to a huge number.
    size(trailSpacer_, n > 0 ? n - 1 - last : 0);
}

void CompactTabBarView::watchForScroll() {
    if (scrollTick_) return;
    // Once per frame until the laid-out row reaches the active tab: the adjustment only knows the
    // new row's width after the layout that follows a change.
    scrollTick_ = gtk_widget_add_tick_callback(
        scroller_,
        [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
            auto* strip = static_cast<CompactTabBarView*>(self);
            strip->scrollActiveIntoView();
            if (strip->scrollPending_) return G_SOURCE_CONTINUE;
            // The id must be cleared when the callback ends by itself, or later calls would think
            // it still runs and the destructor would remove it again.
            strip->scrollTick_ = 0;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// A newly built label is empty, so its first title is forced even when it equals that of the
// item's default tab. showTitle comes first because it stores the tab that showIcon reads.
void CompactTabBarView::updateItem(Item& item, const BrowserTab& tab, bool force) {
    if (!item.built) {
        item.build(static_cast<int>(std::lround(tabWidth_)));
        force = true;
    }
    item.showTitle(tab, force);
    item.showState(tabWidth_);
    item.showIcon();
}

// Called once per item, by updateItem. The box has no parent yet; layoutRange puts it into the row
// afterwards.
void CompactTabBarView::Item::build(int width) {
    built = true;
    box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_add_css_class(box, "ostrel-tab");
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    // Every tab has the strip's one width; the title's wish to grow stops here.
    gtk_widget_set_hexpand(box, FALSE);
    iconSlot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The slot keeps its size whichever icon it holds, so the title does not shift when a smaller
    // symbol replaces a thumbnail.
    gtk_widget_set_size_request(iconSlot, 14, 14);
    gtk_widget_set_hexpand(iconSlot, FALSE);
    gtk_widget_set_valign(iconSlot, GTK_ALIGN_CENTER);
    label = gtk_label_new(nullptr);
    // A title is free text, so "<b>" or an underscore in it has to appear as written.
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    // Its natural width must not widen the tab: the tab's width is the strip's to decide.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    close = themeIconButton(iconNameForSymbol("xmark"), 8);
    gtk_widget_add_css_class(close, "ostrel-tab-close");
    // A click on the button leaves the keyboard focus where it was, not on a widget about to
    // disappear.
    gtk_widget_set_focus_on_click(close, FALSE);
    gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
    setPlainTooltip(close, kCloseTabHelp);
    gtk_box_append(GTK_BOX(box), iconSlot);
    gtk_box_append(GTK_BOX(box), label);
    gtk_box_append(GTK_BOX(box), close);
    connectClose();
    connectClick();
    connectHover();
    connectKeys();
    gtk_widget_set_size_request(box, width, static_cast<int>(M::tabHeight));
}

void CompactTabBarView::Item::connectClose() {
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* it = static_cast<Item*>(data);
                         std::string id = it->id;  // the item may go while the session closes it
                         // The session's change can refresh the strip at once and destroy this
                         // item, so nothing after this call may use it.
                         it->strip->session_.closeTab(id);
                     }),
                     this);
}

void CompactTabBarView::Item::connectClick() {
    GtkGesture* gesture = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
    g_signal_connect(gesture, "released", G_CALLBACK(+[](GtkGestureClick* g, int, double x, double y, gpointer data) {
                         auto* it = static_cast<Item*>(data);
                         // The gesture covers the whole tab, close button included. A release on
                         // the button or its icon is left to the button, or closing a tab would
                         // select it too.
                         GtkWidget* hit = gtk_widget_pick(it->box, x, y, GTK_PICK_DEFAULT);
                         if (hit && (hit == it->close || gtk_widget_is_ancestor(hit, it->close))) return;
                         // Claiming the sequence keeps other gestures from acting on the same
                         // click.
                         gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                         // Selecting ends any editing, as in the address field.
                         if (GtkRoot* root = gtk_widget_get_root(it->box)) gtk_root_set_focus(root, nullptr);
                         std::string id = it->id;
                         it->strip->session_.selectTab(id);
                     }),
                     this);
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(gesture));
    click = GTK_EVENT_CONTROLLER(gesture);
}

void CompactTabBarView::Item::connectHover() {
    motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter", G_CALLBACK(+[](GtkEventControllerMotion*, double, double, gpointer data) {
                         auto* it = static_cast<Item*>(data);
                         it->hovered = true;
                         // Hover is one of the inputs of tabItemLayout, so the parts shown are
                         // worked out again. The item passes its own tab, as nothing about the tab
                         // has changed.
                         it->strip->updateItem(*it, it->tab, true);
                     }),
                     this);
    g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer data) {
                         auto* it = static_cast<Item*>(data);
                         it->hovered = false;
                         it->strip->updateItem(*it, it->tab, true);
                     }),
                     this);
    gtk_widget_add_controller(box, motion);
}

// A tab takes the keyboard focus like any control; Return or Space selects it.
void CompactTabBarView::Item::connectKeys() {
    gtk_widget_set_focusable(box, TRUE);
    keys = gtk_event_controller_key_new();
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) -> gboolean {
            // Key combinations are left alone, so that shortcuts of the window still get them.
            if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) return FALSE;
            auto* it = static_cast<Item*>(data);
            if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left || key == GDK_KEY_Right || key == GDK_KEY_KP_Right) {
                // The arrows go from tab to tab, from its close button too.
                bool back = key == GDK_KEY_Left || key == GDK_KEY_KP_Left;
                // True stops the key here, also at the ends of the strip. False, when the
                // neighbour has no widget, leaves the arrow to GTK's own focus handling.
                return it->strip->focusNeighbour(it->id, back ? -1 : 1);
            }
            if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_space && key != GDK_KEY_KP_Space) {
                return FALSE;
            }
            // On the close button these keys close the tab; on the tab they select it.
            GtkRoot* root = gtk_widget_get_root(it->box);
            if (root && gtk_root_get_focus(root) == it->close) return FALSE;
            std::string id = it->id;
            it->strip->session_.selectTab(id);
            return TRUE;
        }),
        this);
    gtk_widget_add_controller(box, keys);
}

void CompactTabBarView::Item::showTitle(const BrowserTab& next, bool force) {
    // Compared before the assignment below, which overwrites the old title. next may be this
    // item's own tab, as on hover, and then only force sets the text again.
    bool textChanged = force || tab.displayTitle() != next.displayTitle();
    tab = next;
    if (!textChanged) return;
    std::string title = next.displayTitle();
    gtk_label_set_text(GTK_LABEL(label), title.c_str());
    setPlainTooltip(label, title.c_str());
}

void CompactTabBarView::Item::showState(double tabWidth) {
    auto layout = tabItemLayout(tabWidth, active, hovered);
    gtk_widget_set_visible(close, layout.showsCloseButton);
    gtk_widget_set_visible(label, layout.showsTitle);
    // The style sheet gives a tab 8 pixels of padding on either side and "narrow" lowers that to
    // 6.
    if (layout.horizontalPadding < 8) {
        gtk_widget_add_css_class(box, "narrow");
    } else {
        gtk_widget_remove_css_class(box, "narrow");
    }
    // A switch shows the new active tab in the next frame; only the pointer's hover fades.
    if (active != static_cast<bool>(gtk_widget_has_css_class(box, "active"))) {
        // The "active" class on the box is the record of what was last shown, so this test must
        // come before the class is changed below.
        gtk_widget_add_css_class(box, "instant");
    } else if (hovered != shownHovered) {
        // "instant" goes only when the pointer enters or leaves. Other updates keep it, so a title
        // change right after a switch doesn't bring the fade back.
        gtk_widget_remove_css_class(box, "instant");
    }
    shownHovered = hovered;
    if (active) {
        gtk_widget_add_css_class(box, "active");
    } else {
        gtk_widget_remove_css_class(box, "active");
    }
}

namespace {

// The two marked thumbnails and the site icon dereference image, so those cases need one. showIcon
// tells tabStateIcon whether there is an image when it asks for the choice.
GtkWidget* stateIcon(TabStateIcon which, const std::shared_ptr<const DecodedImage>& image) {
    switch (which) {
        case TabStateIcon::spinner: {
            GtkWidget* icon = gtk_spinner_new();
            // A new GtkSpinner stands still until it is started.
            gtk_spinner_start(GTK_SPINNER(icon));
            gtk_widget_set_size_request(icon, 14, 14);
            return icon;
        }
        case TabStateIcon::hibernatedThumbnail:
            return markedThumbnail(*image, "moon.zzz.fill", "ostrel-hibernated-mark", true);
        case TabStateIcon::hibernatedSymbol: {
            GtkWidget* icon = symbolImage("moon.zzz.fill", 10);
            gtk_widget_add_css_class(icon, "ostrel-hibernated-mark");
            return icon;
        }
        case TabStateIcon::staleThumbnail:
            return markedThumbnail(*image, "clock.arrow.circlepath", "ostrel-stale-mark", false);
        case TabStateIcon::staleSymbol: {
            GtkWidget* icon = symbolImage("clock.arrow.circlepath", 10);
            gtk_widget_add_css_class(icon, "ostrel-stale-mark");
            return icon;
        }
        case TabStateIcon::privateSymbol: return symbolImage("lock.shield", 11);
        case TabStateIcon::siteIcon: return thumbnail(*image, 14);
        case TabStateIcon::globe: return symbolImage("globe", 11);
    }
    return nullptr;
}

}  // namespace

void CompactTabBarView::Item::showIcon() {
    auto choice = tabStateIcon(tab, icon != nullptr);
    // The icon is made anew only for another kind or another image. Otherwise every hover or title
    // change would restart the spinner and create the texture again.
    bool rebuildIcon = !shownIcon || *shownIcon != choice.icon || shownImage != icon;
    if (rebuildIcon) {
        while (GtkWidget* child = gtk_widget_get_first_child(iconSlot)) gtk_box_remove(GTK_BOX(iconSlot), child);
        GtkWidget* shown = stateIcon(choice.icon, icon);
        gtk_widget_set_halign(shown, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(shown, GTK_ALIGN_CENTER);
        gtk_widget_set_hexpand(shown, FALSE);
        if (!choice.help.empty()) setPlainTooltip(shown, choice.help.c_str());
        gtk_box_append(GTK_BOX(iconSlot), shown);
        shownIcon = choice.icon;
        shownImage = icon;
    }
    // Runs on every call, since a tab can become active without a new icon. Only the lock and the
    // globe are dimmed on inactive tabs; site icons and the marks keep their own colours.
    if (active || (choice.icon != TabStateIcon::privateSymbol && choice.icon != TabStateIcon::globe)) {
        gtk_widget_remove_css_class(iconSlot, "dim-label");
    } else {
        gtk_widget_add_css_class(iconSlot, "dim-label");
    }
}

void CompactTabBarView::applyWidth() {
    // The width is not known until the adjustment has reported a page size.
    if (stripWidth_ <= 0) return;
    double width = compactTabWidthForStrip(stripWidth_, static_cast<int>(order_.size()));
    // Smaller differences are only rounding in the calculation and not worth touching every item
    // for.
    if (std::fabs(width - tabWidth_) < 0.01) return;
    tabWidth_ = width;
    // The exact width is kept in tabWidth_ while the boxes get whole pixels: 123.6 becomes 124.
    // layoutRange and scrollActiveIntoView round in the same way, so their positions match the
    // boxes.
    int pixels = static_cast<int>(std::lround(width));
    for (auto& [id, item] : items_) {
        gtk_widget_set_size_request(item->box, pixels, static_cast<int>(M::tabHeight));
        // The width also decides whether the title and the close button are shown, so the state is
        // worked out again with the tab unchanged.
        updateItem(*item, item->tab, false);
    }
    drawnCount_ = static_cast<size_t>(-1);  // the spacers follow the new width at the next layout
    // Every position has moved with the width, so the active tab may have left the view. Both
    // callers go on to start the scroll watch and lay out the range.
    scrollPending_ = true;
}

// A return that leaves scrollPending_ true means "try again next frame"; clearing it ends the
// watch.
void CompactTabBarView::scrollActiveIntoView() {
    const auto& active = session_.activeTabID.get();
    if (!active) {
        scrollPending_ = false;
        return;
    }
    auto pos = std::find(order_.begin(), order_.end(), *active);
    // The active id can be ahead of the order the strip last took over, so this waits for the
    // refresh that brings the tab in.
    if (pos == order_.end()) return;
    double index = static_cast<double>(pos - order_.begin());
    double width = std::lround(tabWidth_);
    // With a width of 150 and a gap of 4, tab index 10 has its centre at 10 + 10 * 154 + 75 =
    // 1625.
    double centre = 10 + index * (width + M::defaultTabGap) + width / 2;
    GtkAdjustment* adj = scrollAdjustment();
    double page = gtk_adjustment_get_page_size(adj);
    double upper = gtk_adjustment_get_upper(adj);
    // Until the row has been laid out with this item, the adjustment cannot reach it yet.
    if (upper < centre + width / 2) return;
    scrollPending_ = false;
    // Puts the tab in the middle of the view as far as the ends allow. For a centre of 1625 and a
    // page of 800 the value would be 1225; with an upper of 2000 it is held to 1200.
    double value = std::clamp(centre - page / 2, 0.0, std::max(0.0, upper - page));
    // The new value raises "value-changed", and the idle queued by that builds the tabs around the
    // new position.
    gtk_adjustment_set_value(adj, value);
}

// Returns whether the arrow key has been dealt with, which the key handler passes on to GTK.
bool CompactTabBarView::focusNeighbour(const std::string& id, int step) {
    auto pos = std::find(order_.begin(), order_.end(), id);
    if (pos == order_.end()) return false;
    // The difference of two iterators is signed, so a step back from the first tab gives -1 and
    // not a huge index.
    auto index = (pos - order_.begin()) + step;
    if (index < 0 || index >= static_cast<long>(order_.size())) return true;  // the strip's ends hold the focus
    auto it = items_.find(order_[static_cast<size_t>(index)]);
    // A neighbour outside the drawn range has no widget that could take the focus.
    if (it == items_.end()) return false;
    gtk_widget_grab_focus(it->second->box);
    return true;
}

void CompactTabBarView::onDoubleClick() { session_.createTab(BrowserSession::kHomeURL, false, true); }

}  // namespace ostrel::ui
