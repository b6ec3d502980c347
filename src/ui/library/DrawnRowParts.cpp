// The parts of a library row that change from one bookmark or visit to the next, drawn by the
// widget itself. A label asks the window (or popover) around it for a new layout whenever its text
// changes; these keep one size whatever they show, so filling a row while scrolling only redraws it.
#include "ui/library/DrawnRowParts.h"
#include "ui/DrawableLetter.h"
#include "ui/model/BookmarkColor.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace {

// Finds a colour the theme's style sheet defines under `name`, as seen from this widget. A theme
// that lacks the name gets `fallback`, parsed as a colour string, so callers have a usable colour
// either way.
GdkRGBA lookupColor(GtkWidget* w, const char* name, const char* fallback) {
    GdkRGBA color{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(w), name, &color))
        gdk_rgba_parse(&color, fallback);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return color;
}

// The widget's current text colour. It is read afresh at each snapshot, not stored, so a theme or
// state change shows at the next draw.
GdkRGBA foreground(GtkWidget* w) {
    GdkRGBA color{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(w), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return color;
}

// A layout in the widget's own font, at an absolute size in pixels when one is given.
PangoLayout* layoutIn(GtkWidget* w, const std::string& text, double pixels = 0, bool bold = false) {
    // The caller owns the returned layout and must unref it, or keep it in a field that
    // g_clear_object later releases.
    PangoLayout* layout = gtk_widget_create_pango_layout(w, text.c_str());
    if (pixels > 0 || bold) {
        // The context's description is shared and read-only, so the size and weight go on a copy.
        // The layout takes its own copy in turn, which is why this one can be freed right after.
        PangoFontDescription* font =
            pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
        // Pango counts in units of 1/PANGO_SCALE, so 11 pixels become 11264. An absolute size is
        // in device units and is not scaled by the font resolution as a point size would be.
        if (pixels > 0) pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
        if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
    }
    return layout;
}

// The font the widget sets its text in. A restyle that keeps it (a new colour, a new state) leaves
// the layouts made in it as they are.
std::string fontOf(GtkWidget* w) {
    // Pango allocates the string, so it is copied into a std::string and released with g_free. Two
    // equal strings mean the same family, style and size, which is what the css_changed handlers
    // compare.
    char* name = pango_font_description_to_string(pango_context_get_font_description(gtk_widget_get_pango_context(w)));
    std::string font = name;
    g_free(name);
    return font;
}

// Line heights found so far, by font, size and scale: shaping a line with a fallback font for its
// Chinese costs as much as a row's own text. Forgotten when the desktop's font settings change.
std::unordered_map<std::string, int>& knownLineHeights() {
    // One map serves all row texts, so a list of rows in the same font shapes the sample line once
    // per size and scale. Entries leave only through ostrel_row_text_setting_changed.
    static std::unordered_map<std::string, int> heights;
    return heights;
}

// The height of a line in the widget's font (`font`, from fontOf), whatever script it shows.
int lineHeight(GtkWidget* w, const std::string& font, double pixels = 0) {
    const std::string key = font + '@' + std::to_string(pixels) + 'x' + std::to_string(gtk_widget_get_scale_factor(w));
    if (auto known = knownLineHeights().find(key); known != knownLineHeights().end()) return known->second;
    // The sample mixes a capital, a descender and Chinese, so the height covers both the main font
    // and the fallback one. Measuring the real text instead would let rows differ in height by
    // script.
    PangoLayout* layout = layoutIn(w, "Ag\u4e2d\u6587", pixels);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
    knownLineHeights().emplace(key, height);
    return height;
}

// The logical width in whole pixels as the layout stands now. Once a width is set and the text is
// ellipsized, this is the shortened width, which lets a badge or detail sit right after the
// visible title.
int pixelWidth(PangoLayout* layout) {
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    return width;
}

// Moves the origin for whatever is drawn next. The move lasts until the snapshot is restored, so
// callers wrap it in a save and restore.
void translate(GtkSnapshot* snapshot, float x, float y) {
    const graphene_point_t by = GRAPHENE_POINT_INIT(x, y);
    gtk_snapshot_translate(snapshot, &by);
}

constexpr double kDetailPixels = 11;  // the secondary text's size, as the views' style sheet has it
constexpr double kBadgePixels = 9.5;
constexpr double kTileLetterPixels = 11;
// Multiplies the text colour's own alpha instead of replacing it: a foreground at 0.8 gives a
// detail at 0.52.
constexpr double kDetailAlpha = 0.65;
// kBadgeGap also parts a heading's title from its detail. The pads apply on both sides, so a badge
// text 30 pixels wide makes a pill of 40.
constexpr int kLineGap = 2, kBadgeGap = 5, kTrailingGap = 10, kBadgePadX = 5, kBadgePadY = 1;

}  // namespace

