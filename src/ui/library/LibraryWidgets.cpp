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

template <typename F>
void connectOwned(gpointer instance, const char* signal, F f, GCallback trampoline) {
    auto* heap = new F(std::move(f));
    g_signal_connect_data(instance, signal, trampoline, heap,
                          +[](gpointer data, GClosure*) { delete static_cast<F*>(data); }, G_CONNECT_DEFAULT);
}

using Action = std::function<void()>;

}  // namespace

}  // namespace ostrel::ui::library

// A box by another name. One theme rule ends in "box" under a hovered ancestor, so every plain box
// is styled again whenever the pointer enters or leaves any widget around it: the whole list, each
// time the library opens. None of the theme's box rules are meant for these.
struct OstrelLayoutBox {
    GtkBox parent;
};
struct OstrelLayoutBoxClass {
    GtkBoxClass parent;
};
G_DEFINE_TYPE(OstrelLayoutBox, ostrel_layout_box, GTK_TYPE_BOX)
static void ostrel_layout_box_class_init(OstrelLayoutBoxClass* klass) {
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "layoutbox");
}
static void ostrel_layout_box_init(OstrelLayoutBox*) {}

namespace ostrel::ui::library {

namespace {
GtkWidget* layoutBox(GtkOrientation orientation, int spacing) {
    return GTK_WIDGET(g_object_new(ostrel_layout_box_get_type(), "orientation", orientation, "spacing", spacing, nullptr));
}
}  // namespace

GtkWidget* hbox(int spacing) { return layoutBox(GTK_ORIENTATION_HORIZONTAL, spacing); }
GtkWidget* vbox(int spacing) { return layoutBox(GTK_ORIENTATION_VERTICAL, spacing); }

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

void setOnClick(GtkWidget* b, Action onClick) {
    connectOwned(b, "clicked", std::move(onClick),
                 G_CALLBACK(+[](GtkButton*, gpointer d) { (*static_cast<Action*>(d))(); }));
}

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
    connectOwned(g, "released", std::move(f),
                 G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer d) { (*static_cast<Action*>(d))(); }));
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
}

namespace {

GtkWidget* menuList(GtkWidget* popover, const std::vector<MenuItem>& items) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (const auto& item : items) {
        if (item.label.empty()) {
            gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
            continue;
        }
        GtkWidget* b = gtk_button_new_with_label(item.label.c_str());
        gtk_widget_add_css_class(b, "flat");
        gtk_label_set_xalign(GTK_LABEL(gtk_button_get_child(GTK_BUTTON(b))), 0);
        gtk_widget_set_sensitive(b, item.enabled);
        auto action = item.action;
        setOnClick(b, [popover, action] {
            gtk_popover_popdown(GTK_POPOVER(popover));
            if (action) action();
        });
        gtk_box_append(GTK_BOX(box), b);
    }
    return box;
}

struct ContextMenu {
    GtkWidget* owner;
    std::function<std::vector<MenuItem>()> items;
};

}  // namespace

namespace {

void onContextPressed(GtkGestureClick*, int, double x, double y, gpointer d) {
    auto* m = static_cast<ContextMenu*>(d);
    GtkWidget* popover = gtk_popover_new();
    gtk_widget_set_parent(popover, m->owner);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), false);
    GdkRectangle r{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &r);
    gtk_popover_set_child(GTK_POPOVER(popover), menuList(popover, m->items()));
    g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkWidget* p) {
                         g_idle_add_once([](gpointer p) { gtk_widget_unparent(GTK_WIDGET(p)); }, p);
                     }), nullptr);
    gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace

