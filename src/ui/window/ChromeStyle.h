#pragma once
// The chrome's look in one style sheet, installed once for the display.
namespace ostrel::ui {

void installChromeStyle();

}  // namespace ostrel::ui
