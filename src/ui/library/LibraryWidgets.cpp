/*
 * Builds the small GTK widgets the library's screens are put together from, ties C++ callbacks to
 * GTK signals and readies widgets ahead of their first frame. Callbacks are kept on the heap and
 * freed with the signal connection, object or idle source that holds them, so a caller need not
 * keep them. Folder pickers turn list positions into folder ids and back, which works only while
 * both sides use the same list in the same order. Two GObject types live here as well: a box with
 * its own CSS name, and a toggle button kept in step with the popover it owns. Of the work done
 * ahead, realizing comes before drawing, since the off-screen drawing needs the window's surface.
 */
#include "ui/library/LibraryWidgets.h"

#include "ui/PopoverPlacement.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>

namespace ostrel::ui::library {

namespace {

// Moves f to the heap and hands it to the signal as user data; GObject calls the deleter when the
// connection's closure goes, by disconnecting or with the instance. The trampoline casts the data
// back itself, so F must be exactly the type it casts to. Passing a bare lambda where the
// trampoline expects an Action would compile and then read the wrong type.
template <typename F>
void connectOwned(gpointer instance, const char* signal, F f, GCallback trampoline) {
    auto* heap = new F(std::move(f));
    g_signal_connect_data(
        instance, signal, trampoline, heap, +[](gpointer data, GClosure*) { delete static_cast<F*>(data); },
        G_CONNECT_DEFAULT);
}

using Action = std::function<void()>;

}  // namespace

}  // namespace ostrel::ui::library

// A box by another name. One theme rule ends in "box" under a hovered ancestor, so every plain box
// is styled again whenever the pointer enters or leaves any widget around it: the whole list, each
// time the library opens. None of the theme's box rules are meant for these.
struct OstrelLayoutBox {
    // GObject treats a pointer to the instance as a pointer to its parent, so the parent has to
    // stay the first member.
    GtkBox parent;
};
struct OstrelLayoutBoxClass {
    GtkBoxClass parent;
};
// Generates ostrel_layout_box_get_type and registers the type the first time it is called. It
// finds the two init functions by name, so they must keep this prefix.
G_DEFINE_TYPE(OstrelLayoutBox, ostrel_layout_box, GTK_TYPE_BOX)
static void ostrel_layout_box_class_init(OstrelLayoutBoxClass* klass) {
    // A CSS type selector matches the whole node name, so "box" does not match "layoutbox". A
    // style rule meant for one of these must go by a class or by this name.
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "layoutbox");
}
static void ostrel_layout_box_init(OstrelLayoutBox*) {}

namespace ostrel::ui::library {

namespace {
// The properties travel as C varargs: each value must have the type its property expects, and the
// null ends the list.
GtkWidget* layoutBox(GtkOrientation orientation, int spacing) {
    return GTK_WIDGET(
        g_object_new(ostrel_layout_box_get_type(), "orientation", orientation, "spacing", spacing, nullptr));
}
}  // namespace

GtkWidget* hbox(int spacing) { return layoutBox(GTK_ORIENTATION_HORIZONTAL, spacing); }
GtkWidget* vbox(int spacing) { return layoutBox(GTK_ORIENTATION_VERTICAL, spacing); }

// Asks for the width with no limit (-1) first, then for the height at that width, because wrapped
// text grows taller as it gets narrower. The minimums and baselines all land in one throwaway
// variable. Margins and CSS padding, which gtk_widget_measure would add around the class's own
// answer, are not included.
std::pair<int, int> naturalSize(GtkWidget* w) {
    auto measure = GTK_WIDGET_GET_CLASS(w)->measure;
    int width = 0, height = 0, ignored = 0;
    measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, &width, &ignored, &ignored);
    measure(w, GTK_ORIENTATION_VERTICAL, width, &ignored, &height, &ignored, &ignored);
    return {width, height};
}

GtkWidget* spacer() {
    GtkWidget* s = hbox(0);
    gtk_widget_set_hexpand(s, TRUE);
    return s;
}

GtkWidget* label(const std::string& text, const char* cssClass) {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    return l;
}

