/*
 * Turns a list of menu entries into a GTK popover menu, and lets a widget ask for such a menu by
 * mouse or keyboard. newContextMenu has Builder fill two things side by side, a menu model for
 * what is shown and an action group for what runs, then joins them on the popover under the prefix
 * "menu". onContextMenu builds no menu itself: it hands its callback the widget and a rectangle in
 * that widget's coordinates. The popover comes back without a parent, so the caller has to attach
 * it before showing it.
 */
#include "ui/startpage/StartPageMenu.h"

#include "ui/SignalConnect.h"
#include "ui/StyleSheet.h"

#include <memory>
#include <set>

namespace ostrel::ui::startpage {

namespace {

// Menu models read "_" as a mnemonic mark; folder names and titles are shown as they are.
std::string literal(const std::string& label) {
    std::string out;
    for (char c : label) {
        out += c;
        // Doubling the mark makes GTK show it once: "a_b" goes in as "a__b" and reads "a_b". Going
        // byte by byte is fine for UTF-8, since '_' never occurs inside a multibyte character.
        if (c == '_') out += '_';
    }
    return out;
}

// The counter and the group are shared by the recursive calls for submenus, so action names stay
// unique across the whole menu.
struct Builder {
    GSimpleActionGroup* group;
    std::set<std::string> destructive;
    int next = 0;

    GMenu* build(const std::vector<MenuEntry>& entries) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        // Empty sections are dropped, so leading, trailing or doubled separators leave no trace. A
        // fresh section is made each time, which is why one is still left to unref after the last
        // call.
        auto close = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const auto& e : entries) {
            if (e.isSubmenu) {
                GMenu* sub = build(e.submenu);
                g_menu_append_submenu(section, literal(e.label).c_str(), G_MENU_MODEL(sub));
                g_object_unref(sub);
                continue;
            }
            // An entry with an empty label is a separator; submenus were handled above, whatever
            // their label.
            if (e.label.empty()) {
                close();
                continue;
            }
            const std::string name = "item" + std::to_string(next++);
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            // The callback is copied, so the menu doesn't depend on the entries list staying
            // alive. An entry without one is shown greyed out.
            if (e.run) connectSignal(action, "activate", [run = e.run](GVariant*) { run(); });
            else g_simple_action_set_enabled(action, FALSE);
            g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
            g_object_unref(action);
            if (e.destructive) destructive.insert(e.label);
            g_menu_append(section, literal(e.label).c_str(), ("menu." + name).c_str());
        }
        close();
        g_object_unref(section);
        return menu;
    }
};

// Menu models carry no CSS class, so the finished widgets are searched for a matching "text"
// property, at every depth.
void markDestructive(GtkWidget* w, const std::set<std::string>& labels) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(w), "text") && !GTK_IS_LABEL(w) && !GTK_IS_EDITABLE(w)) {
        char* text = nullptr;
        g_object_get(w, "text", &text, nullptr);
        if (text && labels.count(text)) gtk_widget_add_css_class(w, "sp-destructive");
        g_free(text);
    }
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        markDestructive(c, labels);
}

}  // namespace

GtkWidget* newContextMenu(const std::vector<MenuEntry>& entries) {
    // The static makes the style sheet load once, on the first menu.
    static const bool styled = addStyleSheet("modelbutton.sp-destructive { color: @error_color; }");
    (void)styled;
    Builder b{g_simple_action_group_new(), {}};
    GMenu* model = b.build(entries);
    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(model));
    g_object_unref(model);
    gtk_widget_insert_action_group(popover, "menu", G_ACTION_GROUP(b.group));
    g_object_unref(b.group);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_widget_set_halign(popover, GTK_ALIGN_START);
    if (!b.destructive.empty()) markDestructive(popover, b.destructive);
    return popover;
}

namespace {
using Open = std::function<void(GtkWidget*, const graphene_rect_t&)>;
}  // namespace

void onContextMenu(GtkWidget* w, Open open) {
    auto shared = std::make_shared<Open>(std::move(open));
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
    connectSignal(click, "pressed", [shared, click](int, double x, double y) {
        // Claiming the press keeps an enclosing widget's own click gesture from acting on it too.
        gtk_gesture_set_state(GTK_GESTURE(click), GTK_EVENT_SEQUENCE_CLAIMED);
        graphene_rect_t at;
        graphene_rect_init(&at, static_cast<float>(x), static_cast<float>(y), 1, 1);
        (*shared)(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click)), at);
    });
    gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(click));

    // The keyboard has no pointer position, so the callback gets the widget's full bounds instead.
    // The heap copy of the callback is freed by the action's destroy function.
    GtkShortcutAction* action = gtk_callback_action_new(
        +[](GtkWidget* widget, GVariant*, gpointer data) -> gboolean {
            graphene_rect_t at;
            graphene_rect_init(&at, 0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                               static_cast<float>(gtk_widget_get_height(widget)));
            (*static_cast<Open*>(data))(widget, at);
            return TRUE;
        },
        new Open([shared](GtkWidget* widget, const graphene_rect_t& at) { (*shared)(widget, at); }),
        +[](gpointer data) { delete static_cast<Open*>(data); });
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Menu|<Shift>F10"),
                                                          action));
    gtk_widget_add_controller(w, keys);
}

}  // namespace ostrel::ui::startpage
