#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <utility>
#include <vector>

namespace ostrel::ui::library {

// A list that builds rows only for what is on screen and reuses them while scrolling. Each item has
// a kind; rows of one kind share one height, learned from the first row of that kind that is drawn.
// `setup` makes an empty row of a kind, `bind` fills a row for the item at an index of the owner's
// own list. setCount replaces every item (the rows on screen are filled again); rebind refills one.
// (The toolkit's list view of this GTK keeps about 200 rows alive whatever is shown.)
class RecycledList {
public:
    RecycledList(std::function<int(size_t)> kindOf, std::function<GtkWidget*(int kind)> setup,
                 std::function<void(GtkWidget* row, size_t index)> bind);
    ~RecycledList();
    RecycledList(const RecycledList&) = delete;
    RecycledList& operator=(const RecycledList&) = delete;

    GtkWidget* scroller() const { return scroller_; }  // the scrolled window around the list
    GtkWidget* view() const { return canvas_; }
    void setCount(size_t n);
    void rebind(size_t index);
    size_t count() const { return count_; }
    // Rows of the visible band are still being made.
    bool busy() const { return continuation_ != 0; }
    // The rows now shown, with the index each shows; for tests.
    std::vector<std::pair<GtkWidget*, size_t>> boundRows() const;
    // How long one pass may spend making and filling rows before it leaves the rest to the next
    // idle turn (6 ms); tests shorten it to act out a busy machine.
    static void setRowBudget(int microseconds);
    // For the canvas: places the bound rows in its area, scrolled as its adjustments say.
    void placeRows(int width, int height);
    // For the canvas: the height of every item together, as far as it is known, noted as the
    // height the canvas has said it has.
    int measureHeight();

private:
    int contentHeight() const;  // of every item together
    struct Slot {
        GtkWidget* widget;
        int kind;
        size_t index;  // npos: free
        bool stale;
    };
    static constexpr size_t npos = static_cast<size_t>(-1);
    void update();
    void placeByKnownHeights();
    std::pair<size_t, size_t> visibleBand() const;
    void releaseRowsOutside(size_t first, size_t last);
    size_t slotFor(size_t index);
    bool fillBand(size_t first, size_t last, int width, gint64 deadline, bool& unfinished);
    void finishUpdate(bool unfinished);
    void scheduleUpdate();
    int heightOf(int kind) const;
    static int rowBudgetMicroseconds_;

    std::function<int(size_t)> kindOf_;
    std::function<GtkWidget*(int)> setup_;
    std::function<void(GtkWidget*, size_t)> bind_;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* canvas_ = nullptr;
    GtkAdjustment* vadj_ = nullptr;
    size_t count_ = 0;
    std::vector<int> kinds_;
    std::vector<int> offsets_;
    std::vector<int> kindHeights_;
    std::vector<Slot> slots_;
    bool updating_ = false;
    bool configuring_ = false;
    int placedWidth_ = -1, placedHeight_ = -1, placedContent_ = -1;
    int measuredHeight_ = 0;  // the height the canvas last said it has
    guint pending_ = 0;
    guint continuation_ = 0;
    std::vector<gulong> handlers_;
};

}  // namespace ostrel::ui::library
