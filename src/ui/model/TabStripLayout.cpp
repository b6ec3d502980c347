/*
 * Computes tab widths, what fits inside a tab, its state icon and which double clicks count. Apart
 * from the debouncer, which remembers its last accepted click, the functions depend on their
 * arguments alone.
 */
#include "ui/model/TabStripLayout.h"

#include <algorithm>

namespace ostrel::ui {

double compactTabWidth(double availableWidth, int tabCount, double minWidth, double maxWidth, double gap,
                       double trailingReserved) {
    if (tabCount <= 0) return maxWidth;
    // n tabs have n - 1 gaps. A 1000 wide strip with 10 tabs leaves 980 - 36 - 36 = 908, so 90.8
    // each; with 30 tabs the share is 27.6 and the minimum of 52 applies.
    double usable = (availableWidth >= 0 ? availableWidth : 0) - trailingReserved - (tabCount - 1) * gap;
    if (usable <= 0) return minWidth;
    double per = usable / tabCount;
    return std::min(std::max(per, minWidth), maxWidth);
}

double compactTabWidthForStrip(double stripWidth, int tabCount) {
    using M = TabStripMetrics;
    return compactTabWidth(stripWidth - M::horizontalPadding, tabCount, M::defaultMinTabWidth, M::defaultMaxTabWidth,
                           M::defaultTabGap, M::trailingReservedWidth);
}

TabItemLayout tabItemLayout(double tabWidth, bool isActive, bool isHovered) {
    bool close = tabWidth >= 80 || isActive || isHovered;
    // A tab shows at least one of the two: at width 52 an idle tab keeps its title, and an active
    // one its close button.
    bool title = tabWidth >= 56 || !close;
    return {close, title, tabWidth < 70 ? 6.0 : 8.0};
}

TabStateIconChoice tabStateIcon(const BrowserTab& tab, bool hasSiteIcon) {
    if (tab.isLoading) return {TabStateIcon::spinner, {}};
    if (tab.isHibernated) {
        return {hasSiteIcon ? TabStateIcon::hibernatedThumbnail : TabStateIcon::hibernatedSymbol, kHibernatedTabHelp};
    }
    if (tab.isSnapshotStale) {
        return {hasSiteIcon ? TabStateIcon::staleThumbnail : TabStateIcon::staleSymbol, kStaleSnapshotTabHelp};
    }
    if (tab.isPrivate) return {TabStateIcon::privateSymbol, {}};
    if (hasSiteIcon) return {TabStateIcon::siteIcon, {}};
    return {TabStateIcon::globe, {}};
}

bool DoubleClickDebouncer::accept(int clickCount, double nowSeconds) {
    if (clickCount != 2) return false;
    // triggered_ lets the first double click through whatever the clock reads. Dropped clicks
    // leave the time alone: after one at 10.0, 10.2 is dropped and 10.3 accepted.
    if (triggered_ && !(nowSeconds - lastTriggerTime_ > interval)) return false;
    lastTriggerTime_ = nowSeconds;
    triggered_ = true;
    return true;
}

}  // namespace ostrel::ui
