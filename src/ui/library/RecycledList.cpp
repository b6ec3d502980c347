#include "ui/library/RecycledList.h"

#include <algorithm>

// The list's own canvas: it scrolls itself, so the height of its items only sets its adjustment
// and never asks the window or popover around it to be measured and placed again. Rows move,
// appear and leave by a new allocation only.
struct OstrelRecycledCanvas {
    GtkWidget parent;
    ostrel::ui::library::RecycledList* list;
    GtkAdjustment* adjustment[2];  // horizontal, vertical
    GtkScrollablePolicy policy[2];
};
struct OstrelRecycledCanvasClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE_WITH_CODE(OstrelRecycledCanvas, ostrel_recycled_canvas, GTK_TYPE_WIDGET,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, nullptr))

enum { kCanvasHAdjustment = 1, kCanvasVAdjustment, kCanvasHPolicy, kCanvasVPolicy };

static void ostrel_recycled_canvas_dispose(GObject* object) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    canvas->list = nullptr;
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    for (auto*& a : canvas->adjustment) g_clear_object(&a);
    G_OBJECT_CLASS(ostrel_recycled_canvas_parent_class)->dispose(object);
}

static void ostrel_recycled_canvas_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    switch (id) {
        case kCanvasHAdjustment:
        case kCanvasVAdjustment: {
            auto* a = static_cast<GtkAdjustment*>(g_value_get_object(value));
            GtkAdjustment*& slot = canvas->adjustment[id == kCanvasVAdjustment];
            if (a) g_object_ref_sink(a);
            if (slot) g_object_unref(slot);
            slot = a;
            gtk_widget_queue_allocate(GTK_WIDGET(object));
            break;
        }
        case kCanvasHPolicy:
        case kCanvasVPolicy:
            canvas->policy[id == kCanvasVPolicy] = static_cast<GtkScrollablePolicy>(g_value_get_enum(value));
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void ostrel_recycled_canvas_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    switch (id) {
        case kCanvasHAdjustment:
        case kCanvasVAdjustment: g_value_set_object(value, canvas->adjustment[id == kCanvasVAdjustment]); break;
        case kCanvasHPolicy:
        case kCanvasVPolicy: g_value_set_enum(value, canvas->policy[id == kCanvasVPolicy]); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// As tall as all its rows, so that the scrolled window around it knows from the start whether it
// scrolls: guessing wrong, it finds out while allocating and lays the popover or window out again.
// The scrolled window doesn't ask for that height itself, and its width is the list's.
static void ostrel_recycled_canvas_measure(GtkWidget* w, GtkOrientation orientation, int, int* min, int* nat,
                                           int* minBase, int* natBase) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(w);
    *min = *nat = orientation == GTK_ORIENTATION_VERTICAL && canvas->list ? canvas->list->measureHeight() : 0;
    *minBase = *natBase = -1;
}

static void ostrel_recycled_canvas_allocate(GtkWidget* w, int width, int height, int) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(w);
    if (canvas->list) canvas->list->placeRows(width, height);
}

static void ostrel_recycled_canvas_class_init(OstrelRecycledCanvasClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->dispose = ostrel_recycled_canvas_dispose;
    object->set_property = ostrel_recycled_canvas_set_property;
    object->get_property = ostrel_recycled_canvas_get_property;
    g_object_class_override_property(object, kCanvasHAdjustment, "hadjustment");
    g_object_class_override_property(object, kCanvasVAdjustment, "vadjustment");
    g_object_class_override_property(object, kCanvasHPolicy, "hscroll-policy");
    g_object_class_override_property(object, kCanvasVPolicy, "vscroll-policy");
    GTK_WIDGET_CLASS(klass)->measure = ostrel_recycled_canvas_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = ostrel_recycled_canvas_allocate;
}

static void ostrel_recycled_canvas_init(OstrelRecycledCanvas* canvas) {
    canvas->list = nullptr;
    canvas->adjustment[0] = canvas->adjustment[1] = nullptr;
    canvas->policy[0] = canvas->policy[1] = GTK_SCROLL_MINIMUM;
}

