#pragma once
// Where the start page's favourite tiles go for a width, free of any toolkit: twelve fixed columns
// when the section is wide enough for them, else as many adaptive columns as fit.
#include <vector>

namespace ostrel::ui {

struct FavoritesGridMetrics {
    static constexpr double maxSectionWidth = 940;
    static constexpr double wideThreshold = 930;
    static constexpr int wideColumns = 12;
    static constexpr double wideColumnWidth = 60;
    static constexpr double wideSpacing = 18;
    static constexpr double adaptiveMinWidth = 64;
    static constexpr double adaptiveMaxWidth = 76;
    static constexpr double adaptiveSpacing = 14;
    static constexpr double rowSpacing = 18;
};

struct FavoritesGridColumns {
    int count;
    double width;
    double spacing;
    // The leading edge of column i, from the grid's leading edge.
    double x(int column) const { return column * (width + spacing); }
};

FavoritesGridColumns favoritesGridColumns(double containerWidth);

}  // namespace ostrel::ui