// GObject allocates this as plain memory and runs no C++ constructors, so the string-holding
// members are pointers, made in ostrel_row_text_init and deleted in finalize. `parent` must stay
// first, because the casts between GtkWidget and this type rely on it.
struct OstrelRowText {
    GtkWidget parent;
    // Owned, and set from init until finalize. setRowText overwrites what it points to but keeps
    // the object, so the pointer rowTextContent returns stays the same.
    ostrel::ui::library::RowTextContent* content;
    // Made on first use in the widget's fonts, kept while they stay; each is shaped again only
    // when its text or width changes.
    PangoLayout *title, *detail, *badge, *trailing;
    std::string* font;              // the widget's font they were made in
    int titleHeight, detailHeight;  // of a line in each font, whatever script it shows
    // headingText sets it before any layout exists. ensureLayouts reads it to make the title bold,
    // so changing it later would need dropLayouts first.
    bool oneLine;                   // the detail follows the title on its line
};
struct OstrelRowTextClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(OstrelRowText, ostrel_row_text, GTK_TYPE_WIDGET)

static void dropLayouts(OstrelRowText* self) {
    g_clear_object(&self->title);
    g_clear_object(&self->detail);
    g_clear_object(&self->badge);
    g_clear_object(&self->trailing);
}

// Makes the four layouts together from the current content. `title` stands for the whole set:
// dropLayouts clears all four, so a null title means none exist. Measuring and drawing both call
// this first, since either may come first after a drop.
static void ensureLayouts(OstrelRowText* self) {
    if (self->title) return;
    GtkWidget* w = GTK_WIDGET(self);
    const auto& c = *self->content;
    self->title = layoutIn(w, c.title, 0, self->oneLine);
    // Ellipsizing takes effect once a width is set, which happens while drawing. A long title
    // loses its end, a long detail its middle, so both ends of the detail stay readable.
    pango_layout_set_ellipsize(self->title, PANGO_ELLIPSIZE_END);
    // A line break inside the text would otherwise start a second line and overrun the one line
    // that measuring reserves.
    pango_layout_set_single_paragraph_mode(self->title, TRUE);
    self->detail = layoutIn(w, c.detail, kDetailPixels);
    pango_layout_set_ellipsize(self->detail, PANGO_ELLIPSIZE_MIDDLE);
    pango_layout_set_single_paragraph_mode(self->detail, TRUE);
    // Badge and trailing text are not ellipsized: they keep their natural width and the title
    // gives way to them.
    self->badge = layoutIn(w, c.badge, kBadgePixels);
    self->trailing = layoutIn(w, c.trailing, kDetailPixels);
    *self->font = fontOf(w);
    self->titleHeight = lineHeight(w, *self->font);
    self->detailHeight = lineHeight(w, *self->font, kDetailPixels);
}

// Dispose can run more than once. dropLayouts leaves null pointers behind, so a second run does
// nothing.
static void ostrel_row_text_dispose(GObject* object) {
    dropLayouts(reinterpret_cast<OstrelRowText*>(object));
    G_OBJECT_CLASS(ostrel_row_text_parent_class)->dispose(object);
}

