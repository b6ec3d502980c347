/*
 * Gives the start page short makers for labels, buttons and entries, a way to place popovers, its
 * style sheet and the wallpaper file chooser. A popover is first parented by attachPopover and
 * then opened by popupAt, which points it once, or by popupFollowing, which points it again after
 * later layouts. Both take the anchor's rectangle from boundsIn, in the host's coordinates. Apart
 * from the flag in installStyles no state is kept here: what must last beyond a call lives in the
 * closures of signal handlers.
 */
#include "ui/startpage/StartPageWidgets.h"

#include "ui/StyleSheet.h"

#include "ui/NativeChooser.h"
#include "core/startpage/HomeBackgroundManager.h"

#include "platform/gtk/PixbufImageDecoder.h"

namespace ostrel::ui::startpage {

// The property becomes the signal's detail, so "text" connects to "notify::text" and fn runs for
// that property alone. The GParamSpec is dropped; fn has to read the new value itself.
void onNotify(gpointer instance, const char* property, std::function<void()> fn) {
    const std::string signal = std::string("notify::") + property;
    connectSignal(instance, signal.c_str(), [fn = std::move(fn)](GParamSpec*) { fn(); });
}

// The text is shown as it stands: gtk_label_new reads neither markup nor mnemonics, so "&" or "_"
// in a title needs no escaping. The widget comes back with a floating reference, which its
// container takes over.
GtkWidget* label(const std::string& text, const char* cssClass) {
    GtkWidget* l = gtk_label_new(text.c_str());
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    return l;
}

GtkWidget* button(const std::string& text, const char* cssClass) {
    GtkWidget* b = gtk_button_new_with_label(text.c_str());
    if (cssClass) gtk_widget_add_css_class(b, cssClass);
    return b;
}

// "flat" is GTK's own class for a button without a visible frame at rest. A null tooltip leaves
// the button without one.
GtkWidget* iconButton(const char* icon, const char* tooltip) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon);
    gtk_widget_add_css_class(b, "flat");
    if (tooltip) gtk_widget_set_tooltip_text(b, tooltip);
    return b;
}

GtkWidget* entry(const char* placeholder) {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(e), placeholder);
    return e;
}

// Returns a copy, because the pointer from GTK belongs to the entry and may end with the next
// edit.
std::string entryText(GtkWidget* e) {
    const char* t = gtk_editable_get_text(GTK_EDITABLE(e));
    return t ? t : "";
}

// New text set here emits "changed" just as typing does, so a caller that listens to that signal
// has to tell its own edits from the user's.
void setEntryText(GtkWidget* e, const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(e), text.c_str()); }

// Takes the first child until none is left, so no list is walked while it changes. Boxes, flow
// boxes and list boxes need their own remove call because they keep records about their children;
// a plain unparent serves the other widgets. The loop ends only because each call takes that first
// child off.
void clearChildren(GtkWidget* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) {
        if (GTK_IS_BOX(box)) gtk_box_remove(GTK_BOX(box), child);
        else if (GTK_IS_FLOW_BOX(box)) gtk_flow_box_remove(GTK_FLOW_BOX(box), child);
        else if (GTK_IS_LIST_BOX(box)) gtk_list_box_remove(GTK_LIST_BOX(box), child);
        else gtk_widget_unparent(child);
    }
}

// A missing image gives null before anything is dereferenced. The caller owns the texture and
// releases it with g_object_unref.
GdkTexture* texture(const std::shared_ptr<const DecodedImage>& image) {
    return image ? gtk::PixbufImageDecoder::newTexture(*image) : nullptr;
}