// The callback is called without a check, so it must not be empty. A second call on the same
// button adds a handler and does not replace the first: both then run on a click.
void setOnClick(GtkWidget* b, Action onClick) {
    connectOwned(b, "clicked", std::move(onClick),
                 G_CALLBACK(+[](GtkButton*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

// The icon comes before the text, and either may be left out (null icon, empty text). An empty
// onClick connects nothing, which leaves the caller free to call setOnClick later, once it has the
// button to capture.
GtkWidget* button(const char* icon, const std::string& text, Action onClick, const char* tooltip) {
    GtkWidget* b = gtk_button_new();
    GtkWidget* box = hbox(4);
    if (icon) gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icon));
    if (!text.empty()) gtk_box_append(GTK_BOX(box), gtk_label_new(text.c_str()));
    gtk_button_set_child(GTK_BUTTON(b), box);
    if (tooltip) gtk_widget_set_tooltip_text(b, tooltip);
    if (onClick) setOnClick(b, std::move(onClick));
    return b;
}

void onActivate(GtkWidget* entry, Action f) {
    connectOwned(entry, "activate", std::move(f),
                 G_CALLBACK(+[](GtkWidget*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

void onChanged(GtkWidget* editable, Action f) {
    connectOwned(editable, "changed", std::move(f),
                 G_CALLBACK(+[](GtkWidget*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

void onPrimaryClick(GtkWidget* w, Action f) {
    GtkGesture* g = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), GDK_BUTTON_PRIMARY);
    // Acts on release, not on press, as a button does.
    connectOwned(g, "released", std::move(f),
                 G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer d) { (*static_cast<Action*>(d))(); }));
    // The widget takes over the gesture's reference, so there is nothing to unref here; gesture,
    // connection and callback all go with the widget.
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
}

namespace {

// Builds the column of buttons for both the context menu and the menu button. The popover is
// passed in, before it holds this list, so that each button can close it.
GtkWidget* menuList(GtkWidget* popover, const std::vector<MenuItem>& items) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (const auto& item : items) {
        // An empty label makes a separator, whatever action or enabled say.
        if (item.label.empty()) {
            gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
            continue;
        }
        GtkWidget* b = gtk_button_new_with_label(item.label.c_str());
        gtk_widget_add_css_class(b, "flat");
        // The button was made from a label, so its child is a GtkLabel and can be aligned to the
        // start like a menu entry.
        gtk_label_set_xalign(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(b))), 0);
        gtk_widget_set_sensitive(b, item.enabled);
        // A copy, because the items are a temporary of the caller and are gone by the time
        // anything is clicked.
        auto action = item.action;
        setOnClick(b, [popover, action] {
            // The menu closes before the action runs, so an action that opens a dialog or rebuilds
            // the list does not do so beneath an open menu.
            gtk_popover_popdown(GTK_POPOVER(popover));
            if (action) action();
        });
        gtk_box_append(GTK_BOX(box), b);
    }
    return box;
}

// Lives as long as the "pressed" connection of a gesture that owner itself holds, so the plain
// pointer to owner does not outlast the widget.
struct ContextMenu {
    GtkWidget* owner;
    std::function<std::vector<MenuItem>()> items;
};

}  // namespace

namespace {

// Makes a fresh popover for each right click and asks for the items then, so the menu reflects the
// state at the click. Nothing is kept between two clicks.
void onContextPressed(GtkGestureClick*, int, double x, double y, gpointer d) {
    auto* m = static_cast<ContextMenu*>(d);
    GtkWidget* popover = gtk_popover_new();
    gtk_widget_set_parent(popover, m->owner);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), false);
    // The gesture reports positions relative to owner, which is also the popover's parent, so they
    // need no conversion. A press at (120.7, 33.2) gives a 1 by 1 rectangle at (120, 33).
    GdkRectangle r{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
    gtk_popover_set_child(GTK_POPOVER(popover), menuList(popover, m->items()));
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkWidget* p) {
                         // A popover attached with gtk_widget_set_parent stays until it is
                         // unparented. That waits for an idle turn because "closed" comes during
                         // the popdown, while the clicked entry's handler still has its action to
                         // run.
                         g_idle_add_once([](gpointer p) { gtk_widget_unparent(GTK_WIDGET(p)); }, p);
                     }),
                     nullptr);
    gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace

void attachContextMenu(GtkWidget* w, std::function<std::vector<MenuItem>()> items) {
    GtkGesture* g = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), GDK_BUTTON_SECONDARY);
    // Freed by the connection's destroy notify, when the gesture goes with the widget.
    auto* menu = new ContextMenu{w, std::move(items)};
    g_signal_connect_data(
        g, "pressed", G_CALLBACK(onContextPressed), menu,
        +[](gpointer d, GClosure*) { delete static_cast<ContextMenu*>(d); }, G_CONNECT_DEFAULT);
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
}

