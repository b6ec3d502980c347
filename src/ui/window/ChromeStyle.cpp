/*
 * Holds the CSS for the toolbar, tabs, load bar, page layers and badges, and adds it to the
 * application once a display exists. The rules meet the widgets through class names alone: the
 * code that builds a widget gives it a class such as "ostrel-tab" and switches its state with
 * further ones such as "active" or "narrow". A class renamed on one side only loses its look
 * without any error.
 */
#include "ui/window/ChromeStyle.h"

#include "ui/StyleSheet.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

namespace {
// CompactTabBarView depends on some of these rules. A tab's background fades over 150ms unless it
// has "instant", which the strip sets when the active tab changes. ".active" stands after ":hover"
// with equal weight, so a hovered active tab keeps the base colour; swapping them would change
// that. The @theme colours and currentColor follow the GTK theme, while the hue classes are fixed.
constexpr const char* kStyle = R"css(
.ostrel-toolbar { background-color: @theme_bg_color; border-bottom: 1px solid alpha(currentColor, 0.12);
                  padding: 6px 12px; min-height: 26px; }
.ostrel-toolbar-button { min-width: 24px; min-height: 24px; padding: 0; border-radius: 6px;
                         background: transparent; box-shadow: none; border: none;
                         transition: background-color 150ms ease-in-out, transform 150ms ease-in-out; }
.ostrel-toolbar-button:hover { background-color: alpha(currentColor, 0.10); }
.ostrel-toolbar-button:active { background-color: alpha(currentColor, 0.18); }
.ostrel-toolbar-button:disabled image { opacity: 0.4; }
.ostrel-tab-strip { background-color: @theme_bg_color; border-bottom: 1px solid alpha(currentColor, 0.12); }
.ostrel-tab { border-radius: 6px; border: 1px solid transparent; padding: 5px 8px;
              transition: background-color 150ms ease-in-out; }
.ostrel-tab.narrow { padding: 5px 6px; }
.ostrel-tab:focus-visible { outline: 2px solid alpha(@theme_selected_bg_color, 0.5); outline-offset: -2px; }
.ostrel-tab.instant { transition: none; }
.ostrel-tab:hover { background-color: alpha(currentColor, 0.08); }
.ostrel-tab.active { background-color: @theme_base_color; border-color: alpha(currentColor, 0.2); }
.ostrel-tab label { font-size: 12px; color: alpha(currentColor, 0.7); }
.ostrel-tab.active label { font-weight: 500; color: currentColor; }
.ostrel-tab-close { min-width: 16px; min-height: 16px; padding: 0; border-radius: 8px; background: transparent;
                    border: none; box-shadow: none; color: alpha(currentColor, 0.5); }
.ostrel-tab:hover .ostrel-tab-close, .ostrel-tab.active .ostrel-tab-close { color: alpha(currentColor, 0.8); }
.ostrel-tab-close:hover { background-color: alpha(currentColor, 0.15); }
.ostrel-tab-icon-dim { opacity: 0.65; }
.ostrel-load-bar { min-height: 2px; }
.ostrel-load-bar trough { min-height: 2px; border: none; background: transparent; }
.ostrel-load-bar progress { min-height: 2px; border-radius: 0; background-color: @theme_selected_bg_color; }
.ostrel-load-bar.empty { opacity: 0; }
.ostrel-page-layer { transition: opacity 140ms ease-in-out; }
.ostrel-page-layer.hidden-layer { opacity: 0; }
.ostrel-badge { padding: 4px 7px; border-radius: 6px; background-color: alpha(currentColor, 0.1); }
.ostrel-badge-count { font-family: monospace; font-size: 11px; font-weight: 600; color: alpha(currentColor, 0.7); }
.ostrel-badge-dot { min-width: 7px; min-height: 7px; border-radius: 4px; }
.ostrel-badge-popover { padding: 14px; }
.ostrel-badge-popover .title { font-size: 13px; font-weight: bold; }
.ostrel-badge-popover .row { font-size: 12px; }
.ostrel-badge-popover .row-label { color: alpha(currentColor, 0.6); }
.ostrel-badge-popover .row-value { font-weight: 600; }
.ostrel-badge-popover .footnote { font-size: 11px; color: alpha(currentColor, 0.6); }
.hue-blue { color: #3584e4; } .hue-green { color: #2ec27e; } .hue-orange { color: #e66100; }
.hue-red { color: #e01b24; } .hue-purple { color: #9141ac; } .hue-secondary { color: alpha(currentColor, 0.6); }
.ostrel-badge-dot.hue-blue { background-color: #3584e4; } .ostrel-badge-dot.hue-green { background-color: #2ec27e; }
.ostrel-badge-dot.hue-orange { background-color: #e66100; } .ostrel-badge-dot.hue-red { background-color: #e01b24; }
.ostrel-hibernated-mark { color: #3584e4; } .ostrel-stale-mark { color: #e66100; }
/* Without a compositor the shadow's margin would be drawn black around the panel. */
popover.ostrel-flat-popover > contents { box-shadow: none; border: 1px solid alpha(black, 0.15); margin: 0; }
)css";
}  // namespace

void installChromeStyle() {
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the flag stays unset, so a call made too early does no harm and a later
    // one still installs the sheet. Once it is set, repeated calls return here and the rules are
    // not added twice.
    if (installed || !display) return;
    installed = true;
    addStyleSheet(kStyle);
}

}  // namespace ostrel::ui