// Content and font go here and not in dispose, because finalize runs once and nothing can use the
// widget after it. The parent's finalize comes last, as it frees the instance itself.
static void ostrel_row_text_finalize(GObject* object) {
    delete reinterpret_cast<OstrelRowText*>(object)->content;
    delete reinterpret_cast<OstrelRowText*>(object)->font;
    G_OBJECT_CLASS(ostrel_row_text_parent_class)->finalize(object);
}

// The size comes from line heights alone, never from the text, which is why setRowText can ask for
// a redraw without a new layout. With a title line of 20 and a detail line of 15, a row asks for
// 37 pixels and a heading for 20. Width is 0 both ways, so the parent decides it, and -1 means no
// baseline.
static void ostrel_row_text_measure(GtkWidget* w, GtkOrientation orientation, int, int* min, int* nat, int* minBase,
                                    int* natBase) {
    auto* self = reinterpret_cast<OstrelRowText*>(w);
    ensureLayouts(self);
    const int lines = self->oneLine ? std::max(self->titleHeight, self->detailHeight)
                                    : self->titleHeight + kLineGap + self->detailHeight;
    *min = *nat = orientation == GTK_ORIENTATION_VERTICAL ? lines : 0;
    *minBase = *natBase = -1;
}

// A new font, from the style or the desktop's settings, means new layouts and line heights. The
// toolkit sets the widget's new font as the style changes, so it is compared after.
static void ostrel_row_text_css_changed(GtkWidget* w, GtkCssStyleChange* change) {
    GTK_WIDGET_CLASS(ostrel_row_text_parent_class)->css_changed(w, change);
    auto* self = reinterpret_cast<OstrelRowText*>(w);
    // Without layouts there is nothing stale to drop. After a drop, the next measure or snapshot
    // makes them again in the new font.
    if (self->title && fontOf(w) != *self->font) dropLayouts(self);
}

// Runs for any system setting, not just fonts. Each row text clears the shared heights in turn,
// which costs a repeated measurement at most, as ensureLayouts fills them again.
static void ostrel_row_text_setting_changed(GtkWidget* w, GtkSystemSetting setting) {
    knownLineHeights().clear();
    dropLayouts(reinterpret_cast<OstrelRowText*>(w));
    GTK_WIDGET_CLASS(ostrel_row_text_parent_class)->system_setting_changed(w, setting);
}

// Draws a layout with its top left corner at (x, y). The save and restore keep the move from
// shifting what is drawn next.
static void appendLayoutAt(GtkSnapshot* snapshot, PangoLayout* layout, float x, float y, const GdkRGBA& color) {
    gtk_snapshot_save(snapshot);
    translate(snapshot, x, y);
    gtk_snapshot_append_layout(snapshot, layout, &color);
    gtk_snapshot_restore(snapshot);
}

// A heading: the title takes what the detail leaves it; the detail follows the title's end.
static void snapshotOneLine(OstrelRowText* self, GtkSnapshot* snapshot, int width, int height, const GdkRGBA& fg,
                            const GdkRGBA& dim) {
    const auto& c = *self->content;
    const int detailWidth = c.detail.empty() ? 0 : pixelWidth(self->detail);
    const int gap = c.detail.empty() ? 0 : kBadgeGap;
    // The detail keeps its full width and the title gets the rest: in 300 pixels with a detail of
    // 60, the title has 300 - 60 - 5 = 235. Pango wants that in its own units, hence the scale;
    // the clamp matters because a negative width would mean no limit at all.
    const int titleWidth = std::max(0, width - detailWidth - gap) * PANGO_SCALE;
    if (pango_layout_get_width(self->title) != titleWidth) pango_layout_set_width(self->title, titleWidth);
    appendLayoutAt(snapshot, self->title, 0, static_cast<float>((height - self->titleHeight) / 2), fg);
    // Placed after the title's visible end, not at the right edge: a title 80 pixels wide puts the
    // detail at 85.
    if (detailWidth > 0)
        appendLayoutAt(snapshot, self->detail,
                       static_cast<float>(std::min(pixelWidth(self->title), titleWidth / PANGO_SCALE) + gap),
                       static_cast<float>((height - self->detailHeight) / 2), dim);
}