GtkWidget* menuButton(const char* icon, const std::string& text, std::function<std::vector<MenuItem>()> items) {
    GtkWidget* mb = gtk_menu_button_new();
    if (icon) gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(mb), icon);
    if (!text.empty()) gtk_menu_button_set_label(GTK_MENU_BUTTON(mb), text.c_str());
    // The popover is made when the menu first opens (a list row need not carry one), and its items
    // are built each time it shows, so it lists what is there now.
    auto* f = new std::function<std::vector<MenuItem>()>(std::move(items));
    // The items function is tied to the button's own life and found again by this name, so the
    // callback below needs no user data and no notify of its own.
    g_object_set_data_full(
        G_OBJECT(mb), "ostrel-menu-items", f,
        +[](gpointer d) { delete static_cast<std::function<std::vector<MenuItem>()>*>(d); });
    gtk_menu_button_set_create_popup_func(
        GTK_MENU_BUTTON(mb),
        +[](GtkMenuButton* b, gpointer) {
            GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(b));
            // The first opening makes the popover; later ones find it here and only replace its
            // child, which drops the previous list of buttons.
            if (!popover) {
                popover = gtk_popover_new();
                gtk_menu_button_set_popover(b, popover);
            }
            auto* fn = static_cast<std::function<std::vector<MenuItem>()>*>(
                g_object_get_data(G_OBJECT(b), "ostrel-menu-items"));
            gtk_popover_set_child(GTK_POPOVER(popover), menuList(popover, (*fn)()));
        },
        nullptr, nullptr);
    return mb;
}

GtkWidget* folderDropDown(const std::vector<BookmarkFolder>& folders, const std::string& noneTitle,
                          const std::optional<std::string>& selected) {
    // Position 0 is the "none" choice, so folder i sits at position i + 1. dropDownFolder undoes
    // exactly this shift.
    std::vector<std::string> titles{noneTitle};
    for (const auto& f : folders) titles.push_back("📁 " + f.name);
    std::vector<const char*> c;
    // These pointers look into titles, which must not grow from here on. The list ends with a
    // null, as GTK expects of a string array.
    for (const auto& t : titles) c.push_back(t.c_str());
    c.push_back(nullptr);
    GtkWidget* dd = gtk_drop_down_new_from_strings(c.data());
    // The button keeps the width it is given and cuts a long name short; its list shows names whole,
    // the chosen one with a check mark.
    GtkListItemFactory* button = gtk_signal_list_item_factory_new();
    g_signal_connect(button, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* l = gtk_label_new(nullptr);
                         gtk_label_set_xalign(GTK_LABEL(l), 0);
                         // Ellipsizing together with a width of one character keeps the label's
                         // natural width tiny, so a long folder name cannot widen the button;
                         // hexpand then gives the label whatever width there is.
                         gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
                         gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
                         gtk_widget_set_hexpand(l, TRUE);
                         gtk_list_item_set_child(item, l);
                     }),
                     nullptr);
    g_signal_connect(button, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                         gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)),
                                            gtk_string_object_get_string(text));
                     }),
                     nullptr);
    GtkListItemFactory* list = gtk_signal_list_item_factory_new();
    g_signal_connect(list, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
                         gtk_box_append(GTK_BOX(row), gtk_label_new(nullptr));
                         // The check mark must stay the last child and the label the first:
                         // binding finds them by position.
                         gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("object-select-symbolic"));
                         gtk_list_item_set_child(item, row);
                     }),
                     nullptr);
    // Each row follows the choice while it is bound.
    g_signal_connect(list, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, GtkDropDown* dd) {
                         GtkWidget* row = gtk_list_item_get_child(item);
                         auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                         gtk_label_set_text(GTK_LABEL(gtk_widget_get_first_child(row)),
                                            gtk_string_object_get_string(text));
                         // Shows the check mark only on the row whose position is the selected
                         // one. It has the signature of a "notify::selected" handler, so the same
                         // function serves the first call and the later changes.
                         auto mark = +[](GtkDropDown* d, GParamSpec*, GtkListItem* it) {
                             gtk_widget_set_visible(gtk_widget_get_last_child(gtk_list_item_get_child(it)),
                                                    gtk_drop_down_get_selected(d) == gtk_list_item_get_position(it));
                         };
                         // The notification comes only on a change, so the state at binding has to
                         // be set by hand.
                         mark(dd, nullptr, item);
                         // The handler id is kept on the list item because rows are recycled:
                         // unbind needs it to cut this one connection before the item is bound to
                         // another position.
                         const gulong id = g_signal_connect(dd, "notify::selected", G_CALLBACK(mark), item);
                         g_object_set_data(G_OBJECT(item), "ostrel-mark-handler", GSIZE_TO_POINTER(id));
                     }),
                     dd);
    g_signal_connect(list, "unbind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, GtkDropDown* dd) {
                         // Without the disconnect, each rebinding would add one more handler, and
                         // an unbound item would still be called on every change of choice.
                         if (const gulong id =
                                 GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "ostrel-mark-handler")))
                             g_signal_handler_disconnect(dd, id);
                         g_object_set_data(G_OBJECT(item), "ostrel-mark-handler", nullptr);
                     }),
                     dd);
    gtk_drop_down_set_factory(GTK_DROP_DOWN(dd), button);
    gtk_drop_down_set_list_factory(GTK_DROP_DOWN(dd), list);
    // The drop-down holds its own references to both factories, so the ones from creating them are
    // given back.
    g_object_unref(button);
    g_object_unref(list);
    guint index = 0;
    // With folders a, b and c and b selected, i is 1 and the index 2. No selection, or an id that
    // is not in the list, leaves 0, the "none" choice.
    if (selected)
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].id == *selected) index = static_cast<guint>(i + 1);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(dd), index);
    return dd;
}

