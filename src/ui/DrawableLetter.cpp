/*
 * Walks the stored letter character by character, asking Pango through a cache kept for the whole
 * run whether a font covers each; the first uncovered one switches the tile to its title.
 */
#include "ui/DrawableLetter.h"

#include "core/library/LibraryText.h"

#include <unordered_map>

namespace ostrel::ui {

namespace {

bool someFaceDraws(PangoContext* context, gunichar character) {
    // The faces on the machine do not change while it runs; each character is looked up once.
    static std::unordered_map<gunichar, bool> known;
    if (auto it = known.find(character); it != known.end()) return it->second;
    // Stays false when Pango gives no fontset or no font, and that answer is cached too.
    bool drawn = false;
    if (PangoFontset* faces = pango_font_map_load_fontset(pango_context_get_font_map(context), context,
                                                          pango_context_get_font_description(context),
                                                          pango_context_get_language(context))) {
        if (PangoFont* face = pango_fontset_get_font(faces, character)) {
            // Pango's best font for a character may still lack its glyph, so the font itself is
            // asked.
            drawn = pango_font_has_char(face, character);
            g_object_unref(face);
        }
        g_object_unref(faces);
    }
    known.emplace(character, drawn);
    return drawn;
}

}  // namespace

std::string drawableTileLetter(GtkWidget* widget, const std::string& letter, const std::string& title) {
    // Stepping by g_utf8_next_char needs valid UTF-8, so malformed text goes back unchanged.
    if (!g_utf8_validate(letter.c_str(), static_cast<gssize>(letter.size()), nullptr)) return letter;
    PangoContext* context = gtk_widget_get_pango_context(widget);
    for (const char* at = letter.c_str(); *at; at = g_utf8_next_char(at)) {
        const gunichar character = g_utf8_get_char(at);
        // Spaces need no glyph; an empty or blank letter therefore comes back as it is.
        if (g_unichar_isspace(character)) continue;
        // One uncovered character replaces the whole letter: "A" plus an undrawable logo, titled
        // "news", gives "N".
        if (!someFaceDraws(context, character)) return librarytext::uppercased(librarytext::firstCharacter(title));
    }
    return letter;
}

}  // namespace ostrel::ui
