#pragma once
// Style rules of our own, for every window of the display.
#include <string>

namespace ostrel::ui {

// Adds the rules above the theme's. False when there is no display to add them to.
bool addStyleSheet(const std::string& css);

}  // namespace ostrel::ui