// Widgets on the same native surface are measured by GTK directly. Otherwise w must be inside a
// popover whose parent is on host's own native; a popover opened from another popover or another
// window gives false. After false, out may already hold half-converted numbers, so use it only
// after true.
bool boundsIn(GtkWidget* w, GtkWidget* host, graphene_rect_t* out) {
    GtkNative* hostNative = gtk_widget_get_native(host);
    GtkNative* native = gtk_widget_get_native(w);
    if (native == hostNative) return gtk_widget_compute_bounds(w, host, out);
    // Inside a popover on host's window: from the popover to its surface, to the window's surface
    // (where the popover was placed), to the window and on to host.
    if (!native || !GTK_IS_POPOVER(native)) return false;
    GtkWidget* popover = GTK_WIDGET(native);
    GdkSurface* surface = gtk_native_get_surface(native);
    GtkWidget* parent = gtk_widget_get_parent(popover);
    // The popup position read below is relative to the parent's surface, so that parent has to be
    // on host's window. The last condition also fills out with w's bounds within the popover, the
    // starting point of the sum that follows.
    if (!surface || !parent || gtk_widget_get_native(parent) != hostNative ||
        !gtk_widget_compute_bounds(w, popover, out))
        return false;
    // A surface can be larger than the widget it carries, for instance by a shadow's margin. These
    // offsets are the distance from each surface's corner to its widget's corner.
    double px = 0, py = 0, hx = 0, hy = 0;
    gtk_native_get_surface_transform(native, &px, &py);
    gtk_native_get_surface_transform(hostNative, &hx, &hy);
    graphene_point_t inWindow, inHost;
    // With w at 10 in the popover, a popover offset of 5, the popup placed at 200 and a window
    // offset of 20, x in the window is 10 + 5 + 200 - 20 = 195.
    graphene_point_init(&inWindow,
                        static_cast<float>(out->origin.x + px + gdk_popup_get_position_x(GDK_POPUP(surface)) - hx),
                        static_cast<float>(out->origin.y + py + gdk_popup_get_position_y(GDK_POPUP(surface)) - hy));
    if (!gtk_widget_compute_point(GTK_WIDGET(hostNative), host, &inWindow, &inHost)) return false;
    // Only the origin is converted; width and height stay as measured inside the popover.
    out->origin = inHost;
    return true;
}

// GTK reads the pointing rectangle in the coordinates of the popover's parent, so host must be the
// widget it was attached to. With no anchor, or one whose bounds can't be found, the rectangle is
// left alone and the popover opens where it pointed before, or at its parent as a whole.
void popupAt(GtkWidget* popover, GtkWidget* host, GtkWidget* anchor) {
    graphene_rect_t bounds;
    if (anchor && boundsIn(anchor, host, &bounds)) {
        GdkRectangle r{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                       static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
        gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
    }
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    gtk_popover_popup(GTK_POPOVER(popover));
}

// The closure `point` asks for the anchor each time it runs, so a tile that was made anew is found
// again. It runs once before opening and then from the window's frame clock, until the popover
// closes or is destroyed. Popover and host are held as plain pointers, so the clock handler must
// be gone before they are.
void popupFollowing(GtkWidget* popover, GtkWidget* host, std::function<GtkWidget*()> anchor) {
    auto point = [popover, host, anchor = std::move(anchor)] {
        GtkWidget* a = anchor();
        graphene_rect_t bounds;
        if (!a || !boundsIn(a, host, &bounds)) return;
        const GdkRectangle r{static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                             static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)};
        GdkRectangle now;
        // An unchanged rectangle is not set again, or the popover would be placed anew on every
        // layout. Before any rectangle has been set the getter returns false, so the first one
        // always goes through.
        if (gtk_popover_get_pointing_to(GTK_POPOVER(popover), &now) && now.x == r.x && now.y == r.y &&
            now.width == r.width && now.height == r.height)
            return;
        gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
    };
    // Pointed before it opens, so that it does not appear at its old place first.
    point();
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    gtk_popover_popup(GTK_POPOVER(popover));
    // A host that is not realized has no frame clock. The popover is open by then but stays where
    // it was first pointed.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(host);
    if (!clock) return;
    // The clock's layout phase runs after the window has allocated its widgets, whenever anything in
    // it was laid out again: a resize, a reflow of the grid, a scroll.
    g_object_ref(clock);
    // The clock belongs to the window and can outlive the popover, whose plain pointer this
    // handler holds. The id is kept so that exactly this handler can be taken off again.
    const gulong id = connectSignal(clock, "layout", [popover, point] {
        if (gtk_widget_get_visible(popover)) point();
    });
    // "closed" and "destroy" can both arrive for one popover. The two handlers hold copies of the
    // closure, so the flag is shared between them; without it the second would disconnect a dead
    // id and release the clock twice.
    auto stop = std::make_shared<bool>(false);
    auto disconnect = [clock, id, stop] {
        if (*stop) return;
        *stop = true;
        g_signal_handler_disconnect(clock, id);
        g_object_unref(clock);
    };
    onSignal(popover, "closed", disconnect);
    onSignal(popover, "destroy", disconnect);
}

// The parent's handler shares a reference to the popover, so the pointer is still good if the
// popover was taken off earlier. GTK expects a widget to have no children left when it is
// finalized, hence the unparent on "destroy".
void attachPopover(GtkWidget* popover, GtkWidget* parent, std::function<void()> onGone) {
    gtk_widget_set_parent(popover, parent);
    std::shared_ptr<GtkWidget> held(GTK_WIDGET(g_object_ref(popover)), [](GtkWidget* w) { g_object_unref(w); });
    onSignal(parent, "destroy", [held, parent, onGone = std::move(onGone)] {
        // The popover may have been unparented or moved meanwhile, so it is taken off only if it
        // still hangs on this parent. onGone runs either way, which lets an owner clear its
        // pointers.
        if (gtk_widget_get_parent(held.get()) == parent) gtk_widget_unparent(held.get());
        if (onGone) onGone();
    });
}