// folders must be the list the drop-down was built from, in the same order, since only the
// position is read from the widget.
std::optional<std::string> dropDownFolder(GtkWidget* dd, const std::vector<BookmarkFolder>& folders) {
    guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(dd));
    // Position 0 is "none" and the invalid position means nothing is selected. The last test keeps
    // the lookup inside a list shorter than the widget's: with three folders, 3 gives folders[2]
    // and 4 gives none.
    if (i == 0 || i == GTK_INVALID_LIST_POSITION || i > folders.size()) return std::nullopt;
    return folders[i - 1].id;
}

// Keeps its own copy of the folders, so positions still map to the right ids after the caller's
// list changes. The choice made by folderDropDown itself is not reported, as it was set before
// this could connect; a later selection made from code is reported like a user's.
void onFolderPicked(GtkWidget* dd, std::vector<BookmarkFolder> folders,
                    std::function<void(const std::optional<std::string>&)> f) {
    struct Picked {
        std::vector<BookmarkFolder> folders;
        std::function<void(const std::optional<std::string>&)> f;
    };
    g_signal_connect_data(
        dd, "notify::selected", G_CALLBACK(+[](GtkWidget* dd, GParamSpec*, gpointer d) {
            auto* p = static_cast<Picked*>(d);
            p->f(dropDownFolder(dd, p->folders));
        }),
        new Picked{std::move(folders), std::move(f)}, +[](gpointer d, GClosure*) { delete static_cast<Picked*>(d); },
        G_CONNECT_DEFAULT);
}

GtkWidget* textEntry(const char* placeholder, const std::string& text) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
    gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
    return entry;
}

GtkWidget* boundEntry(const char* placeholder, std::string& field) {
    GtkWidget* entry = textEntry(placeholder, field);
    // Connected after the initial text is set, so filling the entry does not write back to field.
    // The reference is kept for as long as the entry lives.
    onChanged(entry, [&field, entry] { field = entryText(entry); });
    return entry;
}

// Takes the first child over and over instead of stepping along siblings, since a removed child no
// longer leads to the next. A child is destroyed unless something else holds a reference to it.
void clearBox(GtkWidget* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

// A false answer has already stored the new key, so the caller must go on and rebuild: asking
// again with the same key answers true. The key belongs to this widget object, so a new widget
// starts with none.
bool showsAlready(GtkWidget* w, std::string key) {
    static constexpr const char* kKey = "ostrel-shown-key";
    if (auto* shown = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), kKey)); shown && *shown == key)
        return true;
    // Replacing the data frees the previous key through its own deleter.
    g_object_set_data_full(G_OBJECT(w), kKey, new std::string(std::move(key)),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    return false;
}

