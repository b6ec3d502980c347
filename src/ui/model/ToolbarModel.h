#pragma once
// The toolbar's navigation buttons as model state allows them: enabled, symbol and tooltip, and
// which operation the reload button runs for the modifier keys held.
#include "core/common/BrowserTab.h"

#include <optional>
#include <string>

namespace ostrel::ui {

struct ToolbarButtonState {
    bool enabled;
    std::string symbol;  // a symbol name of the icon table
    std::string help;
};

struct NavigationButtons {
    ToolbarButtonState back;
    ToolbarButtonState forward;
    ToolbarButtonState reload;  // reload or stop
};

NavigationButtons navigationButtons(const std::optional<BrowserTab>& activeTab);

enum class ReloadAction { stop, reload, reloadFromOrigin };
ReloadAction reloadButtonAction(const std::optional<BrowserTab>& activeTab, bool altOrShiftHeld);

inline constexpr const char* kNewTabHelp = "新建标签页 (Ctrl+T)";
inline constexpr const char* kLibraryHelp = "书签与历史记录 (Ctrl+Y / Ctrl+Alt+B)";
inline constexpr const char* kSettingsHelp = "偏好设置 (Ctrl+,)";
inline constexpr const char* kDownloadsHelp = "下载内容 (Ctrl+Shift+L)";
inline constexpr const char* kSignedOutAccountHelp = "登录 / 注册账号";
inline constexpr const char* kMenuHelp = "菜单";

// "Ostrel浏览器" for the start page or no tab, else the tab's title.
std::string windowTitle(const std::optional<BrowserTab>& activeTab);

}  // namespace ostrel::ui