void attachContextMenu(GtkWidget* w, std::function<std::vector<MenuItem>()> items) {
    GtkGesture* g = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), GDK_BUTTON_SECONDARY);
    auto* menu = new ContextMenu{w, std::move(items)};
    g_signal_connect_data(g, "pressed", G_CALLBACK(onContextPressed), menu,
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
    g_object_set_data_full(G_OBJECT(mb), "ostrel-menu-items", f,
                           +[](gpointer d) { delete static_cast<std::function<std::vector<MenuItem>()>*>(d); });
    gtk_menu_button_set_create_popup_func(GTK_MENU_BUTTON(mb), +[](GtkMenuButton* b, gpointer) {
        GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(b));
        if (!popover) {
            popover = gtk_popover_new();
            gtk_menu_button_set_popover(b, popover);
        }
        auto* fn = static_cast<std::function<std::vector<MenuItem>()>*>(g_object_get_data(G_OBJECT(b), "ostrel-menu-items"));
        gtk_popover_set_child(GTK_POPOVER(popover), menuList(popover, (*fn)()));
    }, nullptr, nullptr);
    return mb;
}

GtkWidget* folderDropDown(const std::vector<BookmarkFolder>& folders, const std::string& noneTitle,
                          const std::optional<std::string>& selected) {
    std::vector<std::string> titles{noneTitle};
    for (const auto& f : folders) titles.push_back("📁 " + f.name);
    std::vector<const char*> c;
    for (const auto& t : titles) c.push_back(t.c_str());
    c.push_back(nullptr);
    GtkWidget* dd = gtk_drop_down_new_from_strings(c.data());
    // The button keeps the width it is given and cuts a long name short; its list shows names whole,
    // the chosen one with a check mark.
    GtkListItemFactory* button = gtk_signal_list_item_factory_new();
    g_signal_connect(button, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* l = gtk_label_new(nullptr);
                         gtk_label_set_xalign(GTK_LABEL(l), 0);
                         gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
                         gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
                         gtk_widget_set_hexpand(l, TRUE);
                         gtk_list_item_set_child(item, l);
                     }), nullptr);
    g_signal_connect(button, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                         gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), gtk_string_object_get_string(text));
                     }), nullptr);
    GtkListItemFactory* list = gtk_signal_list_item_factory_new();
    g_signal_connect(list, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
                         gtk_box_append(GTK_BOX(row), gtk_label_new(nullptr));
                         gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("object-select-symbolic"));
                         gtk_list_item_set_child(item, row);
                     }), nullptr);
    // Each row follows the choice while it is bound.
    g_signal_connect(list, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, GtkDropDown* dd) {
                         GtkWidget* row = gtk_list_item_get_child(item);
                         auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                         gtk_label_set_text(GTK_LABEL(gtk_widget_get_first_child(row)), gtk_string_object_get_string(text));
                         auto mark = +[](GtkDropDown* d, GParamSpec*, GtkListItem* it) {
                             gtk_widget_set_visible(gtk_widget_get_last_child(gtk_list_item_get_child(it)),
                                                    gtk_drop_down_get_selected(d) == gtk_list_item_get_position(it));
                         };
                         mark(dd, nullptr, item);
                         const gulong id = g_signal_connect(dd, "notify::selected", G_CALLBACK(mark), item);
                         g_object_set_data(G_OBJECT(item), "ostrel-mark-handler", GSIZE_TO_POINTER(id));
                     }), dd);
    g_signal_connect(list, "unbind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, GtkDropDown* dd) {
                         if (const gulong id = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "ostrel-mark-handler")))
                             g_signal_handler_disconnect(dd, id);
                         g_object_set_data(G_OBJECT(item), "ostrel-mark-handler", nullptr);
                     }), dd);
    gtk_drop_down_set_factory(GTK_DROP_DOWN(dd), button);
    gtk_drop_down_set_list_factory(GTK_DROP_DOWN(dd), list);
    g_object_unref(button);
    g_object_unref(list);
    guint index = 0;
    if (selected)
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].id == *selected) index = static_cast<guint>(i + 1);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(dd), index);
    return dd;
}