namespace {

// The page: its wallpaper and dimming, the brand, the search box, the status line and the corner
// buttons.
constexpr const char* pageStyles = R"css(
.sp-page { background-color: @theme_bg_color; }
.sp-dim { background-color: rgba(0,0,0,0.38); }
.sp-name { font-size: 30px; font-weight: bold; }
.sp-tagline { font-size: 13px; font-weight: 500; color: alpha(currentColor, 0.7); }
.sp-wall .sp-name { color: white; text-shadow: 0 2px 4px rgba(0,0,0,0.4); }
.sp-wall .sp-tagline { color: rgba(255,255,255,0.85); text-shadow: 0 1px 2px rgba(0,0,0,0.4); }
.sp-wall .sp-section-title { color: white; text-shadow: 0 1px 3px rgba(0,0,0,0.4); }
.sp-search { border-radius: 12px; padding: 10px 14px; background-color: @theme_base_color;
             border: 1px solid alpha(@theme_fg_color, 0.2); box-shadow: 0 4px 10px rgba(0,0,0,0.05); }
.sp-wall .sp-search { background-color: rgba(255,255,255,0.18); border-color: rgba(255,255,255,0.25);
                      box-shadow: 0 4px 10px rgba(0,0,0,0.25); }
.sp-search.focused { border: 1.5px solid @theme_selected_bg_color; }
.sp-search > entry, .sp-search > entry:focus-within { background: none; border: none; box-shadow: none; outline: none; font-size: 14px; }
.sp-wall .sp-search > entry, .sp-wall .sp-search > image { color: white; }
.sp-go { font-size: 13px; font-weight: 600; padding: 5px 11px; border-radius: 7px;
         background: alpha(@theme_selected_bg_color, 0.18); }
.sp-wall .sp-go { background: alpha(@theme_selected_bg_color, 0.85); color: white; }
.sp-status { font-size: 11px; padding: 5px 12px; border-radius: 12px; color: alpha(@theme_fg_color, 0.6); }
.sp-wall .sp-status { background: rgba(0,0,0,0.28); color: rgba(255,255,255,0.85); }
.sp-corner { border-radius: 999px; padding: 6px 11px; min-height: 0; background: @theme_base_color; border: 1px solid alpha(@theme_fg_color, 0.2); }
.sp-wall .sp-corner { background: rgba(255,255,255,0.18); color: white; border-color: rgba(255,255,255,0.3); }
.sp-corner.round { padding: 0; min-width: 28px; min-height: 28px; }
.sp-corner label { font-size: 12px; font-weight: 500; }
.sp-status-icon { color: #2ec27e; }
.sp-logo { color: @theme_selected_bg_color; }
.sp-wall .sp-logo { color: white; }
)css";

// The favourites: the section's title and pills, the tiles, and the rows of their popovers.
constexpr const char* favoritesStyles = R"css(
.sp-section-title { font-size: 18px; font-weight: bold; }
.sp-pill { border-radius: 999px; padding: 4.5px 9px; font-size: 11px; font-weight: 500; min-height: 0;
           background: alpha(@theme_fg_color, 0.1); border: 0.8px solid alpha(@theme_fg_color, 0.18); }
.sp-wall .sp-pill { background: rgba(255,255,255,0.18); color: white; border-color: rgba(255,255,255,0.25); }
.sp-tile { padding: 0; background: none; border: none; box-shadow: none; }
.sp-tile-title { font-size: 11px; font-weight: 500; line-height: 14px; }
.sp-wall .sp-tile-title { color: rgba(255,255,255,0.92); text-shadow: 0 1px 2px rgba(0,0,0,0.4); }
.sp-tile-icon { border-radius: 13.5px; box-shadow: 0 1px 3px rgba(0,0,0,0.08);
                outline: 0.5px solid rgba(0,0,0,0.06); outline-offset: -0.5px;
                transition: transform 240ms ease-out, box-shadow 240ms ease-out; }
.sp-wall .sp-tile-icon { box-shadow: 0 1px 3px rgba(0,0,0,0.22); outline-color: rgba(255,255,255,0.25); }
.sp-tile:hover .sp-tile-icon { transform: scale(1.06); box-shadow: 0 3px 7px rgba(0,0,0,0.24);
                               outline: 1.5px solid @theme_selected_bg_color; outline-offset: -1.5px; }
.sp-tile:active .sp-tile-icon { transform: scale(0.94); transition: none; }
.sp-heading { font-size: 13px; font-weight: bold; }
.sp-small { font-size: 10px; color: alpha(@theme_fg_color, 0.6); }
.sp-chosen { box-shadow: 0 0 0 2px @theme_selected_bg_color; border-radius: 8px; }
.sp-row:hover { background: alpha(@theme_selected_bg_color, 0.1); border-radius: 6px; }
)css";

