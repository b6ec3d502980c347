#pragma once
// The drawn squares of the favourite tiles and folder rows: a letter or a folder glyph on a colour.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace ostrel::ui::startpage {

struct RGB {
    double r, g, b;
};

// A colour from its hex digits ("#3a6ff0", the "#" optional); nothing when they are not hex.
std::optional<RGB> colorFromHex(std::string hex);

struct TileDrawing {
    bool folder = false;
    RGB color{0.2, 0.4, 0.9};
    std::string text;  // the letter, or the folder's child count
    double radius = 13.5;
    double fontSize = 24;
};

GtkWidget* drawnSquare(TileDrawing drawing, int size);

// An image fitted into size × size whatever its own size: a picture would ask for its pixel size.
// Takes the texture's reference.
GtkWidget* picture(GdkTexture* texture, int size);

}  // namespace ostrel::ui::startpage