// Everything that a folder's widgets show or act on has to be part of the key. A field left out
// here could change without the rebuild that should follow.
std::string folderKey(const BookmarkFolder& f) {
    std::string key = f.id;
    for (const std::string& part : {f.name, f.iconName, std::to_string(f.sortOrder), std::to_string(f.createdAt),
                                    std::to_string(f.updatedAt), std::string(f.isPinnedToStartPage ? "1" : "0")}) {
        // The separator keeps neighbouring parts apart: a sortOrder of 12 with a createdAt of 3
        // and one of 1 with 23 would both read "123" without it.
        key += '\x1f';
        key += part;
    }
    return key;
}

// Works from the parent down. The root is realized even if it is hidden itself; below it, a hidden
// widget is left out together with everything under it.
void realizeShown(GtkWidget* root) {
    gtk_widget_realize(root);
    // Widgets that are natives, such as popovers, have surfaces of their own and are left to be
    // realized when they open.
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (gtk_widget_get_visible(c) && !GTK_IS_NATIVE(c)) realizeShown(c);
}

// Nothing drawn here is ever shown. What stays is the side effect: glyphs in the font cache and
// loaded icon pictures.
void renderAhead(GtkWidget* root) {
    // A surface of the kind the window draws to: its font options, and so its glyph cache, are the same.
    GtkNative* native = gtk_widget_get_native(root);
    GdkSurface* target = native ? gtk_native_get_surface(native) : nullptr;
    // Without a realized native around root there is no surface to be similar to, and the call
    // does nothing. Realize the widgets first.
    if (!target) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_surface_t* scratch = gdk_surface_create_similar_surface(target, CAIRO_CONTENT_COLOR_ALPHA, 1024, 64);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_t* cr = cairo_create(scratch);
    // A stack of widgets still to visit takes the place of recursion. The order of visits does not
    // matter, as each widget is drawn for its own sake.
    std::vector<GtkWidget*> pending{root};
    while (!pending.empty()) {
        GtkWidget* w = pending.back();
        pending.pop_back();
        // Skipping before the children are pushed leaves out the whole hidden subtree.
        if (w != root && !gtk_widget_get_visible(w)) continue;  // the root itself is hidden still
        if (GTK_IS_LABEL(w)) {
            // All texts land on the same spot, one over the other: only the rendering of their
            // glyphs counts, not the picture.
            cairo_move_to(cr, 0, 0);
            pango_cairo_show_layout(cr, gtk_label_get_layout(GTK_LABEL(w)));
        } else if (drawPartAhead(w, cr)) {
        } else if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_ICON_NAME) {
            // The theme loads an icon's picture the first time it is drawn and keeps it for the
            // next lookup of that name, size and flags, while someone holds it: loading it here,
            // under the key an image styled for the first time looks up (a preload), spares the
            // first frame the lookup and the loading thread.
            const int pixels = gtk_image_get_pixel_size(GTK_IMAGE(w));
            // An explicit pixel size wins; unset it is -1, which leads to 32 for a large icon and
            // 16 for any other.
            const int size = pixels > 0                                                     ? pixels
                             : gtk_image_get_icon_size(GTK_IMAGE(w)) == GTK_ICON_SIZE_LARGE ? 32
                                                                                            : 16;
            GtkIconPaintable* icon =
                gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(gtk_widget_get_display(w)),
                                           gtk_image_get_icon_name(GTK_IMAGE(w)), nullptr, size,
                                           gtk_widget_get_scale_factor(w), gtk_widget_get_direction(w),
                                           GTK_ICON_LOOKUP_PRELOAD);
            // Taking a snapshot makes the icon produce its picture; the resulting node is not
            // needed and is released at once. It is null when nothing was drawn.
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(GDK_PAINTABLE(icon), snapshot, size, size);
            if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(node);
            // Holds one reference to each distinct icon for the rest of the process, which is what
            // keeps the theme's loaded copy alive between lookups. A held icon's address also
            // cannot be reused, so the pointer is a sound key.
            static std::set<GtkIconPaintable*> kept;
            // The lookup hands over a reference each time. If the icon is in the set already, this
            // one is surplus and is given back.
            if (!kept.insert(icon).second) g_object_unref(icon);
        } else if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_PAINTABLE &&
                   GTK_IS_SYMBOLIC_PAINTABLE(gtk_image_get_paintable(GTK_IMAGE(w)))) {
            // A theme icon drawn from one of its bitmaps: the image holds it, so loading it once is enough.
            const int size = gtk_image_get_pixel_size(GTK_IMAGE(w));
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(gtk_image_get_paintable(GTK_IMAGE(w)), snapshot, size, size);
            if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(node);
        }
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) pending.push_back(c);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
}

