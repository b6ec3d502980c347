/*
 * Holds the style rules for the address field, its suggestion panel and the bookmark popover in
 * one string and hands them to the application's style sheets once. The rules match CSS classes
 * that the widget code adds by name, so renaming a class means changing both sides. Callers may
 * ask for the styles as often as they like; the first call that finds a display installs them.
 */
#include "ui/omnibox/OmniboxStyle.h"

#include "ui/StyleSheet.h"

#include <gtk/gtk.h>

namespace ostrel::ui {

namespace {
// Most colours derive from the theme, so the field follows light and dark themes; orange and
// yellow are fixed. Border and padding add up on purpose: 1 + 10 px normally and 1.5 + 9.5 px when
// focused, both 11 px, so the text does not shift sideways on focus. The "solid" rules square off
// corners and drop shadows for displays without a compositor. The yellow of a lit star wins over
// the later grey rule because its selector names one class more.
constexpr const char* kStyles = R"css(
@define-color omnibox_accent @theme_selected_bg_color;
@define-color omnibox_orange #e66100;
@define-color omnibox_yellow #f5c211;

.omnibox {
  background-color: @theme_base_color;
  border-radius: 8px;
  border: 1px solid alpha(@theme_fg_color, 0.2);
  padding: 0 10px;
  min-height: 26px;
}
.omnibox.focused { border: 1.5px solid @omnibox_accent; padding: 0 9.5px; }
.omnibox text { background: none; border: none; box-shadow: none; outline: none; font-size: 13px; min-height: 0; }
/* The field's own small buttons, not those of the popovers it carries. */
.omnibox > button, .omnibox > * > button { padding: 0 2px; min-height: 0; min-width: 0; }
.omnibox .secure-icon, .omnibox .search-icon { color: alpha(@theme_fg_color, 0.6); }
.omnibox .plain-icon { color: @omnibox_orange; }
.omnibox .broken-icon { color: @error_color; }
.omnibox .shield { color: @omnibox_accent; }
.omnibox .star.on { color: @omnibox_yellow; }
.omnibox .star { color: alpha(@theme_fg_color, 0.6); }
.omnibox .go { color: @omnibox_accent; }

popover.omnibox-panel { background: none; box-shadow: none; padding: 0; margin: 0; }
popover.omnibox-panel > contents { background: none; border: none; box-shadow: none; padding: 0; border-radius: 10px; }
popover.omnibox-panel.solid > contents { border-radius: 0; }
.omnibox-dropdown {
  background-color: @theme_bg_color;
  border: 1px solid alpha(@theme_fg_color, 0.24);
  border-radius: 10px;
  padding: 6px;
}
popover.omnibox-panel.solid .omnibox-dropdown { border-radius: 0; }
.omnibox-section-header { padding: 4px 10px 2px 10px; color: alpha(@theme_fg_color, 0.6); font-size: 10px; font-weight: 600; }
.omnibox-row { padding: 6px 10px; border-radius: 7px; min-height: 0; background: none; box-shadow: none; }
.omnibox-row:hover, .omnibox-row.selected { background-color: alpha(@omnibox_accent, 0.14); }
.omnibox-tile { border-radius: 6px; min-width: 22px; min-height: 22px; }
.omnibox-tile.search { background-color: alpha(@omnibox_accent, 0.12); }
.omnibox-tile.site { background-color: alpha(@theme_fg_color, 0.08); }
.omnibox-tile.host { background-color: alpha(@omnibox_accent, 0.14); }
.omnibox-tile.history { background-color: alpha(@theme_fg_color, 0.12); }
.omnibox-tile.bookmark { background-color: alpha(@omnibox_yellow, 0.18); }
.omnibox-dropdown .accent { color: @omnibox_accent; }
.omnibox-dropdown .orange, .omnibox-bookmark .orange { color: @omnibox_orange; }
.omnibox-host-title { font-size: 12.5px; font-weight: 600; }
.omnibox-host-subtitle { font-size: 11.5px; color: alpha(@theme_fg_color, 0.6); }
.omnibox-link-title { font-size: 12px; font-weight: 500; }
.omnibox-link-subtitle { font-size: 10.5px; color: alpha(@omnibox_accent, 0.9); }
.omnibox-search-subtitle { font-size: 11px; color: alpha(@theme_fg_color, 0.6); }
.omnibox-badge { padding: 2px 6px; border-radius: 999px; font-size: 9.5px; font-weight: 500;
                 color: alpha(@theme_fg_color, 0.6); background-color: alpha(@theme_fg_color, 0.1); }
.omnibox-row:hover .omnibox-badge.host, .omnibox-row.selected .omnibox-badge.host {
  color: @omnibox_accent; background-color: alpha(@omnibox_accent, 0.16); }

popover.solid:not(.omnibox-panel) { box-shadow: none; margin: 0; }
popover.solid:not(.omnibox-panel) > contents { box-shadow: none; border-radius: 0; border: 1px solid alpha(@theme_fg_color, 0.24); }
.omnibox-bookmark { padding: 14px; }
.omnibox-bookmark .title { font-size: 13.5px; font-weight: bold; }
.omnibox-bookmark .star { color: @omnibox_yellow; }
.omnibox-bookmark .caption { font-size: 11px; font-weight: 500; color: alpha(@theme_fg_color, 0.6); }
.omnibox-bookmark entry { font-size: 12px; }
.omnibox-bookmark .manage { font-size: 11px; font-weight: 500; color: @omnibox_accent; padding: 0 2px; min-height: 0; }
.omnibox-bookmark .new-group { font-size: 10.5px; font-weight: 500; color: @omnibox_accent; padding: 0 2px; min-height: 0; }
.omnibox-bookmark .new-group-row { padding: 6px; border-radius: 6px; background-color: alpha(@omnibox_accent, 0.08); }
.omnibox-bookmark .new-group-row entry { font-size: 11.5px; }
.omnibox-bookmark checkbutton { font-size: 11.5px; }
)css";
}  // namespace

// Each bookmark popover calls this from its constructor, so repeated calls must cost nothing and
// must not add the sheet again.
void installOmniboxStyles() {
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the flag stays false, so a later call can still install the styles;
    // marking it earlier would lose them for the whole run.
    if (installed || !display) return;
    installed = true;
    addStyleSheet(kStyles);
}

}  // namespace ostrel::ui