namespace ostrel::ui::library {

RecycledList::RecycledList(std::function<int(size_t)> kindOf, std::function<GtkWidget*(int)> setup,
                           std::function<void(GtkWidget*, size_t)> bind)
    : kindOf_(std::move(kindOf)), setup_(std::move(setup)), bind_(std::move(bind)) {
    scroller_ = gtk_scrolled_window_new();
    // The rows are as wide as the list, so their width must not feed back into the width asked for.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_EXTERNAL, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller_, TRUE);
    canvas_ = GTK_WIDGET(g_object_new(ostrel_recycled_canvas_get_type(), nullptr));
    reinterpret_cast<OstrelRecycledCanvas*>(canvas_)->list = this;
    gtk_widget_set_overflow(canvas_, GTK_OVERFLOW_HIDDEN);
    gtk_widget_add_css_class(canvas_, "library-list");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), canvas_);
    g_object_ref(scroller_);
    vadj_ = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_))));
    // Scrolling fills the rows at once; a new size is handled before the next frame is laid out.
    handlers_.push_back(g_signal_connect_swapped(vadj_, "value-changed", G_CALLBACK(+[](RecycledList* l) {
                                                     if (!l->configuring_) l->update();
                                                 }),
                                                 this));
    handlers_.push_back(
        g_signal_connect_swapped(vadj_, "changed", G_CALLBACK(+[](RecycledList* l) { l->scheduleUpdate(); }), this));
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    handlers_.push_back(
        g_signal_connect_swapped(h, "changed", G_CALLBACK(+[](RecycledList* l) { l->scheduleUpdate(); }), this));
}

RecycledList::~RecycledList() {
    if (pending_) g_source_remove(pending_);
    if (continuation_) g_source_remove(continuation_);
    reinterpret_cast<OstrelRecycledCanvas*>(canvas_)->list = nullptr;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    g_signal_handlers_disconnect_by_data(vadj_, this);
    if (h) g_signal_handlers_disconnect_by_data(h, this);
    g_object_unref(vadj_);
    g_object_unref(scroller_);
}

int RecycledList::heightOf(int kind) const {
    if (kind >= 0 && static_cast<size_t>(kind) < kindHeights_.size() && kindHeights_[kind] > 0)
        return kindHeights_[kind];
    return 44;  // a guess until a row of the kind has been measured
}

int RecycledList::contentHeight() const { return offsets_.size() == count_ + 1 ? offsets_[count_] : 0; }

int RecycledList::measureHeight() {
    measuredHeight_ = contentHeight();
    return measuredHeight_;
}

void RecycledList::placeRows(int width, int height) {
    const int content = contentHeight();
    // The adjustments say what is shown; the rows the band needs are bound once the value settles.
    configuring_ = true;
    const double asked = gtk_adjustment_get_value(vadj_);
    const double top = std::clamp(asked, 0.0, static_cast<double>(std::max(0, content - height)));
    gtk_adjustment_configure(vadj_, top, 0, std::max(content, height), 40, height * 0.9, height);
    if (GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_)))
        gtk_adjustment_configure(h, 0, 0, width, 40, width * 0.9, width);
    configuring_ = false;
    // A value cut back to the end, or a new size, shows another band of rows.
    if (top != asked || width != placedWidth_ || height != placedHeight_) scheduleUpdate();
    placedWidth_ = width;
    placedHeight_ = height;
    placedContent_ = content;
    const int offset = static_cast<int>(top);
    for (const auto& s : slots_) {
        if (s.index == npos || s.index >= count_ || offsets_.size() != count_ + 1) continue;
        int min = 0, nat = 0;
        gtk_widget_measure(s.widget, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
        const GtkAllocation area{0, offsets_[s.index] - offset, width,
                                 std::max(min, offsets_[s.index + 1] - offsets_[s.index])};
        gtk_widget_size_allocate(s.widget, &area, -1);
    }
}

int RecycledList::rowBudgetMicroseconds_ = 6000;

void RecycledList::setRowBudget(int microseconds) { rowBudgetMicroseconds_ = microseconds; }

void RecycledList::setCount(size_t n) {
    count_ = n;
    kinds_.resize(n);
    for (size_t i = 0; i < n; ++i) kinds_[i] = kindOf_(i);
    offsets_.clear();
    for (auto& s : slots_) s.stale = true;
    update();
}

void RecycledList::rebind(size_t index) {
    if (index >= count_) return;
    kinds_[index] = kindOf_(index);
    offsets_.clear();
    for (auto& s : slots_)
        if (s.index == index) s.stale = true;
    update();
}