// The badge's pill at (x, y), in the selection colour, with its text.
static void snapshotBadge(GtkWidget* w, OstrelRowText* self, GtkSnapshot* snapshot, float x, float y, int badgeWidth,
                          float pillHeight) {
    GdkRGBA fill = lookupColor(w, "theme_selected_bg_color", "#3584e4");
    // Replaces the theme's alpha, so the pill is a faint tint behind the text whatever the theme
    // gives.
    fill.alpha = 0.12f;
    const GdkRGBA ink = lookupColor(w, "accent_color", "#1c71d8");
    GskRoundedRect pill;
    const graphene_rect_t area = GRAPHENE_RECT_INIT(x, y, static_cast<float>(badgeWidth), pillHeight);
    // A radius of half the height makes the ends semicircles.
    gsk_rounded_rect_init_from_rect(&pill, &area, pillHeight / 2);
    gtk_snapshot_push_rounded_clip(snapshot, &pill);
    gtk_snapshot_append_color(snapshot, &fill, &pill.bounds);
    // Ends the clip before the text is drawn. Each push on a snapshot needs its pop, or the
    // drawing that follows would still be clipped.
    gtk_snapshot_pop(snapshot);
    appendLayoutAt(snapshot, self->badge, x + kBadgePadX, y + kBadgePadY, ink);
}

// Works from the right inwards: the trailing text takes its width first, the badge next, and the
// title gets what remains. The detail then fills the width left of the trailing text.
static void ostrel_row_text_snapshot(GtkWidget* w, GtkSnapshot* snapshot) {
    auto* self = reinterpret_cast<OstrelRowText*>(w);
    ensureLayouts(self);
    const auto& c = *self->content;
    const int width = gtk_widget_get_width(w), height = gtk_widget_get_height(w);
    const int titleHeight = self->titleHeight, detailHeight = self->detailHeight;
    // Centres the two lines as one block: 37 pixels of text in a height of 47 start at 5. In a
    // shorter widget they start at 0, so the title is not pushed above the top.
    const int top = std::max(0, (height - (titleHeight + kLineGap + detailHeight)) / 2);
    const GdkRGBA fg = foreground(w);
    GdkRGBA dim = fg;
    dim.alpha *= kDetailAlpha;
    if (self->oneLine) {
        snapshotOneLine(self, snapshot, width, height, fg, dim);
        return;
    }

    int textWidth = width;
    if (!c.trailing.empty()) {
        const int trailingWidth = pixelWidth(self->trailing);
        // A trailing text of 50 in a width of 300 leaves 240 for the title and detail.
        textWidth = std::max(0, width - trailingWidth - kTrailingGap);
        appendLayoutAt(snapshot, self->trailing, static_cast<float>(width - trailingWidth),
                       static_cast<float>((height - detailHeight) / 2), dim);
    }
    const bool badge = !c.badge.empty();
    const int badgeWidth = badge ? pixelWidth(self->badge) + 2 * kBadgePadX : 0;
    // With those 240 pixels and a pill of 40, the title may take 195. Without a badge it takes all
    // 240.
    const int titleWidth = std::max(0, textWidth - (badge ? badgeWidth + kBadgeGap : 0)) * PANGO_SCALE;
    if (pango_layout_get_width(self->title) != titleWidth) pango_layout_set_width(self->title, titleWidth);
    appendLayoutAt(snapshot, self->title, 0, static_cast<float>(top), fg);
    if (badge) {
        int badgeTextHeight = 0;
        pango_layout_get_pixel_size(self->badge, nullptr, &badgeTextHeight);
        // pixelWidth must be read after the title's new width is set above, or the badge would be
        // placed by the previous row's shortening.
        const float x = static_cast<float>(std::min(pixelWidth(self->title), textWidth - badgeWidth) + kBadgeGap);
        const float pillHeight = static_cast<float>(badgeTextHeight + 2 * kBadgePadY);
        // Centres the pill on the title's line, not on the row: a pill of 15 beside a title line
        // of 20 starts 2.5 pixels below `top`.
        const float y = static_cast<float>(top) + (static_cast<float>(titleHeight) - pillHeight) / 2;
        snapshotBadge(w, self, snapshot, x, y, badgeWidth, pillHeight);
    }
    // The detail runs on below the badge, so it uses textWidth without taking the badge off.
    if (pango_layout_get_width(self->detail) != textWidth * PANGO_SCALE)
        pango_layout_set_width(self->detail, textWidth * PANGO_SCALE);
    appendLayoutAt(snapshot, self->detail, 0, static_cast<float>(top + titleHeight + kLineGap), dim);
}

