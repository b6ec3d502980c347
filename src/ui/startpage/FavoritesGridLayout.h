#pragma once
// The layout of the favourites grid and of a box that is no wider than it may be, as GTK layout
// managers: the columns follow the width the grid is given, so a narrow window gets fewer of them.
#include <gtk/gtk.h>

namespace ostrel::ui::startpage {

// Tiles in reading order, each at its own width centred in its column, tops aligned in a row.
// It asks for the section's widest width and lives with one column.
GtkLayoutManager* newFavoritesGridLayout();

// Its children min(maxWidth, offered) wide and centred, never narrower than they must be.
GtkLayoutManager* newMaxWidthLayout(int maxWidth);

// Exactly width × height, its children given the whole of it whatever they would ask for (a
// thumbnail's picture asks for its pixel size).
GtkLayoutManager* newFixedSizeLayout(int width, int height);

}  // namespace ostrel::ui::startpage
