/*
 * Derives the navigation buttons, the reload action and the window title from the active tab;
 * without a tab all three buttons are disabled.
 */
#include "ui/model/ToolbarModel.h"

namespace ostrel::ui {

NavigationButtons navigationButtons(const std::optional<BrowserTab>& tab) {
    NavigationButtons b;
    b.back = {tab && tab->canGoBack, "chevron.backward", "后退 (Ctrl+[)"};
    b.forward = {tab && tab->canGoForward, "chevron.forward", "前进 (Ctrl+])"};
    bool loading = tab && tab->isLoading;
    b.reload = {tab && !tab->isHome(), loading ? "xmark" : "arrow.clockwise",
                loading ? "停止载入 (Ctrl+.)" : "重新载入 (Ctrl+R) · 强制刷新 (Ctrl+Alt+R)"};
    return b;
}

ReloadAction reloadButtonAction(const std::optional<BrowserTab>& tab, bool altOrShiftHeld) {
    // Stopping wins over the modifier keys, and it tests the same loading flag that gives the
    // button its stop symbol, so click and symbol agree.
    if (tab && tab->isLoading) return ReloadAction::stop;
    return altOrShiftHeld ? ReloadAction::reloadFromOrigin : ReloadAction::reload;
}

std::string windowTitle(const std::optional<BrowserTab>& tab) {
    if (!tab || tab->isHome()) return "Ostrel浏览器";
    return tab->displayTitle();
}

}  // namespace ostrel::ui
