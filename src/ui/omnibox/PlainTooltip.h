#pragma once
// Tooltips drawn as one plain line: the text is never read as markup, and Chinese text is not
// broken after every couple of characters as the stock tooltip's wrapping label does.
#include <gtk/gtk.h>

#include <string>

namespace ostrel::ui {

// An empty text removes the tooltip.
void setPlainTooltip(GtkWidget* widget, const std::string& text);

}  // namespace ostrel::ui