std::optional<std::string> dropDownFolder(GtkWidget* dd, const std::vector<BookmarkFolder>& folders) {
    guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(dd));
    if (i == 0 || i == GTK_INVALID_LIST_POSITION || i > folders.size()) return std::nullopt;
    return folders[i - 1].id;
}

void onFolderPicked(GtkWidget* dd, std::vector<BookmarkFolder> folders,
                    std::function<void(const std::optional<std::string>&)> f) {
    struct Picked {
        std::vector<BookmarkFolder> folders;
        std::function<void(const std::optional<std::string>&)> f;
    };
    g_signal_connect_data(dd, "notify::selected", G_CALLBACK(+[](GtkWidget* dd, GParamSpec*, gpointer d) {
                              auto* p = static_cast<Picked*>(d);
                              p->f(dropDownFolder(dd, p->folders));
                          }),
                          new Picked{std::move(folders), std::move(f)},
                          +[](gpointer d, GClosure*) { delete static_cast<Picked*>(d); }, G_CONNECT_DEFAULT);
}

GtkWidget* textEntry(const char* placeholder, const std::string& text) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
    gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
    return entry;
}

GtkWidget* boundEntry(const char* placeholder, std::string& field) {
    GtkWidget* entry = textEntry(placeholder, field);
    onChanged(entry, [&field, entry] { field = entryText(entry); });
    return entry;
}

void clearBox(GtkWidget* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
}

bool showsAlready(GtkWidget* w, std::string key) {
    static constexpr const char* kKey = "ostrel-shown-key";
    if (auto* shown = static_cast<std::string*>(g_object_get_data(G_OBJECT(w), kKey)); shown && *shown == key) return true;
    g_object_set_data_full(G_OBJECT(w), kKey, new std::string(std::move(key)),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    return false;
}

std::string folderKey(const BookmarkFolder& f) {
    std::string key = f.id;
    for (const std::string& part : {f.name, f.iconName, std::to_string(f.sortOrder), std::to_string(f.createdAt),
                                    std::to_string(f.updatedAt), std::string(f.isPinnedToStartPage ? "1" : "0")}) {
        key += '\x1f';
        key += part;
    }
    return key;
}

void realizeShown(GtkWidget* root) {
    gtk_widget_realize(root);
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (gtk_widget_get_visible(c) && !GTK_IS_NATIVE(c)) realizeShown(c);
}

void renderAhead(GtkWidget* root) {
    // A surface of the kind the window draws to: its font options, and so its glyph cache, are the same.
    GtkNative* native = gtk_widget_get_native(root);
    GdkSurface* target = native ? gtk_native_get_surface(native) : nullptr;
    if (!target) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_surface_t* scratch = gdk_surface_create_similar_surface(target, CAIRO_CONTENT_COLOR_ALPHA, 1024, 64);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_t* cr = cairo_create(scratch);
    std::vector<GtkWidget*> pending{root};
    while (!pending.empty()) {
        GtkWidget* w = pending.back();
        pending.pop_back();
        if (w != root && !gtk_widget_get_visible(w)) continue;  // the root itself is hidden still
        if (GTK_IS_LABEL(w)) {
            cairo_move_to(cr, 0, 0);
            pango_cairo_show_layout(cr, gtk_label_get_layout(GTK_LABEL(w)));
        } else if (drawPartAhead(w, cr)) {
        } else if (GTK_IS_IMAGE(w) && gtk_image_get_storage_type(GTK_IMAGE(w)) == GTK_IMAGE_ICON_NAME) {
            // The theme loads an icon's picture the first time it is drawn and keeps it for the
            // next lookup of that name, size and flags, while someone holds it: loading it here,
            // under the key an image styled for the first time looks up (a preload), spares the
            // first frame the lookup and the loading thread.
            const int pixels = gtk_image_get_pixel_size(GTK_IMAGE(w));
            const int size = pixels > 0 ? pixels : gtk_image_get_icon_size(GTK_IMAGE(w)) == GTK_ICON_SIZE_LARGE ? 32 : 16;
            GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(gtk_widget_get_display(w)),
                                                                gtk_image_get_icon_name(GTK_IMAGE(w)), nullptr, size,
                                                                gtk_widget_get_scale_factor(w), gtk_widget_get_direction(w),
                                                                GTK_ICON_LOOKUP_PRELOAD);
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(GDK_PAINTABLE(icon), snapshot, size, size);
            if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(node);
            static std::set<GtkIconPaintable*> kept;
            if (!kept.insert(icon).second) g_object_unref(icon);
        }
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) pending.push_back(c);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
}