// source must be 0 or the id of a live source, and must stay valid until the run ends, because the
// end of the run writes to it.
void runAtIdle(std::vector<std::function<bool()>> steps, unsigned* source) {
    struct Run {
        std::vector<std::function<bool()>> steps;
        unsigned* source;
        size_t next = 0;
    };
    // An earlier run is removed before the new one is added: its destroy notify sets *source to 0,
    // which would wipe out the new id if it came afterwards.
    if (*source) g_source_remove(*source);
    *source = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer p) -> gboolean {
            auto* run = static_cast<Run*>(p);
            // Covers an empty list of steps, which ends on its first turn.
            if (run->next >= run->steps.size()) return G_SOURCE_REMOVE;
            // next moves on before the step runs. With three steps, the turns leave it at 1, 2 and
            // 3, and the third turn removes the source without a further empty one. A step that
            // returns false ends the run, and the rest are dropped.
            if (!run->steps[run->next++]()) return G_SOURCE_REMOVE;
            return run->next < run->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Run{std::move(steps), source},
        [](gpointer p) {
            // Runs however the source ends: after the last step, after a false, or by
            // g_source_remove from the owner. An owner that is going away must therefore remove
            // the source while *source still exists.
            auto* run = static_cast<Run*>(p);
            *run->source = 0;
            delete run;
        });
}

void setMargins(GtkWidget* w, int horizontal, int vertical) {
    gtk_widget_set_margin_start(w, horizontal);
    gtk_widget_set_margin_end(w, horizontal);
    gtk_widget_set_margin_top(w, vertical);
    gtk_widget_set_margin_bottom(w, vertical);
}

// Returns at once; the answer arrives later through done, which must not be empty. Title and
// message go through "%s", so a percent sign in a bookmark's name is shown as it is.
void ask(GtkWindow* parent, const std::string& title, const std::string& message,
         const std::vector<std::pair<std::string, bool>>& buttons, std::function<void(int)> done) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!message.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The button's index doubles as its response id, so done gets the position in buttons
        // without a lookup. The bool of the pair marks a destructive choice.
        GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].first.c_str(), static_cast<int>(i));
        if (buttons[i].second) gtk_widget_add_css_class(b, "destructive-action");
    }
    auto* fn = new std::function<void(int)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* f = static_cast<std::function<void(int)>*>(data);
            // The dialog is gone before done runs, so done may open another one. The emission
            // under way keeps the closure, and so f, alive until this handler returns. GTK's own
            // responses are negative, such as the -4 for a closed window, and all become -1.
            gtk_window_destroy(GTK_WINDOW(d));
            (*f)(response >= 0 ? response : -1);
        }),
        fn, +[](gpointer d, GClosure*) { delete static_cast<std::function<void(int)>*>(d); }, G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ostrel::ui::library

// A toggle button that opens a popover under it. A menu button presents its popover again each
// time it is allocated, and each presentation asks the display for the popover's place, works out
// its input shape and redraws it whole; the window around allocates the button on every style
// change of it (the transitions of its own pressed look among them). This one presents the popover
// again only when the button has a new size or place, or the popover a new size.
struct OstrelPopoverAnchor {
    // GObject hands out zeroed memory and runs no C++ constructors or destructors on it. That is
    // why open is a pointer, freed by hand, while the placement is plain data. The button and the
    // popover are children of this widget and must be unparented by it.
    GtkWidget parent;
    GtkWidget* button;
    GtkWidget* popover;
    std::function<void()>* open;
    ostrel::ui::PopoverPlacement placed;  // trivially copyable: set in init
};
struct OstrelPopoverAnchorClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(OstrelPopoverAnchor, ostrel_popover_anchor, GTK_TYPE_WIDGET)

static void ostrel_popover_anchor_dispose(GObject* object) {
    // Dispose can run more than once, so every pointer is cleared as it is released. The popover
    // goes before the button because its handlers use the button.
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(object);
    delete self->open;
    self->open = nullptr;
    if (self->popover) {
        gtk_widget_unparent(self->popover);
        self->popover = nullptr;
    }
    if (self->button) {
        gtk_widget_unparent(self->button);
        self->button = nullptr;
    }
    G_OBJECT_CLASS(ostrel_popover_anchor_parent_class)->dispose(object);
}

