#include "ui/model/FavoritesGridLayout.h"

#include <algorithm>
#include <cmath>

namespace ostrel::ui {

FavoritesGridColumns favoritesGridColumns(double w) {
    using M = FavoritesGridMetrics;
    if (w >= M::wideThreshold) return {M::wideColumns, M::wideColumnWidth, M::wideSpacing};
    // As many columns of the minimum width as fit, then shared out up to the maximum width.
    const int count =
        std::max(1,
                 static_cast<int>(std::floor((w + M::adaptiveSpacing) / (M::adaptiveMinWidth + M::adaptiveSpacing))));
    const double width =
        std::clamp((w - M::adaptiveSpacing * (count - 1)) / count, M::adaptiveMinWidth, M::adaptiveMaxWidth);
    return {count, width, M::adaptiveSpacing};
}

}  // namespace ostrel::ui