void runAtIdle(std::vector<std::function<bool()>> steps, unsigned* source) {
    struct Run {
        std::vector<std::function<bool()>> steps;
        unsigned* source;
        size_t next = 0;
    };
    if (*source) g_source_remove(*source);
    *source = g_idle_add_full(G_PRIORITY_LOW, +[](gpointer p) -> gboolean {
        auto* run = static_cast<Run*>(p);
        if (run->next >= run->steps.size()) return G_SOURCE_REMOVE;
        if (!run->steps[run->next++]()) return G_SOURCE_REMOVE;
        return run->next < run->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, new Run{std::move(steps), source}, [](gpointer p) {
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

void ask(GtkWindow* parent, const std::string& title, const std::string& message,
         const std::vector<std::pair<std::string, bool>>& buttons, std::function<void(int)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!message.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    for (size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].first.c_str(), static_cast<int>(i));
        if (buttons[i].second) gtk_widget_add_css_class(b, "destructive-action");
    }
    auto* fn = new std::function<void(int)>(std::move(done));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                              auto* f = static_cast<std::function<void(int)>*>(data);
                              gtk_window_destroy(GTK_WINDOW(d));
                              (*f)(response >= 0 ? response : -1);
                          }),
                          fn, +[](gpointer d, GClosure*) { delete static_cast<std::function<void(int)>*>(d); },
                          G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ostrel::ui::library

// The list's own canvas: it scrolls itself, so the height of its items only sets its adjustment
// and never asks the window or popover around it to be measured and placed again. Rows move,
// appear and leave by a new allocation only.
struct OstrelRecycledCanvas {
    GtkWidget parent;
    ostrel::ui::library::RecycledList* list;
    GtkAdjustment* adjustment[2];  // horizontal, vertical
    GtkScrollablePolicy policy[2];
};
struct OstrelRecycledCanvasClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE_WITH_CODE(OstrelRecycledCanvas, ostrel_recycled_canvas, GTK_TYPE_WIDGET,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, nullptr))

enum { kCanvasHAdjustment = 1, kCanvasVAdjustment, kCanvasHPolicy, kCanvasVPolicy };

static void ostrel_recycled_canvas_dispose(GObject* object) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    canvas->list = nullptr;
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    for (auto*& a : canvas->adjustment) g_clear_object(&a);
    G_OBJECT_CLASS(ostrel_recycled_canvas_parent_class)->dispose(object);
}