static void ostrel_row_text_class_init(OstrelRowTextClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrel_row_text_dispose;
    G_OBJECT_CLASS(klass)->finalize = ostrel_row_text_finalize;
    GTK_WIDGET_CLASS(klass)->measure = ostrel_row_text_measure;
    GTK_WIDGET_CLASS(klass)->snapshot = ostrel_row_text_snapshot;
    GTK_WIDGET_CLASS(klass)->css_changed = ostrel_row_text_css_changed;
    GTK_WIDGET_CLASS(klass)->system_setting_changed = ostrel_row_text_setting_changed;
    // The text is painted, so assistive tools find no label child to read. The role is set here
    // and the words come from setRowText.
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_LABEL);
}

static void ostrel_row_text_init(OstrelRowText* self) {
    self->content = new ostrel::ui::library::RowTextContent();
    self->title = self->detail = self->badge = self->trailing = nullptr;
    self->font = new std::string();
    self->titleHeight = self->detailHeight = 0;
    self->oneLine = false;
}

// Same scheme as OstrelRowText: `parent` first, C++ members behind pointers that init makes and
// finalize deletes.
struct OstrelLetterTile {
    GtkWidget parent;
    int size;
    std::string* letter;
    // Owned. setLetterTile replaces it when the bookmark's colour changes.
    GdkRGBA* color;       // null: the theme's accent
    PangoLayout* layout;  // the letter, made on first use in the widget's font
    std::string* font;    // that font
};
struct OstrelLetterTileClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(OstrelLetterTile, ostrel_letter_tile, GTK_TYPE_WIDGET)

static void ostrel_letter_tile_dispose(GObject* object) {
    g_clear_object(&reinterpret_cast<OstrelLetterTile*>(object)->layout);
    G_OBJECT_CLASS(ostrel_letter_tile_parent_class)->dispose(object);
}

static void ostrel_letter_tile_css_changed(GtkWidget* w, GtkCssStyleChange* change) {
    GTK_WIDGET_CLASS(ostrel_letter_tile_parent_class)->css_changed(w, change);
    auto* tile = reinterpret_cast<OstrelLetterTile*>(w);
    // Only a font change drops the letter's layout; the next snapshot makes it again.
    if (tile->layout && fontOf(w) != *tile->font) g_clear_object(&tile->layout);
}

static void ostrel_letter_tile_finalize(GObject* object) {
    auto* tile = reinterpret_cast<OstrelLetterTile*>(object);
    delete tile->letter;
    delete tile->color;
    delete tile->font;
    G_OBJECT_CLASS(ostrel_letter_tile_parent_class)->finalize(object);
}

// The same size for both orientations, minimum and natural alike, so the tile stays square and no
// letter can change it.
static void ostrel_letter_tile_measure(GtkWidget* w, GtkOrientation, int, int* min, int* nat, int* minBase,
                                       int* natBase) {
    *min = *nat = reinterpret_cast<OstrelLetterTile*>(w)->size;
    *minBase = *natBase = -1;
}

