/*
 * Draws the square faces used for favourites: a rounded square of one colour with centred text, or
 * a dark gradient with a folder glyph above a small text. drawnSquare gives a drawing area its own
 * heap copy of the TileDrawing, and drawTile paints from that copy at whatever size GTK allots.
 * picture shows a ready texture instead, and colorFromHex turns hex digits into the 0 to 1
 * channels cairo takes.
 */
#include "ui/startpage/FavoriteTileDrawing.h"

#include <cctype>
#include <cmath>

namespace ostrel::ui::startpage {

// "#3a6ff0" becomes 58, 111 and 240 over 255, about 0.23, 0.44 and 0.94. At most eight digits
// pass, so stoul cannot overflow; with eight, the top byte is dropped.
std::optional<RGB> colorFromHex(std::string hex) {
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    if (hex.empty() || hex.size() > 8) return std::nullopt;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    return RGB{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

namespace {

// The new sub-path keeps cairo from drawing a line from the current point to the first arc. The
// arcs run clockwise from the top right, and cairo joins them with the straight sides.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void drawTile(GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer data) {
    const auto* d = static_cast<TileDrawing*>(data);
    roundedRect(cr, 0, 0, w, h, d->radius);
    if (d->folder) {
        cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
        cairo_pattern_add_color_stop_rgb(p, 0, 0.23, 0.27, 0.34);
        cairo_pattern_add_color_stop_rgb(p, 1, 0.16, 0.19, 0.25);
        cairo_set_source(cr, p);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
        // A folder glyph above the count.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        // At a height of 60 the tab starts at 13 and the body runs from 16 to 33, where the count
        // begins.
        const double fw = 24, fh = 17, fx = (w - fw) / 2, fy = h / 2.0 - 17;
        roundedRect(cr, fx, fy + 3, fw, fh, 3);
        cairo_fill(cr);
        roundedRect(cr, fx, fy, fw * 0.45, 6, 2);
        cairo_fill(cr);
    } else {
        cairo_set_source_rgb(cr, d->color.r, d->color.g, d->color.b);
        cairo_fill(cr);
    }
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    pango_font_description_set_absolute_size(font, d->fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, d->text.c_str(), -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgba(cr, 1, 1, 1, d->folder ? 0.75 : 1.0);
    cairo_move_to(cr, (w - tw) / 2.0, d->folder ? h / 2.0 + 3 : (h - th) / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

}  // namespace

GtkWidget* drawnSquare(TileDrawing drawing, int size) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, size, size);
    // The drawing area owns the copy and frees it through the last callback.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawTile, new TileDrawing(std::move(drawing)),
                                   [](gpointer p) { delete static_cast<TileDrawing*>(p); });
    return area;
}

GtkWidget* picture(GdkTexture* texture, int size) {
    GtkWidget* pic = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    g_object_unref(texture);
    gtk_image_set_pixel_size(GTK_IMAGE(pic), size);
    gtk_widget_set_size_request(pic, size, size);
    return pic;
}

}  // namespace ostrel::ui::startpage
