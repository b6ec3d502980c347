/*
 * Works out the texts, icon and colours of the memory badge and its popover from one input
 * snapshot. Two flags, saving and someFrozen, pick one of three modes, and that choice runs
 * through the title and the footnote. The mode title and status colour are set first because the
 * help text and the rows reuse them.
 */
#include "ui/model/MemorySaverBadgeModel.h"

#include <algorithm>

namespace ostrel::ui {

MemorySaverBadgeModel memorySaverBadge(const MemorySaverBadgeInput& in) {
    MemorySaverBadgeModel m;
    // The setting alone decides this mode. With it off, 2 frozen tabs and 8 live ones out of 10
    // give the partly-live title, the count "8/10" and a purple frozen row.
    bool saving = in.tabHibernationEnabled;
    // With every tab meant to stay live, the ceiling on live pages (and a restore, whose tabs load
    // only when opened) still freezes some: the texts then say so.
    bool someFrozen = !saving && in.frozenTabs >= 1;
    m.modeTitle = saving ? "省内存" : someFrozen ? "部分常驻" : "全部常驻";
    m.modeIcon = saving ? "leaf.fill" : "square.stack.3d.up.fill";
    if (saving) {
        m.statusColor = BadgeColor::blue;
    } else {
        // statusColor has no default in its struct, so a pressure level added without a case here
        // would leave it unset. Outside the saving mode the colour follows the pressure; inside
        // it, it is blue at any level.
        switch (in.memoryPressure) {
            case MemoryPressureLevel::nominal: m.statusColor = BadgeColor::green; break;
            case MemoryPressureLevel::warning: m.statusColor = BadgeColor::orange; break;
            case MemoryPressureLevel::critical: m.statusColor = BadgeColor::red; break;
        }
    }
    m.countText = std::to_string(in.liveTabs) + "/" + std::to_string(in.totalTabs);
    m.help = "标签驻留状态：" + m.modeTitle + "，点击查看切换诊断";
    m.popoverTitle = "标签驻留与切换诊断";
    m.stateRows = {
        {"当前模式", m.modeTitle, m.statusColor},
        {"总标签数", std::to_string(in.totalTabs), BadgeColor::primary},
        {"常驻渲染进程", std::to_string(in.liveTabs), BadgeColor::green},
        {"已冻结", std::to_string(in.frozenTabs), in.frozenTabs >= 1 ? BadgeColor::purple : BadgeColor::secondary},
        {"系统内存压力", displayName(in.memoryPressure), m.statusColor},
    };
    m.switchRows = {
        {"切换复用页面", std::to_string(in.liveReuseCount) + " 次", BadgeColor::green},
        {"页面重建", std::to_string(in.pageRebuildCount) + " 次",
         in.pageRebuildCount >= 1 ? BadgeColor::orange : BadgeColor::secondary},
    };
    if (saving) {
        m.footnote =
            "省内存模式：超出上限的后台标签会被冻结，切回时需要重建页面。可在「偏好设置 → 标签切换与内存」中关闭。";
    } else if (someFrozen) {
        m.footnote =
            "部分标签常驻：同时常驻的页面最多 " + std::to_string(in.livePageCeiling) +
            " 个，超出上限的后台标签与恢复后尚未打开的标签已被冻结，切回时需要重建页面；常驻的标签切换时仅重新挂载已有页面。";
    } else {
        m.footnote =
            "全部标签常驻：切换标签仅重新挂载已有页面，不发起任何加载。每个标签约占 80–250MB 内存，这是换取瞬时切换的代价。";
    }
    return m;
}

// Counts by the tab's own flag; the cast fits the result to the int fields of the badge input.
int frozenTabCount(const std::vector<BrowserTab>& tabs) {
    return static_cast<int>(
        std::count_if(tabs.begin(), tabs.end(), [](const BrowserTab& t) { return t.isHibernated; }));
}

}  // namespace ostrel::ui
