#pragma once
// The parts of a library row drawn by the widget itself: a letter tile and a row's text. They keep
// one size whatever they show, so filling a row again only redraws it.
#include <gtk/gtk.h>

#include <string>

#include "core/library/LibraryRecords.h"

namespace ostrel::ui::library {

// A square letter tile of `size` pixels in the bookmark's colour; setLetterTile refills one for
// another bookmark. It keeps its size whatever it shows, so refilling it only redraws it.
GtkWidget* letterTile(const BookmarkEntry& b, int size);
void setLetterTile(GtkWidget* tile, const BookmarkEntry& b);
// The text of a list row, drawn by one widget that keeps its height whatever it shows (and takes
// the width it is given): the title, with an optional badge after it, over a dimmer detail line,
// and an optional trailing text at the right. Refilling it only redraws it.
struct RowTextContent {
    std::string title, detail, badge, trailing;
    bool operator==(const RowTextContent&) const = default;
};
GtkWidget* rowText();
// A one-line heading in the same way: the title in bold, the detail after it, dimmer and smaller.
GtkWidget* headingText();
void setRowText(GtkWidget* w, RowTextContent content);
// What a row text shows; null for any other widget.
const RowTextContent* rowTextContent(GtkWidget* w);
// Draws the text of a row text or a letter tile once on cr, so its glyphs are rendered before the
// first frame needs them; false for any other widget.
bool drawPartAhead(GtkWidget* w, cairo_t* cr);

}  // namespace ostrel::ui::library