static void ostrel_letter_tile_snapshot(GtkWidget* w, GtkSnapshot* snapshot) {
    auto* tile = reinterpret_cast<OstrelLetterTile*>(w);
    const float width = static_cast<float>(gtk_widget_get_width(w)),
                height = static_cast<float>(gtk_widget_get_height(w));
    // The tile stays square when its parent gives it more room one way: at 30 by 22 the box is 22
    // wide and starts at x = 4.
    const float side = std::min(width, height);
    const graphene_rect_t box = GRAPHENE_RECT_INIT((width - side) / 2, (height - side) / 2, side, side);
    // The accent is looked up at each draw, so a tile without its own colour follows a theme
    // change.
    const GdkRGBA fill = tile->color ? *tile->color : lookupColor(w, "theme_selected_bg_color", "#3584e4");
    GskRoundedRect rounded;
    gsk_rounded_rect_init_from_rect(&rounded, &box, 5);
    gtk_snapshot_push_rounded_clip(snapshot, &rounded);
    gtk_snapshot_append_color(snapshot, &fill, &box);
    gtk_snapshot_pop(snapshot);
    if (!tile->layout) {
        // Made from the letter held now. From then on setLetterTile keeps the text in step, so the
        // layout lasts until the font changes or the widget goes.
        tile->layout = layoutIn(w, *tile->letter, kTileLetterPixels, true);
        *tile->font = fontOf(w);
    }
    int textWidth = 0, textHeight = 0;
    pango_layout_get_pixel_size(tile->layout, &textWidth, &textHeight);
    const GdkRGBA white{1, 1, 1, 1};
    gtk_snapshot_save(snapshot);
    // Centres the letter by its measured size. The box is centred in the same area, so the two
    // share a middle.
    translate(snapshot, (width - static_cast<float>(textWidth)) / 2, (height - static_cast<float>(textHeight)) / 2);
    gtk_snapshot_append_layout(snapshot, tile->layout, &white);
    gtk_snapshot_restore(snapshot);
}

static void ostrel_letter_tile_class_init(OstrelLetterTileClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrel_letter_tile_dispose;
    G_OBJECT_CLASS(klass)->finalize = ostrel_letter_tile_finalize;
    GTK_WIDGET_CLASS(klass)->css_changed = ostrel_letter_tile_css_changed;
    GTK_WIDGET_CLASS(klass)->measure = ostrel_letter_tile_measure;
    GTK_WIDGET_CLASS(klass)->snapshot = ostrel_letter_tile_snapshot;
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_IMG);
}

static void ostrel_letter_tile_init(OstrelLetterTile* tile) {
    // Stands until letterTile sets the caller's size.
    tile->size = 22;
    tile->letter = new std::string();
    tile->color = nullptr;
    tile->layout = nullptr;
    tile->font = new std::string();
}

namespace ostrel::ui::library {

// Returns a floating reference, as GTK constructors do: the container that takes the widget owns
// it.
GtkWidget* rowText() { return GTK_WIDGET(g_object_new(ostrel_row_text_get_type(), nullptr)); }

GtkWidget* headingText() {
    GtkWidget* w = rowText();
    reinterpret_cast<OstrelRowText*>(w)->oneLine = true;
    return w;
}

// `w` must come from rowText or headingText, since the cast is not checked.
void setRowText(GtkWidget* w, RowTextContent content) {
    auto* self = reinterpret_cast<OstrelRowText*>(w);
    // Binding a row to the same content again costs a comparison and no redraw.
    if (*self->content == content) return;
    // Without layouts there is nothing to update, as ensureLayouts will read the new content. With
    // them, the old and new texts are compared before the content is replaced below, so a layout
    // whose text stayed the same is not shaped again.
    if (self->title) {
        auto update = [](PangoLayout* layout, const std::string& before, const std::string& after) {
            if (before != after) pango_layout_set_text(layout, after.c_str(), -1);
        };
        update(self->title, self->content->title, content.title);
        update(self->detail, self->content->detail, content.detail);
        update(self->badge, self->content->badge, content.badge);
        update(self->trailing, self->content->trailing, content.trailing);
    }
    *self->content = std::move(content);
    // Title and detail are announced; the badge and trailing text are not.
    const std::string spoken = self->content->title + " " + self->content->detail;
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, spoken.c_str(), -1);
    gtk_widget_queue_draw(w);
}

