/*
 * Three GTK layout managers: a grid whose column count follows its width, a box that caps and
 * centres its children, and a box of one fixed size. GTK calls measure first and allocate
 * afterwards, so the two must agree. The grid makes sure of that by taking its cells, columns and
 * row heights from the same helpers in both. The functions at the end create the managers and set
 * their limits before a widget uses them.
 */
#include "ui/startpage/FavoritesGridLayout.h"

#include "ui/model/FavoritesGridLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using ostrel::ui::favoritesGridColumns;
using ostrel::ui::FavoritesGridMetrics;

// One child's place in the grid before it has a position. The widget is borrowed; a list of cells
// lives for a single measure or allocate call.
struct Cell {
    GtkWidget* widget;
    int width;
    int height;
};

// The children taking part, each at its minimum width and the height it needs there.
std::vector<Cell> cells(GtkWidget* grid) {
    std::vector<Cell> out;
    for (GtkWidget* c = gtk_widget_get_first_child(grid); c; c = gtk_widget_get_next_sibling(c)) {
        // Hidden children, and those with a surface of their own such as popovers, take no cell,
        // so the following tiles move up to fill the gap.
        if (!gtk_widget_should_layout(c)) continue;
        int w = 0, h = 0;
        gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &w, nullptr, nullptr, nullptr);
        // The height is asked for at the width just found, because a wrapping title is taller when
        // narrow.
        gtk_widget_measure(c, GTK_ORIENTATION_VERTICAL, w, nullptr, &h, nullptr, nullptr);
        out.push_back({c, w, h});
    }
    return out;
}

// Heights of the rows the cells fill at a width.
std::vector<int> rowHeights(const std::vector<Cell>& all, int columns) {
    std::vector<int> rows;
    for (size_t i = 0; i < all.size(); ++i) {
        // A new row starts at each multiple of the column count, so rows.back() exists from the
        // first cell on. With two columns, heights 80, 90 and 70 give rows of 90 and 70. The count
        // must be at least 1.
        if (i % static_cast<size_t>(columns) == 0) rows.push_back(0);
        rows.back() = std::max(rows.back(), all[i].height);
    }
    return rows;
}

}  // namespace

#define OSTREL_TYPE_FAVORITES_GRID_LAYOUT (ostrel_favorites_grid_layout_get_type())
G_DECLARE_FINAL_TYPE(OstrelFavoritesGridLayout, ostrel_favorites_grid_layout, OSTREL, FAVORITES_GRID_LAYOUT,
                     GtkLayoutManager)
struct _OstrelFavoritesGridLayout {
    GtkLayoutManager parent;
};
G_DEFINE_TYPE(OstrelFavoritesGridLayout, ostrel_favorites_grid_layout, GTK_TYPE_LAYOUT_MANAGER)

static void gridMeasure(GtkLayoutManager*, GtkWidget* grid, GtkOrientation orientation, int forSize, int* minimum,
                        int* natural, int* minBaseline, int* natBaseline) {
    *minBaseline = *natBaseline = -1;
    const auto all = cells(grid);
    // The minimum is one tile, which lets the window shrink the grid to a single column; the
    // natural width is the section's widest.
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        int widest = 0;
        for (const auto& c : all) widest = std::max(widest, c.width);
        *minimum = widest;
        *natural = std::max(widest, static_cast<int>(FavoritesGridMetrics::maxSectionWidth));
        return;
    }
    // A negative forSize means no width is known yet, so the height is worked out for the widest
    // section.
    const double width = forSize < 0 ? FavoritesGridMetrics::maxSectionWidth : forSize;
    const auto rows = rowHeights(all, favoritesGridColumns(width).count);
    int total = 0;
    // The gap is added before each row but the first: three rows have two gaps, and an empty grid
    // has height 0.
    for (size_t r = 0; r < rows.size(); ++r)
        total += rows[r] + (r ? static_cast<int>(FavoritesGridMetrics::rowSpacing) : 0);
    *minimum = *natural = total;
}

static void gridAllocate(GtkLayoutManager*, GtkWidget* grid, int width, int, int) {
    const auto all = cells(grid);
    const auto columns = favoritesGridColumns(width);
    const auto rows = rowHeights(all, columns.count);
    // y stays fractional while rows add up and is rounded per tile, so rounding errors do not pile
    // up down the grid.
    double y = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // With 12 columns, the tile at index 13 falls in column 1 of row 1.
        const int column = static_cast<int>(i % static_cast<size_t>(columns.count));
        const size_t row = i / static_cast<size_t>(columns.count);
        // y moves on only at the first tile of a later row, by the height of the row above plus
        // the gap.
        if (column == 0 && row > 0) y += rows[row - 1] + FavoritesGridMetrics::rowSpacing;
        // A tile wider than its column (74 over 60) stands out on both sides, centred on it.
        const double x = columns.x(column) + (columns.width - all[i].width) / 2;
        GtkAllocation a{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), all[i].width,
                        all[i].height};
        gtk_widget_size_allocate(all[i].widget, &a, -1);
    }
}

