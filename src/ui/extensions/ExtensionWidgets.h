#pragma once
// Small builders shared by the extension manager window and its sheets: their style, the accent
// class of an extension's colour, symbol images and extension icons.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "core/extensions/ExtensionModel.h"
#include "ui/library/LibraryWidgets.h"
#include "ui/model/ExtensionColorHelper.h"

namespace ostrel::ui::extensionwidgets {

// The box, button and margin builders the library views use too.
using library::clearBox;
using library::hbox;
using library::setMargins;
using library::setOnClick;
using library::spacer;
using library::vbox;

void installStyle();
// The CSS class that paints an extension's accent ("ext-acc-10b981"), or the theme's accent for none.
std::string accentClass(const std::optional<RGBColor>& colour);
GtkWidget* symbolImage(const std::string& symbol, int pixelSize, const char* cssClass = nullptr);
// The manifest's preferred icon, read once per record state; nullptr when none can be read.
GdkPaintable* extensionIcon(const InstalledExtension& e);
// A label with a size/colour class.
GtkWidget* text(const std::string& value, const char* cssClass = nullptr);
GtkWidget* named(GtkWidget* w, const char* name);
GtkWidget* findNamed(GtkWidget* root, const char* name);
// A plain button with a symbol and/or a title.
GtkWidget* symbolButton(const std::string& symbol, const std::string& title, int pixelSize = 14);
// A modal window over parent (none: on its own); closing it, by the window manager or Escape, only
// runs close, which is to make the manager take it away.
GtkWidget* modalWindow(const char* title, GtkWindow* parent, int width, int height, std::function<void()> close);
// A named symbol button without a frame, as the cards' and the search field's small buttons are.
GtkWidget* plainSymbolButton(const std::string& symbol, int pixelSize, const char* name, const char* tooltip = nullptr);

}  // namespace ostrel::ui::extensionwidgets
