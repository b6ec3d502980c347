/*
 * Builds the widgets and styles that extension screens are assembled from: labels, buttons, modal
 * windows, accent colours and extension icons. Looks are attached through CSS classes, so
 * installStyle has to run for the class names used here to have their effect. Two caches live for
 * the whole process: the accent classes already given rules, and one decoded icon texture per
 * extension id. Widgets are returned to the caller to place in a parent, whereas an icon stays the
 * property of its cache.
 */
#include "ui/extensions/ExtensionWidgets.h"

#include "ui/StyleSheet.h"

#include "core/extensions/ExtensionPaths.h"
#include "ui/EscapeToClose.h"
#include "ui/SignalConnect.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeIcons.h"

#include <cstdio>
#include <map>
#include <set>
#include <system_error>

namespace ostrel::ui::extensionwidgets {

namespace {
// Writes the rules for one accent, with c pasted in as any CSS colour expression, such as a theme
// name or #ff8000. An enabled tile matches both tile rules; the one with .enabled is more
// specific, so its 0.16 tint wins over 0.08.
std::string accentRules(const std::string& cls, const std::string& c) {
    return "." + cls + " .ext-tile { background: alpha(" + c +
           ", 0.08); }"
           "." +
           cls + ".enabled .ext-tile { background: alpha(" + c +
           ", 0.16); }"
           "." +
           cls + ".enabled .ext-symbol { color: " + c +
           "; opacity: 1; }"
           "." +
           cls + ".ext-card.enabled { border-color: alpha(" + c +
           ", 0.3); }"
           "." +
           cls + " .ext-mv { color: " + c + "; background: alpha(" + c +
           ", 0.12); }"
           "." +
           cls + " .ext-accent { color: " + c + "; }";
}
}  // namespace

// Adds the sheet once per process. The default accent's rules must be part of it, since
// accentClass returns ext-acc-default without registering anything.
void installStyle() {
    static bool done = false;
    if (done) return;
    done = true;
    addStyleSheet(
        ".ext-bar { background: @window_bg_color; }"
        ".ext-list { background: @view_bg_color; }"
        ".ext-title { font-size: 15px; font-weight: bold; }"
        ".ext-sheet-title { font-size: 14px; font-weight: bold; }"
        ".ext-secondary { font-size: 11.5px; opacity: 0.65; }"
        ".ext-address { font-family: monospace; font-size: 10.5px; opacity: 0.7; padding: 2px 6px;"
        "  border-radius: 4px; background: alpha(currentColor, 0.12); }"
        ".ext-icon-tile { min-width: 32px; min-height: 32px; border-radius: 8px; background: alpha(@theme_selected_bg_color, 0.15);"
        "  color: @theme_selected_bg_color; }"
        ".ext-pill { padding: 5px 10px; border-radius: 8px; background: alpha(currentColor, 0.08); font-size: 12px; }"
        ".ext-pill.on { background: alpha(@theme_selected_bg_color, 0.12); }"
        ".ext-chip { padding: 5px 10px; border-radius: 6px; background: alpha(currentColor, 0.1); font-size: 11.5px;"
        "  min-height: 0; border: none; box-shadow: none; }"
        ".ext-chip.selected { background: @theme_selected_bg_color; color: white; font-weight: 600; }"
        ".ext-search { padding: 2px 10px; border-radius: 7px; background: @view_bg_color;"
        "  border: 1px solid alpha(currentColor, 0.2); min-width: 220px; }"
        ".ext-search entry, .ext-search text { background: none; border: none; box-shadow: none; font-size: 12px; }"
        ".ext-action { font-size: 11.5px; font-weight: 500; }"
        ".ext-banner { padding: 8px 20px; background: alpha(#2ea043, 0.1); font-size: 12px; font-weight: 500; }"
        ".ext-banner .ext-banner-icon { color: #2ea043; }"
        ".ext-banner.warning { background: alpha(#e5a50a, 0.16); }"
        ".ext-banner.warning .ext-banner-icon { color: #c77c02; }"
        ".ext-empty-icon { opacity: 0.5; }"
        ".ext-empty-title { font-size: 14px; font-weight: 600; }"
        ".ext-footer-text { font-size: 11px; opacity: 0.65; }"
        ".ext-card { background: @window_bg_color; border-radius: 10px; padding: 14px;"
        "  border: 1px solid alpha(currentColor, 0.15); }"
        ".ext-tile { min-width: 40px; min-height: 40px; border-radius: 10px; }"
        ".ext-symbol { opacity: 0.6; }"
        ".ext-name { font-size: 13px; font-weight: bold; }"
        ".ext-card:not(.enabled) .ext-name { opacity: 0.6; }"
        ".ext-badge { font-size: 10px; font-weight: 500; padding: 1px 5px; border-radius: 4px;"
        "  background: alpha(currentColor, 0.12); opacity: 0.8; }"
        ".ext-mv { font-size: 9.5px; font-weight: 600; padding: 1px 5px; border-radius: 4px; }"
        ".ext-meta { font-size: 10.5px; opacity: 0.65; }"
        ".ext-description { font-size: 11.5px; opacity: 0.65; }"
        ".ext-dev-row { padding: 4px 8px; border-radius: 5px; background: alpha(currentColor, 0.06); }"
        ".ext-mono { font-family: monospace; font-size: 10px; opacity: 0.65; }"
        ".ext-error { color: @error_color; font-size: 10.5px; }"
        ".ext-small { font-size: 11px; }"
        ".ext-system-accent { color: @theme_selected_bg_color; }"
        ".ext-plain { padding: 2px 4px; min-height: 0; min-width: 0; }"
        ".ext-trash { color: alpha(@error_color, 0.85); }"
        ".ext-heading { font-size: 12.5px; font-weight: bold; }"
        ".ext-permission { font-size: 12px; }"
        ".ext-host-chip { padding: 3px 8px; border-radius: 5px; background: alpha(@theme_selected_bg_color, 0.14); font-size: 11px; }"
        ".ext-rule-box { padding: 8px; border-radius: 6px; background: alpha(currentColor, 0.07); }"
        ".ext-rule { font-size: 11px; font-weight: 500; }"
        ".ext-code { font-family: monospace; font-size: 10.5px; opacity: 0.65; }"
        ".ext-storage { font-family: monospace; font-size: 11px; opacity: 0.75; padding: 10px; border-radius: 6px;"
        "  background: @view_bg_color; }"
        ".ext-field-label { font-size: 11.5px; font-weight: 600; }"
        ".ext-editor { font-family: monospace; font-size: 11.5px; }"
        ".ext-editor-frame { border: 1px solid alpha(currentColor, 0.25); border-radius: 6px; }"
        ".ext-form-error { color: @error_color; font-size: 11.5px; }" +
        accentRules("ext-acc-default", "@theme_selected_bg_color"));
}

// Names the class after the colour, so extensions with equal colours share one set of rules. Red
// 1.0, green 0.5 and blue 0 become 255, 128 and 0, giving ext-acc-ff8000. Channels are expected
// within 0 to 1, which keeps each at two digits and fits the six digits and terminator in hex. The
// colour's alpha is not used, so shades that differ only in opacity get the same class.
std::string accentClass(const std::optional<RGBColor>& colour) {
    if (!colour) return "ext-acc-default";
    char hex[8];
    auto byte = [](double v) { return static_cast<unsigned>(v * 255.0 + 0.5); };
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", byte(colour->red), byte(colour->green), byte(colour->blue));
    std::string cls = std::string("ext-acc-") + hex;
    // One provider learns each colour the first time it is drawn.
    static std::set<std::string> known;
    // The insert reports true only for a class not seen before, which keeps repeated redraws from
    // adding the same rules again.
    if (known.insert(cls).second) addStyleSheet(accentRules(cls, std::string("#") + hex));
    return cls;
}

// Uses whatever icon name the lookup gives, without the puzzle-piece fallback of
// extensionSymbolImage. A null cssClass adds no class.
GtkWidget* symbolImage(const std::string& symbol, int pixelSize, const char* cssClass) {
    GtkWidget* image = themeIconImage(iconNameForSymbol(symbol), pixelSize);
    if (cssClass) gtk_widget_add_css_class(image, cssClass);
    return image;
}

namespace {
// Picks the icon file closest to what the views need: the smallest size of at least 48, or else
// the largest there is. Sizes 16, 48 and 128 give 48; 16 and 128 give 128; 16 and 32 give 32. The
// action's icons are consulted only when the manifest lists none of its own.
std::optional<std::string> preferredIconPath(const ExtensionManifest& m) {
    // Keyed by number because the manifest's text keys sort alphabetically, which would put "128"
    // before "16".
    std::map<int, std::string> sized;
    auto collect = [&](const std::map<std::string, std::string>& icons) {
        for (const auto& [size, path] : icons) {
            int n = 0;
            try {
                n = size.empty() ? 0 : std::stoi(size);
            } catch (...) {
                // A key that is not a number, or is too large for int, counts as size 0 instead of
                // failing the whole lookup, so any icon with a real size is preferred to it.
                n = 0;
            }
            sized[n] = path;
        }
    };
    collect(m.icons);
    if (sized.empty() && m.action) collect(m.action->defaultIcon);
    if (sized.empty()) return std::nullopt;
    auto it = sized.lower_bound(48);
    return it != sized.end() ? it->second : sized.rbegin()->second;
}
}  // namespace

// Returns a borrowed pointer, or null when there is no usable icon. The cache holds the reference,
// so callers must not release it, and one who keeps it beyond the next call for the same extension
// needs a reference of their own, since a changed updatedAt drops the old texture.
GdkPaintable* extensionIcon(const InstalledExtension& e) {
    struct Entry {
        double updatedAt;
        GdkTexture* texture;
    };
    // A reload stamps the record, which drops the entry; failures are not kept, so the next build tries again.
    static std::map<std::string, Entry> cache;
    auto it = cache.find(e.id);
    if (it != cache.end()) {
        if (it->second.updatedAt == e.updatedAt) return GDK_PAINTABLE(it->second.texture);
        g_object_unref(it->second.texture);
        cache.erase(it);
    }
    auto rel = preferredIconPath(e.manifest);
    if (!rel) return nullptr;
    auto path = extensionpaths::resolveInside(e.directoryPath, *rel);
    std::error_code ec;
    // The error_code overloads keep a file that vanishes or cannot be read from throwing. If the
    // size query fails it returns the largest possible value, which the 1 MiB limit then rejects
    // as well.
    if (!path || !std::filesystem::is_regular_file(*path, ec) || std::filesystem::file_size(*path, ec) > 1024 * 1024)
        return nullptr;
    // TRUE keeps the proportions, so 128 is a bound on each side: a 256 by 128 image comes out as
    // 128 by 64.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path->c_str(), 128, 128, TRUE, nullptr);
    if (!pixbuf) return nullptr;
    GdkTexture* texture = gdk_texture_new_for_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    // The cache takes over the reference from gdk_texture_new_for_pixbuf, matched by the unref
    // when the entry is dropped.
    cache[e.id] = {e.updatedAt, texture};
    return GDK_PAINTABLE(texture);
}

// The value is shown literally, not parsed as markup, so characters such as < or & in an
// extension's text need no escaping. An xalign of 0 sets it at the start of its space instead of
// the centre.
GtkWidget* text(const std::string& value, const char* cssClass) {
    GtkWidget* l = gtk_label_new(value.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    return l;
}

// Returns the same widget so that naming can wrap a constructor call; findNamed looks for the name
// set here.
GtkWidget* named(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    return w;
}

// Searches depth first, testing the root itself before its children, so with duplicate names the
// first in tree order is returned. A null root gives null.
GtkWidget* findNamed(GtkWidget* root, const char* name) {
    if (!root) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findNamed(c, name)) return found;
    return nullptr;
}

// An empty symbol or title leaves that part out, so the same helper makes icon-only, text-only and
// combined buttons.
GtkWidget* symbolButton(const std::string& symbol, const std::string& title, int pixelSize) {
    GtkWidget* b = gtk_button_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    if (!symbol.empty()) gtk_box_append(GTK_BOX(box), symbolImage(symbol, pixelSize));
    if (!title.empty()) gtk_box_append(GTK_BOX(box), gtk_label_new(title.c_str()));
    gtk_button_set_child(GTK_BUTTON(b), box);
    return b;
}

// The window is returned without being presented. Both ways of dismissing it lead to the close
// callback, which is therefore responsible for taking the window down.
GtkWidget* modalWindow(const char* title, GtkWindow* parent, int width, int height, std::function<void()> close) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // The handler captures its own copy of close, so it must be connected before close is moved
    // away below. Returning TRUE stops GTK's default handling, which would destroy the window by
    // itself.
    connectSignal(window, "close-request", [close]() -> int {
        close();
        return TRUE;
    });
    closeOnEscape(window, std::move(close));
    return window;
}

// An icon-only button without a frame; the widget name makes it reachable through findNamed, and a
// null tooltip sets none.
GtkWidget* plainSymbolButton(const std::string& symbol, int pixelSize, const char* name, const char* tooltip) {
    GtkWidget* b = named(symbolButton(symbol, "", pixelSize), name);
    gtk_widget_add_css_class(b, "flat");
    gtk_widget_add_css_class(b, "ext-plain");
    if (tooltip) gtk_widget_set_tooltip_text(b, tooltip);
    return b;
}

}  // namespace ostrel::ui::extensionwidgets
