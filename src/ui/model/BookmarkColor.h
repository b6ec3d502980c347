#pragma once
// A bookmark's stored colour text to the colour of its letter tile. The text is read leniently, as
// older libraries and imports wrote it: blanks around it and every "#" are dropped, then one
// hexadecimal number is read from the start (an "0x" before it allowed) up to the first character
// that is no hexadecimal digit; its lowest 24 bits are red, green and blue.
#include "ui/model/ExtensionColorHelper.h"

#include <optional>
#include <string_view>

namespace ostrel::ui {

// None when no hexadecimal digit starts the text; views then draw the accent colour.
std::optional<RGBColor> bookmarkColor(std::string_view hex);

}  // namespace ostrel::ui