// The wallpaper picker.
constexpr const char* pickerStyles = R"css(
popover.sp-picker-popover > contents { padding: 14px; }
.sp-picker .sp-chosen { box-shadow: none; }
.sp-plain { padding: 0; min-height: 0; min-width: 0; background: none; border: none; box-shadow: none; }
.sp-picker-title { font-size: 14px; font-weight: bold; }
.sp-daily-row { padding: 8px; border-radius: 8px; background: alpha(@theme_fg_color, 0.06); }
.sp-chosen > .sp-daily-row { background: alpha(@theme_selected_bg_color, 0.1); }
.sp-sun { background: alpha(#e66100, 0.15); border-radius: 6px; color: #e66100; }
.sp-daily-title { font-size: 12px; font-weight: 500; }
.sp-picker-caption { font-size: 10px; color: alpha(@theme_fg_color, 0.6); }
.sp-badge { font-size: 9px; font-weight: 500; padding: 2px 5px; border-radius: 4px; }
.sp-badge.locked { color: #e66100; background: alpha(#e66100, 0.14); }
.sp-badge.auto { color: @theme_selected_bg_color; background: alpha(@theme_selected_bg_color, 0.12); }
.sp-picker-section { font-size: 10px; font-weight: 500; color: alpha(@theme_fg_color, 0.6); }
.sp-link { font-size: 10px; color: @theme_selected_bg_color; }
.sp-picker-heading { font-size: 11px; font-weight: 500; color: alpha(@theme_fg_color, 0.6); }
.sp-thumb { border-radius: 6px; }
.sp-thumb.empty { background: alpha(@theme_fg_color, 0.15); }
.sp-thumb-frame { border-radius: 6px; border: 1px solid alpha(@theme_fg_color, 0.2); }
.sp-day.sp-chosen .sp-thumb-frame { border: 2px solid @theme_selected_bg_color; }
.sp-thumb-shade { background-image: linear-gradient(to top, rgba(0,0,0,0.6), transparent); }
.sp-thumb-date { font-size: 8px; font-weight: 600; color: white; }
.sp-thumb-title { font-size: 9px; }
.sp-day.sp-chosen .sp-thumb-title { color: @theme_selected_bg_color; }
.sp-preset .sp-thumb-frame { border: 2px solid transparent; }
.sp-preset.sp-chosen .sp-thumb-frame { border-color: @theme_selected_bg_color; }
.sp-thumb-initials { font-size: 11px; font-weight: bold; color: alpha(@theme_fg_color, 0.6); }
.sp-preset-name { font-size: 10px; }
.sp-choice { padding: 6px 10px; border-radius: 6px; font-size: 11px; background: alpha(@theme_fg_color, 0.08); }
.sp-choice.none { background: none; color: alpha(@theme_fg_color, 0.6); }
.sp-choice.sp-chosen { background: alpha(@theme_selected_bg_color, 0.12); }
)css";

}  // namespace

// Each view may call this, as only the first call adds the sheet. The order of the three strings
// counts, since a later rule wins over an equally specific earlier one: a chosen .sp-choice keeps
// its 6px corners because the picker's rules follow the 8px of .sp-chosen.
void installStyles() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    addStyleSheet(std::string(pageStyles) + favoritesStyles + pickerStyles);
}

// The import happens in the callback, once the user has picked a file. The manager is captured by
// reference, so it must live at least as long as the open chooser.
void chooseCustomWallpaper(GtkWindow* parent, HomeBackgroundManager& manager) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("选择壁纸", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "选择壁纸", nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    // A file passes the filter when one of its rules matches, so the two named types below overlap
    // with the wildcard.
    gtk_file_filter_add_mime_type(filter, "image/*");
    gtk_file_filter_add_mime_type(filter, "image/jpeg");
    gtk_file_filter_add_mime_type(filter, "image/png");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    // The chooser keeps its own reference to the filter, so the one from gtk_file_filter_new ends
    // here.
    g_object_unref(filter);
    showNativeChooser(chooser, [&manager](std::optional<std::string> path) {
        if (path) manager.importCustomImage(*path);
    });
}

}  // namespace ostrel::ui::startpage
