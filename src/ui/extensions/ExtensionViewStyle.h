#pragma once
// Small pieces the toolbar's extension views share: their style sheet, colours of extension records in
// CSS, and symbol images.
#include "ui/model/ExtensionColorHelper.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace ostrel::ui {

void installExtensionViewStyle();
// The colour at this opacity, or the system accent colour when the record gives none.
std::string extensionCSSColor(const std::optional<RGBColor>& color, double alpha = 1.0);
// CSS declarations for this one widget (replacing the ones it had).
void setWidgetCSS(GtkWidget* widget, const std::string& declarations);
// A symbol's icon; a symbol without one shows the extension puzzle piece.
GtkWidget* extensionSymbolImage(const std::string& symbol, int pixelSize);

}  // namespace ostrel::ui
