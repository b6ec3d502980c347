#pragma once
// The one table from the symbol names the views use to icons of the Adwaita symbolic theme.
#include <string_view>

namespace ostrel::ui {

// The theme's icon name for a symbol; "image-missing" for a symbol without an entry.
const char* iconNameForSymbol(std::string_view symbol);

}  // namespace ostrel::ui
