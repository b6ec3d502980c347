#pragma once
// The tab strip's rules, free of any toolkit: the common tab width, what a tab of a given width
// shows, its state icon, and the debounce of double clicks on the empty strip.
#include "core/common/BrowserTab.h"

#include <string>

namespace ostrel::ui {

struct TabStripMetrics {
    static constexpr double defaultMaxTabWidth = 240;
    static constexpr double defaultMinTabWidth = 52;
    static constexpr double defaultTabGap = 4;
    static constexpr double horizontalPadding = 20;
    static constexpr double trailingReservedWidth = 36;
    static constexpr double stripHeight = 36;
    static constexpr double tabHeight = 28;
};

// Every tab gets this width; the strip scrolls when even the minimum does not fit.
double compactTabWidth(double availableWidth, int tabCount, double minWidth, double maxWidth, double gap,
                       double trailingReserved);
// The strip's own call: availableWidth = stripWidth - horizontalPadding and the default metrics.
double compactTabWidthForStrip(double stripWidth, int tabCount);

struct TabItemLayout {
    bool showsCloseButton;
    bool showsTitle;
    double horizontalPadding;
};
TabItemLayout tabItemLayout(double tabWidth, bool isActive, bool isHovered);

// The icon in front of a tab's title; the first case that applies wins.
enum class TabStateIcon {
    spinner,
    hibernatedThumbnail,
    hibernatedSymbol,
    staleThumbnail,
    staleSymbol,
    privateSymbol,
    siteIcon,
    globe
};
struct TabStateIconChoice {
    TabStateIcon icon;
    std::string help;  // empty: no tooltip
};
TabStateIconChoice tabStateIcon(const BrowserTab& tab, bool hasSiteIcon);

inline constexpr const char* kHibernatedTabHelp =
    "此标签已冻结并释放渲染进程，页面快照已保留。点击即可瞬时恢复，无需重新加载。";
inline constexpr const char* kStaleSnapshotTabHelp =
    "此页面由较旧的快照恢复，内容可能已过期。按 Ctrl+R 可刷新最新内容。";
inline constexpr const char* kCloseTabHelp = "关闭标签页 (Ctrl+W)";

// Double clicks on the empty strip: a second one within 0.25 s of the last accepted one is dropped,
// and only a click count of exactly two counts.
class DoubleClickDebouncer {
public:
    static constexpr double interval = 0.25;
    // nowSeconds: a monotonic clock. True when the click should open a tab.
    bool accept(int clickCount, double nowSeconds);

private:
    double lastTriggerTime_ = 0;
    bool triggered_ = false;
};

}  // namespace ostrel::ui
