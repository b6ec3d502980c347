#pragma once
// A tile's letter as this machine can draw it.
#include <gtk/gtk.h>

#include <string>

namespace ostrel::ui {

// The letter itself when a face here has each of its characters; else the title's first character,
// upper-cased. Stored letters can name a glyph only some systems' fonts have (a logo in the
// private-use area), which would show as a box.
std::string drawableTileLetter(GtkWidget* widget, const std::string& letter, const std::string& title);

}  // namespace ostrel::ui