void RecycledList::scheduleUpdate() {
    if (pending_) return;
    pending_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer p) -> gboolean {
            auto* l = static_cast<RecycledList*>(p);
            l->pending_ = 0;
            l->update();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void RecycledList::update() {
    if (updating_) {
        scheduleUpdate();
        return;
    }
    updating_ = true;
    // Rows are made and filled for at most a few milliseconds at a time; the rest follows after the
    // next frame, so opening or jumping far never holds the main thread for a whole frame.
    const gint64 deadline = g_get_monotonic_time() + rowBudgetMicroseconds_;
    bool unfinished = false;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    int width = gtk_widget_get_width(canvas_);
    if (width <= 0) width = static_cast<int>(gtk_adjustment_get_page_size(h));
    if (width <= 0) width = gtk_widget_get_width(scroller_);
    for (int pass = 0; pass < 3; ++pass) {
        placeByKnownHeights();
        const auto [first, last] = visibleBand();
        releaseRowsOutside(first, last);
        if (!fillBand(first, last, width, deadline, unfinished)) break;
        offsets_.clear();       // measured heights differ from the guess: place again
        if (unfinished) break;  // the rest follows, at the places the new heights give
    }
    placeByKnownHeights();
    updating_ = false;
    finishUpdate(unfinished);
}

void RecycledList::placeByKnownHeights() {
    if (offsets_.size() == count_ + 1) return;
    offsets_.assign(count_ + 1, 0);
    for (size_t i = 0; i < count_; ++i) offsets_[i + 1] = offsets_[i] + heightOf(kinds_[i]);
}

// The items that meet the visible band, found by halving: the first, and one past the last.
std::pair<size_t, size_t> RecycledList::visibleBand() const {
    const double top = gtk_adjustment_get_value(vadj_);
    double page = gtk_adjustment_get_page_size(vadj_);
    if (page <= 0) page = 600;
    size_t first = std::upper_bound(offsets_.begin(), offsets_.end(), static_cast<int>(top)) - offsets_.begin();
    first = first > 0 ? first - 1 : 0;
    size_t last = first;
    while (last < count_ && offsets_[last] < top + page) ++last;
    return {first, last};
}

// Frees the rows that left the band or show something else now.
void RecycledList::releaseRowsOutside(size_t first, size_t last) {
    for (auto& s : slots_) {
        if (s.index == npos) continue;
        if (s.index < first || s.index >= last || s.index >= count_ || s.kind != kinds_[s.index]) {
            s.index = npos;
            gtk_widget_set_child_visible(s.widget, FALSE);
        }
    }
}

// A free row of the item's kind, or a new one: the index of its slot.
size_t RecycledList::slotFor(size_t index) {
    for (size_t k = 0; k < slots_.size(); ++k)
        if (slots_[k].index == npos && slots_[k].kind == kinds_[index]) {
            slots_[k].index = index;
            slots_[k].stale = true;
            return k;
        }
    GtkWidget* w = setup_(kinds_[index]);
    gtk_widget_set_parent(w, canvas_);
    slots_.push_back({w, kinds_[index], index, true});
    return slots_.size() - 1;
}

// Gives every item of the band a filled row, as far as the budget goes; true when a row of some
// kind measured another height than its kind had.
bool RecycledList::fillBand(size_t first, size_t last, int width, gint64 deadline, bool& unfinished) {
    std::vector<size_t> placed(last - first, npos);  // the slot showing each item of the band
    for (size_t k = 0; k < slots_.size(); ++k)
        if (slots_[k].index != npos) placed[slots_[k].index - first] = k;
    bool heightsChanged = false;
    for (size_t i = first; i < last; ++i) {
        // Past the budget no more rows are made or handed out, but a row already on screen is
        // filled again all the same: left alone it would show its item as it was.
        if (placed[i - first] == npos && g_get_monotonic_time() > deadline) {
            unfinished = true;
            continue;
        }
        Slot& slot = slots_[placed[i - first] != npos ? placed[i - first] : slotFor(i)];
        if (slot.stale) {
            bind_(slot.widget, i);
            slot.stale = false;
        }
        gtk_widget_set_child_visible(slot.widget, TRUE);
        int min = 0, nat = 0;
        gtk_widget_measure(slot.widget, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
        const int kind = kinds_[i];
        if (kind < 0) continue;
        if (static_cast<size_t>(kind) >= kindHeights_.size()) kindHeights_.resize(kind + 1, 0);
        if (kindHeights_[kind] != min) {
            kindHeights_[kind] = min;
            heightsChanged = true;
        }
    }
    return heightsChanged;
}

void RecycledList::finishUpdate(bool unfinished) {
    // The rows are placed again. The canvas is measured again only when the height it last said it
    // has no longer tells rightly whether it scrolls: measuring lays out everything around it anew,
    // the popover's outline among it, and would on every search keystroke. A new total height
    // reaches the adjustment as the canvas is placed, so the scrolled window is allocated again
    // too: it lays its scrollbar out after the canvas, in the same pass.
    const int content = contentHeight(), shown = gtk_widget_get_height(canvas_);
    if ((content > shown) != (measuredHeight_ > shown)) gtk_widget_queue_resize(canvas_);
    else gtk_widget_queue_allocate(canvas_);
    if (content != placedContent_) gtk_widget_queue_allocate(scroller_);
    if (unfinished && !continuation_)
        continuation_ = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer p) -> gboolean {
                auto* l = static_cast<RecycledList*>(p);
                l->continuation_ = 0;
                l->update();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
}

std::vector<std::pair<GtkWidget*, size_t>> RecycledList::boundRows() const {
    std::vector<std::pair<GtkWidget*, size_t>> out;
    for (const auto& s : slots_)
        if (s.index != npos) out.emplace_back(s.widget, s.index);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

}  // namespace ostrel::ui::library