// Makes GTK settle the width first and then ask for a height at that width, which gridMeasure
// needs to count the columns.
static GtkSizeRequestMode gridRequestMode(GtkLayoutManager*, GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

static void ostrel_favorites_grid_layout_class_init(OstrelFavoritesGridLayoutClass* klass) {
    auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    lm->measure = gridMeasure;
    lm->allocate = gridAllocate;
    lm->get_request_mode = gridRequestMode;
}
static void ostrel_favorites_grid_layout_init(OstrelFavoritesGridLayout*) {}

#define OSTREL_TYPE_MAX_WIDTH_LAYOUT (ostrel_max_width_layout_get_type())
G_DECLARE_FINAL_TYPE(OstrelMaxWidthLayout, ostrel_max_width_layout, OSTREL, MAX_WIDTH_LAYOUT, GtkLayoutManager)
struct _OstrelMaxWidthLayout {
    // The parent instance must come first, since GObject casts between the two types by address.
    GtkLayoutManager parent;
    int maxWidth;
};
G_DEFINE_TYPE(OstrelMaxWidthLayout, ostrel_max_width_layout, GTK_TYPE_LAYOUT_MANAGER)

static void clampMeasure(GtkLayoutManager* lm, GtkWidget* box, GtkOrientation orientation, int forSize, int* minimum,
                         int* natural, int* minBaseline, int* natBaseline) {
    *minimum = *natural = 0;
    *minBaseline = *natBaseline = -1;
    const int maxWidth = OSTREL_MAX_WIDTH_LAYOUT(lm)->maxWidth;
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) {
        if (!gtk_widget_should_layout(c)) continue;
        int min = 0, nat = 0;
        // A height is measured at the width the child will really get: offered 1200 under a cap of
        // 940, it is asked at 940. An unknown width (-1) is passed on as it is.
        const int childFor =
            orientation == GTK_ORIENTATION_VERTICAL && forSize >= 0 ? std::min(forSize, maxWidth) : forSize;
        gtk_widget_measure(c, orientation, childFor, &min, &nat, nullptr, nullptr);
        *minimum = std::max(*minimum, min);
        *natural = std::max(*natural, orientation == GTK_ORIENTATION_HORIZONTAL ? std::max(min, maxWidth) : nat);
    }
}

static void clampAllocate(GtkLayoutManager* lm, GtkWidget* box, int width, int height, int baseline) {
    const int maxWidth = OSTREL_MAX_WIDTH_LAYOUT(lm)->maxWidth;
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) {
        if (!gtk_widget_should_layout(c)) continue;
        int min = 0;
        gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &min, nullptr, nullptr, nullptr);
        // Offered 1200 with a cap of 940, the child is 940 wide at x = 130. One that needs at
        // least 1000 gets 1000 at x = 100. Several children would lie over one another, as they
        // share the same place.
        const int w = std::max(min, std::min(width, maxWidth));
        GtkAllocation a{(width - w) / 2, 0, w, height};
        gtk_widget_size_allocate(c, &a, baseline);
    }
}

static void ostrel_max_width_layout_class_init(OstrelMaxWidthLayoutClass* klass) {
    auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    lm->measure = clampMeasure;
    lm->allocate = clampAllocate;
}
// No cap until newMaxWidthLayout sets one; the zero GObject starts with would squeeze children to
// their minimum.
static void ostrel_max_width_layout_init(OstrelMaxWidthLayout* self) { self->maxWidth = G_MAXINT; }

#define OSTREL_TYPE_FIXED_SIZE_LAYOUT (ostrel_fixed_size_layout_get_type())
G_DECLARE_FINAL_TYPE(OstrelFixedSizeLayout, ostrel_fixed_size_layout, OSTREL, FIXED_SIZE_LAYOUT, GtkLayoutManager)
struct _OstrelFixedSizeLayout {
    GtkLayoutManager parent;
    int width;
    int height;
};
G_DEFINE_TYPE(OstrelFixedSizeLayout, ostrel_fixed_size_layout, GTK_TYPE_LAYOUT_MANAGER)

static void fixedMeasure(GtkLayoutManager* lm, GtkWidget* box, GtkOrientation orientation, int, int* minimum,
                         int* natural, int* minBaseline, int* natBaseline) {
    // Minimum and natural are the same, so the box neither asks for more nor accepts less,
    // whatever its children report.
    auto* self = OSTREL_FIXED_SIZE_LAYOUT(lm);
    *minBaseline = *natBaseline = -1;
    // Children are measured all the same: GTK allocates only what has been measured.
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c))
        if (gtk_widget_should_layout(c)) gtk_widget_measure(c, orientation, -1, nullptr, nullptr, nullptr, nullptr);
    *minimum = *natural = orientation == GTK_ORIENTATION_HORIZONTAL ? self->width : self->height;
}

static void fixedAllocate(GtkLayoutManager*, GtkWidget* box, int width, int height, int baseline) {
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c))
        if (gtk_widget_should_layout(c)) gtk_widget_allocate(c, width, height, baseline, nullptr);
}

static void ostrel_fixed_size_layout_class_init(OstrelFixedSizeLayoutClass* klass) {
    auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    lm->measure = fixedMeasure;
    lm->allocate = fixedAllocate;
}
static void ostrel_fixed_size_layout_init(OstrelFixedSizeLayout*) {}

namespace ostrel::ui::startpage {

// The size is written straight into the instance and no relayout is asked for, so it belongs here,
// before the manager is given to a widget. The widget then takes over the returned reference.
GtkLayoutManager* newFixedSizeLayout(int width, int height) {
    auto* lm = OSTREL_FIXED_SIZE_LAYOUT(g_object_new(OSTREL_TYPE_FIXED_SIZE_LAYOUT, nullptr));
    lm->width = width;
    lm->height = height;
    return GTK_LAYOUT_MANAGER(lm);
}

GtkLayoutManager* newFavoritesGridLayout() {
    return GTK_LAYOUT_MANAGER(g_object_new(OSTREL_TYPE_FAVORITES_GRID_LAYOUT, nullptr));
}

GtkLayoutManager* newMaxWidthLayout(int maxWidth) {
    auto* lm = OSTREL_MAX_WIDTH_LAYOUT(g_object_new(OSTREL_TYPE_MAX_WIDTH_LAYOUT, nullptr));
    lm->maxWidth = maxWidth;
    return GTK_LAYOUT_MANAGER(lm);
}

}  // namespace ostrel::ui::startpage
