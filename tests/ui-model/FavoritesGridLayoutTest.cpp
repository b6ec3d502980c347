#include "ui/model/FavoritesGridLayout.h"

#include <gtest/gtest.h>

using namespace ostrel::ui;

TEST(FavoritesGridLayout, ColumnsByWidth) {
    struct Case {
        double width;
        int count;
        double columnWidth;
        double spacing;
    };
    const Case cases[] = {
        {940, 12, 60, 18},
        {930, 12, 60, 18},
        {929.9, 12, (929.9 - 14 * 11) / 12, 14},  // just below: adaptive, still twelve but wider and closer
        {700, 9, (700.0 - 14 * 8) / 9, 14},
        {652, 8, (652.0 - 14 * 7) / 8, 14},
        {141, 1, 76, 14},  // one column can never grow past the maximum
        {142, 2, 64, 14},
        {30, 1, 64, 14},  // narrower than one column: one column of the minimum
    };
    for (const auto& c : cases) {
        const auto cols = favoritesGridColumns(c.width);
        EXPECT_EQ(cols.count, c.count) << c.width;
        EXPECT_NEAR(cols.width, c.columnWidth, 1e-9) << c.width;
        EXPECT_EQ(cols.spacing, c.spacing) << c.width;
        // Every adaptive grid fits its width, except a single minimum column in a narrower one.
        if (c.width >= 64) {
            EXPECT_LE(cols.x(cols.count - 1) + cols.width, c.width + 1e-9) << c.width;
        }
    }
    EXPECT_EQ(favoritesGridColumns(940).x(11) + 60, 918);
}