// The anchor is exactly as large as its button. The popover has its own surface and takes no room
// here.
static void ostrel_popover_anchor_measure(GtkWidget* w, GtkOrientation orientation, int forSize, int* min, int* nat,
                                          int* minBase, int* natBase) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(w);
    gtk_widget_measure(self->button, orientation, forSize, min, nat, minBase, natBase);
}

static void ostrel_popover_anchor_allocate(GtkWidget* w, int width, int height, int baseline) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(w);
    const GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(self->button, &all, baseline);
    // A hidden popover needs no place yet: it gets one as it maps, and the map handler in
    // popoverButton records it.
    if (!self->popover || !gtk_widget_get_visible(self->popover)) return;
    if (self->placed.changed(w, self->popover, width, height)) gtk_popover_present(GTK_POPOVER(self->popover));
}

// While the popover shows, Tab goes round inside it (it wraps at its ends), as a menu button's does;
// the toolbar behind is not reachable until it closes.
static gboolean ostrel_popover_anchor_focus(GtkWidget* w, GtkDirectionType direction) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(w);
    if (self->popover && gtk_widget_get_visible(self->popover)) return gtk_widget_child_focus(self->popover, direction);
    return gtk_widget_child_focus(self->button, direction);
}

static void ostrel_popover_anchor_class_init(OstrelPopoverAnchorClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrel_popover_anchor_dispose;
    GTK_WIDGET_CLASS(klass)->measure = ostrel_popover_anchor_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = ostrel_popover_anchor_allocate;
    GTK_WIDGET_CLASS(klass)->focus = ostrel_popover_anchor_focus;
}

// The button is null until popoverButton fills it in, and measuring and allocating use it
// unchecked, so an anchor should be made only through that function.
static void ostrel_popover_anchor_init(OstrelPopoverAnchor* self) {
    self->button = self->popover = nullptr;
    self->open = nullptr;
    self->placed = ostrel::ui::PopoverPlacement{};
}

namespace ostrel::ui::library {

// Returns a copy, since the text GTK gives out belongs to the entry and is replaced by the next
// edit.
std::string entryText(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

GtkWidget* popoverButton(const char* icon, GtkWidget* popover, std::function<void()> open) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(g_object_new(ostrel_popover_anchor_get_type(), nullptr));
    // Left null when no open function is given; the toggle handler then pops the popover up
    // itself.
    if (open) self->open = new std::function<void()>(std::move(open));
    GtkWidget* anchor = GTK_WIDGET(self);
    self->button = gtk_toggle_button_new();
    gtk_button_set_icon_name(GTK_BUTTON(self->button), icon);
    gtk_widget_set_parent(self->button, anchor);
    self->popover = popover;
    gtk_widget_set_parent(popover, anchor);
    gtk_accessible_update_property(GTK_ACCESSIBLE(self->button), GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE, -1);
    // The button's state follows the popover's, however it opens or closes.
    g_signal_connect(self->button, "toggled", G_CALLBACK(+[](GtkToggleButton* b, OstrelPopoverAnchor* a) {
                         // After dropPopover there is nothing to open or close. The check also
                         // covers the toggle that dropPopover makes itself.
                         if (!a->popover) return;
                         const bool shown = gtk_widget_get_visible(a->popover);
                         // Acts only when button and popover disagree, which is what stops the two
                         // handlers from calling each other without end. On a click the button is
                         // active and the popover hidden, so it opens; when code opens the
                         // popover, the button is activated afterwards, both agree, and nothing
                         // more happens.
                         if (gtk_toggle_button_get_active(b) && !shown) {
                             if (a->open) (*a->open)();
                             else gtk_popover_popup(GTK_POPOVER(a->popover));
                             // Not opened after all: the button says so.
                             if (a->popover && !gtk_widget_get_visible(a->popover))
                                 gtk_toggle_button_set_active(b, FALSE);
                         } else if (!gtk_toggle_button_get_active(b) && shown)
                             gtk_popover_popdown(GTK_POPOVER(a->popover));
                     }),
                     self);
    g_signal_connect(popover, "notify::visible", G_CALLBACK(+[](GtkWidget* p, GParamSpec*, OstrelPopoverAnchor* a) {
                         // The other direction: a click outside hides the popover, this releases
                         // the button, and the toggle handler then finds both off and does
                         // nothing.
                         const bool shown = gtk_widget_get_visible(p);
                         if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->button)) != shown)
                             gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->button), shown);
                     }),
                     self);
    // The popover places itself as it maps; the button places it again only if that has changed
    // by its next allocation.
    g_signal_connect(popover, "map", G_CALLBACK(+[](GtkWidget*, OstrelPopoverAnchor* a) {
                         // Called only to record the place the popover has just taken, so the
                         // answer is ignored. The arguments match those of the allocate function,
                         // or the next allocation would look like a change.
                         a->placed.changed(GTK_WIDGET(a), a->popover, gtk_widget_get_width(GTK_WIDGET(a)),
                                           gtk_widget_get_height(GTK_WIDGET(a)));
                     }),
                     self);
    return anchor;
}