// The pointer is borrowed: it lasts as long as the widget, and what it points to changes with the
// next setRowText.
const RowTextContent* rowTextContent(GtkWidget* w) {
    if (!G_TYPE_CHECK_INSTANCE_TYPE(w, ostrel_row_text_get_type())) return nullptr;
    return reinterpret_cast<OstrelRowText*>(w)->content;
}

bool drawPartAhead(GtkWidget* w, cairo_t* cr) {
    // Uses a layout made for the moment, so the widget's kept ones are left alone. The texts land
    // on top of each other at the origin, since what counts is that their glyphs get rendered.
    auto show = [&](const std::string& text, double pixels, bool bold) {
        if (text.empty()) return;
        PangoLayout* layout = layoutIn(w, text, pixels, bold);
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    if (const RowTextContent* c = rowTextContent(w)) {
        // Sizes and weights here must match those in ensureLayouts, or the glyphs made ready would
        // not be the ones the row draws.
        show(c->title, 0, reinterpret_cast<OstrelRowText*>(w)->oneLine);  // a heading's title is bold
        show(c->detail, kDetailPixels, false);
        show(c->badge, kBadgePixels, false);
        show(c->trailing, kDetailPixels, false);
        return true;
    }
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, ostrel_letter_tile_get_type())) {
        // Must match the size and weight that the tile's snapshot passes to layoutIn.
        show(*reinterpret_cast<OstrelLetterTile*>(w)->letter, kTileLetterPixels, true);
        return true;
    }
    return false;
}

GtkWidget* letterTile(const BookmarkEntry& b, int size) {
    // A new tile has an empty letter and no colour, so the setLetterTile call below fills it by
    // the same path as a refill.
    GtkWidget* w = GTK_WIDGET(g_object_new(ostrel_letter_tile_get_type(), nullptr));
    reinterpret_cast<OstrelLetterTile*>(w)->size = size;
    setLetterTile(w, b);
    return w;
}

void setLetterTile(GtkWidget* w, const BookmarkEntry& b) {
    auto* tile = reinterpret_cast<OstrelLetterTile*>(w);
    const std::string letter = drawableTileLetter(w, b.resolvedIconLetter(), b.displayTitle());
    // The stored colour when it reads as one; else the theme's accent.
    const auto stored = bookmarkColor(b.colorHex);
    const bool custom = stored.has_value();
    GdkRGBA parsed{};
    if (stored)
        parsed = {static_cast<float>(stored->red), static_cast<float>(stored->green), static_cast<float>(stored->blue),
                  1.0f};
    // Both must agree on having a colour, then on its value. A red tile refilled for a bookmark
    // without a readable colour is not the same, so its colour is deleted and the accent takes
    // over.
    const bool sameColor = custom ? tile->color && gdk_rgba_equal(tile->color, &parsed) : !tile->color;
    if (*tile->letter == letter && sameColor) return;
    // Has to come before the new letter is stored, because it compares against the old one. With
    // no layout yet, the snapshot makes one from the stored letter.
    if (tile->layout && *tile->letter != letter) pango_layout_set_text(tile->layout, letter.c_str(), -1);
    *tile->letter = letter;
    if (!sameColor) {
        delete tile->color;
        tile->color = custom ? new GdkRGBA(parsed) : nullptr;
    }
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, letter.c_str(), -1);
    gtk_widget_queue_draw(w);
}

}  // namespace ostrel::ui::library