static void ostrel_recycled_canvas_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    switch (id) {
        case kCanvasHAdjustment:
        case kCanvasVAdjustment: {
            auto* a = static_cast<GtkAdjustment*>(g_value_get_object(value));
            GtkAdjustment*& slot = canvas->adjustment[id == kCanvasVAdjustment];
            if (a) g_object_ref_sink(a);
            if (slot) g_object_unref(slot);
            slot = a;
            gtk_widget_queue_allocate(GTK_WIDGET(object));
            break;
        }
        case kCanvasHPolicy:
        case kCanvasVPolicy: canvas->policy[id == kCanvasVPolicy] = static_cast<GtkScrollablePolicy>(g_value_get_enum(value)); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void ostrel_recycled_canvas_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(object);
    switch (id) {
        case kCanvasHAdjustment:
        case kCanvasVAdjustment: g_value_set_object(value, canvas->adjustment[id == kCanvasVAdjustment]); break;
        case kCanvasHPolicy:
        case kCanvasVPolicy: g_value_set_enum(value, canvas->policy[id == kCanvasVPolicy]); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// As tall as all its rows, so that the scrolled window around it knows from the start whether it
// scrolls: guessing wrong, it finds out while allocating and lays the popover or window out again.
// The scrolled window doesn't ask for that height itself, and its width is the list's.
static void ostrel_recycled_canvas_measure(GtkWidget* w, GtkOrientation orientation, int, int* min, int* nat,
                                           int* minBase, int* natBase) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(w);
    *min = *nat = orientation == GTK_ORIENTATION_VERTICAL && canvas->list ? canvas->list->measureHeight() : 0;
    *minBase = *natBase = -1;
}

static void ostrel_recycled_canvas_allocate(GtkWidget* w, int width, int height, int) {
    auto* canvas = reinterpret_cast<OstrelRecycledCanvas*>(w);
    if (canvas->list) canvas->list->placeRows(width, height);
}

static void ostrel_recycled_canvas_class_init(OstrelRecycledCanvasClass* klass) {
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->dispose = ostrel_recycled_canvas_dispose;
    object->set_property = ostrel_recycled_canvas_set_property;
    object->get_property = ostrel_recycled_canvas_get_property;
    g_object_class_override_property(object, kCanvasHAdjustment, "hadjustment");
    g_object_class_override_property(object, kCanvasVAdjustment, "vadjustment");
    g_object_class_override_property(object, kCanvasHPolicy, "hscroll-policy");
    g_object_class_override_property(object, kCanvasVPolicy, "vscroll-policy");
    GTK_WIDGET_CLASS(klass)->measure = ostrel_recycled_canvas_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = ostrel_recycled_canvas_allocate;
}

static void ostrel_recycled_canvas_init(OstrelRecycledCanvas* canvas) {
    canvas->list = nullptr;
    canvas->adjustment[0] = canvas->adjustment[1] = nullptr;
    canvas->policy[0] = canvas->policy[1] = GTK_SCROLL_MINIMUM;
}

// A toggle button that opens a popover under it. A menu button presents its popover again each
// time it is allocated, and each presentation asks the display for the popover's place, works out
// its input shape and redraws it whole; the window around allocates the button on every style
// change of it (the transitions of its own pressed look among them). This one presents the popover
// again only when the button has a new size or place, or the popover a new size.
struct OstrelPopoverAnchor {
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

static void ostrel_popover_anchor_measure(GtkWidget* w, GtkOrientation orientation, int forSize, int* min, int* nat,
                                          int* minBase, int* natBase) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(w);
    gtk_widget_measure(self->button, orientation, forSize, min, nat, minBase, natBase);
}

static void ostrel_popover_anchor_allocate(GtkWidget* w, int width, int height, int baseline) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(w);
    const GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(self->button, &all, baseline);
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

static void ostrel_popover_anchor_init(OstrelPopoverAnchor* self) {
    self->button = self->popover = nullptr;
    self->open = nullptr;
    self->placed = ostrel::ui::PopoverPlacement{};
}

namespace ostrel::ui::library {

RecycledList::RecycledList(std::function<int(size_t)> kindOf, std::function<GtkWidget*(int)> setup,
                           std::function<void(GtkWidget*, size_t)> bind)
    : kindOf_(std::move(kindOf)), setup_(std::move(setup)), bind_(std::move(bind)) {
    scroller_ = gtk_scrolled_window_new();
    // The rows are as wide as the list, so their width must not feed back into the width asked for.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_EXTERNAL, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scroller_, TRUE);
    canvas_ = GTK_WIDGET(g_object_new(ostrel_recycled_canvas_get_type(), nullptr));
    reinterpret_cast<OstrelRecycledCanvas*>(canvas_)->list = this;
    gtk_widget_set_overflow(canvas_, GTK_OVERFLOW_HIDDEN);
    gtk_widget_add_css_class(canvas_, "library-list");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), canvas_);
    g_object_ref(scroller_);
    vadj_ = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_))));
    // Scrolling fills the rows at once; a new size is handled before the next frame is laid out.
    handlers_.push_back(g_signal_connect_swapped(vadj_, "value-changed", G_CALLBACK(+[](RecycledList* l) {
                                                    if (!l->configuring_) l->update();
                                                }), this));
    handlers_.push_back(g_signal_connect_swapped(vadj_, "changed", G_CALLBACK(+[](RecycledList* l) { l->scheduleUpdate(); }), this));
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    handlers_.push_back(g_signal_connect_swapped(h, "changed", G_CALLBACK(+[](RecycledList* l) { l->scheduleUpdate(); }), this));
}

