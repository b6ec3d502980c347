#pragma once
// The symbols the address field, its panel and its popover draw, looked up once in the one table of
// the desktop's symbolic icons.
#include "ui/SymbolIcons.h"

namespace ostrel::ui::symbols {

inline const char* const lock = iconNameForSymbol("lock.fill");
inline const char* const brokenLock = iconNameForSymbol("lock.trianglebadge.exclamationmark");  // certificate errors
inline const char* const globe = iconNameForSymbol("globe");
inline const char* const magnifier = iconNameForSymbol("magnifyingglass");
inline const char* const star = iconNameForSymbol("star");
inline const char* const starFill = iconNameForSymbol("star.fill");
inline const char* const shield = iconNameForSymbol("shield.checkered");
inline const char* const clear = iconNameForSymbol("xmark.circle.fill");
inline const char* const go = iconNameForSymbol("arrow.right.circle.fill");
inline const char* const link = iconNameForSymbol("link");
inline const char* const history = iconNameForSymbol("clock.arrow.circlepath");
inline const char* const newFolder = iconNameForSymbol("folder.badge.plus");

}  // namespace ostrel::ui::symbols
