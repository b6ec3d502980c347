/*
 * Supplies the styling that the toolbar's extension views share. One style sheet is registered
 * once for fixed looks, while colours that differ per extension go through a small CSS provider
 * attached to the single widget that needs them. A view typically turns a record's colour into CSS
 * text with extensionCSSColor and hands it to setWidgetCSS, which remembers on the widget itself
 * what it last applied. Symbol images are built here too, with a fallback icon.
 */
#include "ui/extensions/ExtensionViewStyle.h"

#include "ui/StyleSheet.h"

#include "ui/SymbolIcons.h"
#include "ui/ThemeIcons.h"

#include <cstdio>
#include <cstring>

namespace ostrel::ui {

namespace {

// Neutral shades are derived from currentColor and accents from the theme's named colours, so
// these rules follow a light or dark theme without a second set.
constexpr const char* kStyle = R"css(
.ostrel-ext-button { min-width: 24px; min-height: 24px; padding: 0; border-radius: 6px; background: transparent;
                     border: none; box-shadow: none; transition: background-color 200ms ease-out, transform 200ms ease-out; }
.ostrel-ext-button:hover { background-color: alpha(currentColor, 0.10); transform: scale(1.04); }
.ostrel-ext-button:active { background-color: alpha(currentColor, 0.18); transform: scale(0.92); }
.ostrel-ext-tile { border-radius: 6px; min-width: 22px; min-height: 22px; }
.ostrel-ext-badge { font-size: 8px; font-weight: bold; color: white; padding: 0.5px 3px; border-radius: 999px; }
.ostrel-ext-count { font-size: 8.5px; font-weight: bold; color: white; padding: 0.5px 3.5px; border-radius: 999px;
                    background-color: @theme_selected_bg_color; }
.ostrel-ext-dot { min-width: 5px; min-height: 5px; border-radius: 3px; background-color: #34c759; }
.ostrel-ext-menu-row { padding: 5px 8px; border-radius: 7px; background-color: alpha(currentColor, 0.06); }
.ostrel-ext-menu-row button.ostrel-ext-plain { padding: 0; background: transparent; border: none; box-shadow: none; min-height: 0; }
.ostrel-ext-menu-tile { border-radius: 7px; min-width: 28px; min-height: 28px; }
.ostrel-ext-menu-name { font-size: 12px; font-weight: 500; }
.ostrel-ext-dim { color: alpha(currentColor, 0.55); }
.ostrel-ext-status { font-size: 10px; color: alpha(currentColor, 0.55); }
.ostrel-ext-menu-badge { font-size: 9px; font-weight: bold; color: white; padding: 0.5px 4px; border-radius: 999px; }
.ostrel-ext-footer { padding: 8px; background-color: @theme_bg_color; }
.ostrel-ext-footer-button { padding: 6px 8px; border-radius: 6px; background: transparent; border: none; box-shadow: none;
                            font-size: 12px; }
.ostrel-ext-footer-button:hover { background-color: alpha(@theme_selected_bg_color, 0.12); }
.ostrel-ext-footer-button .ostrel-ext-strong { font-weight: 500; }
.ostrel-ext-hint { font-size: 10.5px; color: alpha(currentColor, 0.55); }
.ostrel-ext-header { padding: 7px 12px; background-color: @theme_bg_color; }
.ostrel-ext-header-name { font-size: 11.5px; font-weight: 600; }
.ostrel-ext-header button { padding: 0 2px; min-height: 0; min-width: 0; background: transparent; border: none; box-shadow: none;
                            color: alpha(currentColor, 0.55); }
.ostrel-ext-menu-title { font-size: 13px; font-weight: bold; }
.ostrel-ext-menu-count { font-size: 11px; color: alpha(currentColor, 0.55); }
.ostrel-ext-card-name { font-size: 13px; font-weight: bold; }
.ostrel-ext-card-text { font-size: 11.5px; color: alpha(currentColor, 0.55); }
popover.ostrel-ext-popover > contents { padding: 0; }
)css";

}  // namespace

void installExtensionViewStyle() {
    static bool installed = false;
    if (installed) return;
    GdkDisplay* display = gdk_display_get_default();
    // Leaves before the flag is set, so a call made before a display exists does not use up the
    // one installation; a later call tries again.
    if (!display) return;
    installed = true;
    addStyleSheet(kStyle);
}

std::string extensionCSSColor(const std::optional<RGBColor>& color, double alpha) {
    char buffer[96];
    if (!color) {
        std::snprintf(buffer, sizeof buffer, "alpha(@theme_selected_bg_color, %.3f)", alpha);
        return buffer;
    }
    // Adding 0.5 before the cast rounds to the nearest integer: a channel of 0.5 gives 128.0 and
    // so 128. The two opacities multiply, so alpha 0.5 on a colour whose own alpha is 0.5 is
    // written as 0.250.
    std::snprintf(buffer, sizeof buffer, "rgba(%d, %d, %d, %.3f)", int(color->red * 255 + 0.5),
                  int(color->green * 255 + 0.5), int(color->blue * 255 + 0.5), alpha * color->alpha);
    return buffer;
}

void setWidgetCSS(GtkWidget* widget, const std::string& declarations) {
    // Redraws come with every tab update: the same style again changes nothing.
    auto* current = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "ostrel-ext-css-text"));
    if (current && declarations == current) return;
    // Replacing the data frees the earlier string, so current must not be read after this line.
    g_object_set_data_full(G_OBJECT(widget), "ostrel-ext-css-text", g_strdup(declarations.c_str()), g_free);
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    // The old provider has to leave the style context before its data slot is overwritten below.
    // Otherwise it would stay attached with nothing left to find it by, and providers would pile
    // up with each change.
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(widget), "ostrel-ext-css")))
        gtk_style_context_remove_provider(context, old);
    GtkCssProvider* provider = gtk_css_provider_new();
    // The star selector reaches no further than this widget, because a provider added to one
    // widget's style context does not apply to its children.
    std::string css = "* { " + declarations + " }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
    // One step above application priority lets these declarations win over rules registered at
    // application priority, however specific their selectors are.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // Hands the reference from gtk_css_provider_new to the widget, which drops it when the style
    // is replaced or the widget goes away.
    g_object_set_data_full(G_OBJECT(widget), "ostrel-ext-css", provider, g_object_unref);
}

GtkWidget* extensionSymbolImage(const std::string& symbol, int pixelSize) {
    const char* icon = iconNameForSymbol(symbol);
    // The lookup answers image-missing for a symbol it has no icon for; that name is swapped here
    // so no broken-image icon shows.
    if (std::strcmp(icon, "image-missing") == 0) icon = iconNameForSymbol("puzzlepiece.extension");
    return themeIconImage(icon, pixelSize);
}

}  // namespace ostrel::ui