RecycledList::~RecycledList() {
    if (pending_) g_source_remove(pending_);
    if (continuation_) g_source_remove(continuation_);
    reinterpret_cast<OstrelRecycledCanvas*>(canvas_)->list = nullptr;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    g_signal_handlers_disconnect_by_data(vadj_, this);
    if (h) g_signal_handlers_disconnect_by_data(h, this);
    g_object_unref(vadj_);
    g_object_unref(scroller_);
}

int RecycledList::heightOf(int kind) const {
    if (kind >= 0 && static_cast<size_t>(kind) < kindHeights_.size() && kindHeights_[kind] > 0) return kindHeights_[kind];
    return 44;  // a guess until a row of the kind has been measured
}

int RecycledList::contentHeight() const { return offsets_.size() == count_ + 1 ? offsets_[count_] : 0; }

int RecycledList::measureHeight() {
    measuredHeight_ = contentHeight();
    return measuredHeight_;
}

void RecycledList::placeRows(int width, int height) {
    const int content = contentHeight();
    // The adjustments say what is shown; the rows the band needs are bound once the value settles.
    configuring_ = true;
    const double asked = gtk_adjustment_get_value(vadj_);
    const double top = std::clamp(asked, 0.0, static_cast<double>(std::max(0, content - height)));
    gtk_adjustment_configure(vadj_, top, 0, std::max(content, height), 40, height * 0.9, height);
    if (GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_)))
        gtk_adjustment_configure(h, 0, 0, width, 40, width * 0.9, width);
    configuring_ = false;
    // A value cut back to the end, or a new size, shows another band of rows.
    if (top != asked || width != placedWidth_ || height != placedHeight_) scheduleUpdate();
    placedWidth_ = width;
    placedHeight_ = height;
    placedContent_ = content;
    const int offset = static_cast<int>(top);
    for (const auto& s : slots_) {
        if (s.index == npos || s.index >= count_ || offsets_.size() != count_ + 1) continue;
        int min = 0, nat = 0;
        gtk_widget_measure(s.widget, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
        const GtkAllocation area{0, offsets_[s.index] - offset, width, std::max(min, offsets_[s.index + 1] - offsets_[s.index])};
        gtk_widget_size_allocate(s.widget, &area, -1);
    }
}

int RecycledList::rowBudgetMicroseconds_ = 6000;

void RecycledList::setRowBudget(int microseconds) { rowBudgetMicroseconds_ = microseconds; }

void RecycledList::setCount(size_t n) {
    count_ = n;
    kinds_.resize(n);
    for (size_t i = 0; i < n; ++i) kinds_[i] = kindOf_(i);
    offsets_.clear();
    for (auto& s : slots_) s.stale = true;
    update();
}

void RecycledList::rebind(size_t index) {
    if (index >= count_) return;
    kinds_[index] = kindOf_(index);
    offsets_.clear();
    for (auto& s : slots_)
        if (s.index == index) s.stale = true;
    update();
}