// The cast is unchecked, here and in dropPopover: anchor must be a widget that popoverButton
// returned.
GtkWidget* popoverButtonToggle(GtkWidget* anchor) { return reinterpret_cast<OstrelPopoverAnchor*>(anchor)->button; }

// Calling it again does no harm: open is null by then and the missing popover ends the call early.
void dropPopover(GtkWidget* anchor) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(anchor);
    delete self->open;
    self->open = nullptr;
    if (!self->popover) return;
    // Every handler on the popover was connected with self as its data, so this removes them all,
    // and hiding or unparenting it no longer reaches the button.
    g_signal_handlers_disconnect_by_data(self->popover, self);
    gtk_widget_unparent(self->popover);
    // Cleared before the button is released, so that the toggle handler returns at once and does
    // not touch the popover that was let go.
    self->popover = nullptr;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->button), FALSE);
}

// The first call adds the rules and later ones return at once, so any screen that uses these
// classes may call it before building its widgets. The adjacent literals join into a single style
// sheet, which is why each rule needs its own closing brace but no line break.
void installLibraryCSS() {
    static bool done = false;
    if (done) return;
    done = true;
    // Colours by the names GTK's own theme defines (the newer accent and window names are another
    // library's, and a rule naming an unknown colour is dropped whole).
    addStyleSheet(
        ".library-sidebar { background: @theme_bg_color; }"
        ".library-banner { background: alpha(@success_color, 0.12); padding: 8px 16px; }"
        ".library-batchbar { background: alpha(@theme_selected_bg_color, 0.08); padding: 8px 16px; }"
        ".library-card { background: alpha(@theme_selected_bg_color, 0.06); padding: 12px 16px; }"
        ".library-row { padding: 9px 16px; }"
        ".library-row.selected { background: alpha(@theme_selected_bg_color, 0.08); }"
        ".library-chip { border-radius: 999px; padding: 2px 9px; font-size: 11px; }"
        "button.library-chip.selected { background-image: none; background-color: @theme_selected_bg_color; color: white; }"
        "button.library-sidebar-row.selected { background-image: none; background-color: @theme_selected_bg_color; color: white; border-radius: 7px; }"
        "button.library-sidebar-row.selected label { color: white; }"
        ".library-secondary { opacity: 0.65; font-size: 11px; }"
        ".library-title { font-weight: bold; font-size: 15px; }"
        ".library-error { color: @error_color; font-size: 11px; }"
        "listview.library-list { background: transparent; }"
        ".library-badge { color: @theme_selected_bg_color; background: alpha(@theme_selected_bg_color, 0.12); border-radius: 999px; padding: 1px 5px; font-size: 9.5px; }"
        ".library-folder-badge { border-radius: 999px; padding: 3px 8px; font-size: 11px; font-weight: 500; }"
        ".library-folder-badge image { -gtk-icon-size: 10px; }"
        ".library-folder-badge.in-folder { color: @theme_selected_bg_color; background: alpha(@theme_selected_bg_color, 0.12); }"
        ".library-folder-badge.no-folder { color: alpha(@theme_fg_color, 0.65); background: alpha(@theme_fg_color, 0.10); }"
        "button.library-small, dropdown.library-small > button { font-size: 11px; padding: 2px 6px; min-height: 24px; }"
        "button.library-small image { -gtk-icon-size: 12px; }"
        "button.library-icon-small { padding: 2px 4px; min-height: 24px; min-width: 24px; }"
        ".library-editor { padding: 10px 14px; background: alpha(@theme_fg_color, 0.08); }"
        ".library-section { padding: 7px 14px; background: alpha(@theme_fg_color, 0.06); }"
        ".library-subheader { padding: 7px 14px; background: alpha(@theme_selected_bg_color, 0.06); }"
        "listview.library-list > row { padding: 0; }");
}

}  // namespace ostrel::ui::library
