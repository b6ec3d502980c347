#pragma once
// The look of the address field, its suggestion panel and its bookmark popover, installed once
// for the display.
namespace ostrel::ui {

void installOmniboxStyles();

}  // namespace ostrel::ui