void RecycledList::scheduleUpdate() {
    if (pending_) return;
    pending_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer p) -> gboolean {
        auto* l = static_cast<RecycledList*>(p);
        l->pending_ = 0;
        l->update();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

void RecycledList::update() {
    if (updating_) {
        scheduleUpdate();
        return;
    }
    updating_ = true;
    // Rows are made and filled for at most a few milliseconds at a time; the rest follows after the
    // next frame, so opening or jumping far never holds the main thread for a whole frame.
    const gint64 deadline = g_get_monotonic_time() + rowBudgetMicroseconds_;
    bool unfinished = false;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller_));
    int width = gtk_widget_get_width(canvas_);
    if (width <= 0) width = static_cast<int>(gtk_adjustment_get_page_size(h));
    if (width <= 0) width = gtk_widget_get_width(scroller_);
    for (int pass = 0; pass < 3; ++pass) {
        if (offsets_.size() != count_ + 1) {
            offsets_.assign(count_ + 1, 0);
            for (size_t i = 0; i < count_; ++i) offsets_[i + 1] = offsets_[i] + heightOf(kinds_[i]);
        }
        const double top = gtk_adjustment_get_value(vadj_);
        double page = gtk_adjustment_get_page_size(vadj_);
        if (page <= 0) page = 600;
        // The items that meet the visible band, found by halving.
        size_t first = std::upper_bound(offsets_.begin(), offsets_.end(), static_cast<int>(top)) - offsets_.begin();
        first = first > 0 ? first - 1 : 0;
        size_t last = first;
        while (last < count_ && offsets_[last] < top + page) ++last;  // one past the last shown
        // Free the rows that left the band or show something else now.
        for (auto& s : slots_) {
            if (s.index == npos) continue;
            if (s.index < first || s.index >= last || s.index >= count_ || s.kind != kinds_[s.index]) {
                s.index = npos;
                gtk_widget_set_child_visible(s.widget, FALSE);
            }
        }
        std::vector<char> placed(last - first, 0);
        for (auto& s : slots_)
            if (s.index != npos) placed[s.index - first] = 1;
        bool heightsChanged = false;
        for (size_t i = first; i < last; ++i) {
            // Past the budget no more rows are made or handed out, but a row already on screen is
            // filled again all the same: left alone it would show its item as it was.
            if (!placed[i - first] && g_get_monotonic_time() > deadline) {
                unfinished = true;
                continue;
            }
            Slot* slot = nullptr;
            if (placed[i - first]) {
                for (auto& s : slots_)
                    if (s.index == i) slot = &s;
            } else {
                for (auto& s : slots_)
                    if (s.index == npos && s.kind == kinds_[i]) {
                        slot = &s;
                        break;
                    }
                if (!slot) {
                    GtkWidget* w = setup_(kinds_[i]);
                    gtk_widget_set_parent(w, canvas_);
                    slots_.push_back({w, kinds_[i], npos, true});
                    slot = &slots_.back();
                }
                slot->index = i;
                slot->stale = true;
            }
            if (slot->stale) {
                bind_(slot->widget, i);
                slot->stale = false;
            }
            gtk_widget_set_child_visible(slot->widget, TRUE);
            int min = 0, nat = 0;
            gtk_widget_measure(slot->widget, GTK_ORIENTATION_VERTICAL, width, &min, &nat, nullptr, nullptr);
            const int kind = kinds_[i];
            if (kind >= 0) {
                if (static_cast<size_t>(kind) >= kindHeights_.size()) kindHeights_.resize(kind + 1, 0);
                if (kindHeights_[kind] != min) {
                    kindHeights_[kind] = min;
                    heightsChanged = true;
                }
            }
        }
        if (!heightsChanged) break;
        offsets_.clear();  // measured heights differ from the guess: place again
        if (unfinished) break;  // the rest follows, at the places the new heights give
    }
    if (offsets_.size() != count_ + 1) {
        offsets_.assign(count_ + 1, 0);
        for (size_t i = 0; i < count_; ++i) offsets_[i + 1] = offsets_[i] + heightOf(kinds_[i]);
    }
    updating_ = false;
    // The rows are placed again. The canvas is measured again only when the height it last said it
    // has no longer tells rightly whether it scrolls: measuring lays out everything around it anew,
    // the popover's outline among it, and would on every search keystroke. A new total height
    // reaches the adjustment as the canvas is placed, so the scrolled window is allocated again
    // too: it lays its scrollbar out after the canvas, in the same pass.
    const int content = contentHeight(), shown = gtk_widget_get_height(canvas_);
    if ((content > shown) != (measuredHeight_ > shown)) gtk_widget_queue_resize(canvas_);
    else gtk_widget_queue_allocate(canvas_);
    if (content != placedContent_) gtk_widget_queue_allocate(scroller_);
    if (unfinished && !continuation_)
        continuation_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer p) -> gboolean {
            auto* l = static_cast<RecycledList*>(p);
            l->continuation_ = 0;
            l->update();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
}

std::vector<std::pair<GtkWidget*, size_t>> RecycledList::boundRows() const {
    std::vector<std::pair<GtkWidget*, size_t>> out;
    for (const auto& s : slots_)
        if (s.index != npos) out.emplace_back(s.widget, s.index);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

std::string entryText(GtkWidget* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

GtkWidget* popoverButton(const char* icon, GtkWidget* popover, std::function<void()> open) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(g_object_new(ostrel_popover_anchor_get_type(), nullptr));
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
                         if (!a->popover) return;
                         const bool shown = gtk_widget_get_visible(a->popover);
                         if (gtk_toggle_button_get_active(b) && !shown) {
                             if (a->open) (*a->open)();
                             else gtk_popover_popup(GTK_POPOVER(a->popover));
                             // Not opened after all: the button says so.
                             if (a->popover && !gtk_widget_get_visible(a->popover)) gtk_toggle_button_set_active(b, FALSE);
                         } else if (!gtk_toggle_button_get_active(b) && shown) gtk_popover_popdown(GTK_POPOVER(a->popover));
                     }), self);
    g_signal_connect(popover, "notify::visible", G_CALLBACK(+[](GtkWidget* p, GParamSpec*, OstrelPopoverAnchor* a) {
                         const bool shown = gtk_widget_get_visible(p);
                         if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->button)) != shown)
                             gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->button), shown);
                     }), self);
    // The popover places itself as it maps; the button places it again only if that has changed
    // by its next allocation.
    g_signal_connect(popover, "map", G_CALLBACK(+[](GtkWidget*, OstrelPopoverAnchor* a) {
                         a->placed.changed(GTK_WIDGET(a), a->popover, gtk_widget_get_width(GTK_WIDGET(a)),
                                           gtk_widget_get_height(GTK_WIDGET(a)));
                     }), self);
    return anchor;
}

GtkWidget* popoverButtonToggle(GtkWidget* anchor) { return reinterpret_cast<OstrelPopoverAnchor*>(anchor)->button; }

void dropPopover(GtkWidget* anchor) {
    auto* self = reinterpret_cast<OstrelPopoverAnchor*>(anchor);
    delete self->open;
    self->open = nullptr;
    if (!self->popover) return;
    g_signal_handlers_disconnect_by_data(self->popover, self);
    gtk_widget_unparent(self->popover);
    self->popover = nullptr;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->button), FALSE);
}

void installLibraryCSS() {
    static bool done = false;
    if (done) return;
    done = true;
    // Colours by the names GTK's own theme defines (the newer accent and window names are another
    // library's, and a rule naming an unknown colour is dropped whole).
    addStyleSheet(".library-sidebar { background: @theme_bg_color; }"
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
