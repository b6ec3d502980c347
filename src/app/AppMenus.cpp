/*
 * Turns the menu entries from buildAppMenus into GTK actions, menu models and shortcut triggers.
 * Opening the menu button runs rebuildMenu, which stores fresh entries in shown_ and has Builder
 * make an action for each available item; those actions point into shown_, so it must stay
 * unchanged while they exist. A key press takes another path: the trigger carries an index into
 * keys_, onShortcut looks up the key there, and runShortcut searches newly built menus for an item
 * to run. keys_ is therefore filled before a controller is made and keeps its order afterwards.
 */
#include "app/AppMenus.h"

#include "core/browser/BrowserSession.h"
#include "ui/EscapeToClose.h"

#include <algorithm>
#include <map>

namespace ostrel::app {

namespace {

// Punctuation has to be spelled as a GDK key name, both for the keyval lookup and in accelerator
// text. Null means the key has no entry here and the caller uses its text as it stands.
const char* keyName(const std::string& key) {
    static const std::map<std::string, const char*> names = {
        {"[", "bracketleft"}, {"]", "bracketright"}, {",", "comma"}, {".", "period"},
        {"=", "equal"},       {"-", "minus"},        {"+", "plus"},  {"/", "slash"},
    };
    auto it = names.find(key);
    return it == names.end() ? nullptr : it->second;
}

guint keyvalOf(const std::string& key) {
    if (const char* name = keyName(key)) return gdk_keyval_from_name(name);
    // The size is in bytes, so just one-byte keys such as "t" come this way; longer ones such as
    // "Tab" are looked up by name. The cast keeps a byte above 127 from turning negative.
    if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
    return gdk_keyval_from_name(key.c_str());
}

GdkModifierType modifiersOf(const Shortcut& s) {
    int m = 0;
    if (s.control) m |= GDK_CONTROL_MASK;
    if (s.shift) m |= GDK_SHIFT_MASK;
    if (s.alt) m |= GDK_ALT_MASK;
    return static_cast<GdkModifierType>(m);
}

// With Shift held the key reports its shifted symbol ("[" gives "{", "t" gives "T"): both match.
GtkShortcutTrigger* triggerFor(const Shortcut& s) {
    guint keyval = keyvalOf(s.key);
    GtkShortcutTrigger* trigger = gtk_keyval_trigger_new(keyval, modifiersOf(s));
    if (!s.shift) return trigger;
    guint shifted = keyval;
    if (s.key == "[") shifted = GDK_KEY_braceleft;
    else if (s.key == "]") shifted = GDK_KEY_braceright;
    else if (s.key == "=") shifted = GDK_KEY_plus;
    else if (s.key == ",") shifted = GDK_KEY_less;
    else if (s.key == ".") shifted = GDK_KEY_greater;
    else if (s.key == "Tab") shifted = GDK_KEY_ISO_Left_Tab;
    else shifted = gdk_keyval_to_upper(keyval);
    // Keys without a separate upper-case form, such as a digit, need no second trigger.
    if (shifted == keyval) return trigger;
    // The alternative trigger takes ownership of both parts. For Shift with "t" it matches either
    // "t" or "T", with the same modifiers.
    return gtk_alternative_trigger_new(trigger, gtk_keyval_trigger_new(shifted, modifiersOf(s)));
}

// Menu labels take "_" as a mnemonic mark; titles show it as it is.
std::string menuLabel(const std::string& title) {
    // Doubling the mark makes GTK draw it: "a_b" becomes "a__b" and is shown as "a_b".
    std::string out;
    for (char c : title) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// Makes the menu models for one rebuild. The same counter runs through the recursive build calls,
// so names stay unique across submenus: i0, i1, i2 and so on. The action group is borrowed.
struct Builder {
    GSimpleActionGroup* actions;
    int next = 0;

    std::string addAction(const MenuEntry& e) {
        std::string name = "i" + std::to_string(next++);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, e.enabled && e.run);
        // The action keeps this bare pointer, not a copy, so the entry must neither move nor be
        // destroyed before the action is removed.
        const MenuEntry* entry = &e;
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                             const auto* item = static_cast<const MenuEntry*>(data);
                             if (item->run) item->run();
                         }),
                         const_cast<MenuEntry*>(entry));
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
        g_object_unref(action);
        // The prefix is the name under which the constructor inserts the action group into the
        // window; the two must agree.
        return "menu." + name;
    }

    // Separators split a menu into sections; a header is a titled section of its own.
    GMenu* build(const std::vector<MenuEntry>& entries) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        auto flush = [&](const char* label) {
            // An empty section is dropped, so leading, trailing or doubled separators leave no gap
            // in the menu.
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, label, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const auto& e : entries) {
            if (!e.available) continue;
            switch (e.kind) {
                case MenuEntry::Kind::separator: flush(nullptr); break;
                case MenuEntry::Kind::header: {
                    // Items gathered so far are closed off first, so that they stay above the
                    // header.
                    flush(nullptr);
                    GMenu* inner = build(e.children);
                    g_menu_append_section(menu, menuLabel(e.title).c_str(), G_MENU_MODEL(inner));
                    g_object_unref(inner);
                    break;
                }
                case MenuEntry::Kind::submenu: {
                    GMenu* inner = build(e.children);
                    g_menu_append_submenu(section, menuLabel(e.title).c_str(), G_MENU_MODEL(inner));
                    g_object_unref(inner);
                    break;
                }
                case MenuEntry::Kind::item: {
                    GMenuItem* item = g_menu_item_new(menuLabel(e.title).c_str(), addAction(e).c_str());
                    if (!e.shortcuts.empty()) {
                        // The label has room for the first shortcut alone; installShortcuts
                        // collects the others too.
                        g_menu_item_set_attribute(item, "accel", "s", acceleratorText(e.shortcuts.front()).c_str());
                    }
                    g_menu_append_item(section, item);
                    g_object_unref(item);
                    break;
                }
            }
        }
        flush(nullptr);
        // The last flush left a new, empty section behind, which is released here.
        g_object_unref(section);
        return menu;
    }
};

}  // namespace

std::string acceleratorText(const Shortcut& s) {
    std::string out;
    if (s.control) out += "<Control>";
    if (s.shift) out += "<Shift>";
    if (s.alt) out += "<Alt>";
    const char* name = keyName(s.key);
    // Ctrl with "," gives "<Control>comma"; a key without a table entry, such as "Tab", is added
    // unchanged.
    out += name ? name : s.key;
    return out;
}

AppMenus::AppMenus(BrowserSession& session, DownloadManager& downloads, PanelAvailability panels, AppMenuHooks hooks,
                   GtkWindow* window, GtkWidget* menuButton)
    : session_(session),
      downloads_(downloads),
      panels_(panels),
      hooks_(std::move(hooks)),
      window_(window),
      menuButton_(menuButton) {
    actions_ = g_simple_action_group_new();
    gtk_widget_insert_action_group(GTK_WIDGET(window_), "menu", G_ACTION_GROUP(actions_));
    installShortcuts();
    // Set after installShortcuts, because controllers for other windows are made from keys_.
    ui::setApplicationShortcutInstaller([this](GtkWidget* other) { installShortcutsIn(other); });
    if (menuButton_) {
        gtk_menu_button_set_create_popup_func(
            GTK_MENU_BUTTON(menuButton_),
            [](GtkMenuButton*, gpointer self) { static_cast<AppMenus*>(self)->rebuildMenu(); }, this, nullptr);
    }
}

// Withdraws every callback that holds this object. The window must still be alive, which is why
// OstrelApplication::onShutdown resets menus_ before window_.
AppMenus::~AppMenus() {
    if (menuButton_) {
        gtk_menu_button_popdown(GTK_MENU_BUTTON(menuButton_));
        gtk_menu_button_set_create_popup_func(GTK_MENU_BUTTON(menuButton_), nullptr, nullptr, nullptr);
    }
    ui::setApplicationShortcutInstaller({});
    for (auto& [other, controller] : otherWindows_) {
        // Without this, a window that closes later would call otherWindowGone on a destroyed
        // object.
        g_object_weak_unref(G_OBJECT(other), otherWindowGone, this);
        gtk_widget_remove_controller(other, controller);
    }
    if (shortcuts_) gtk_widget_remove_controller(GTK_WIDGET(window_), shortcuts_);
    gtk_widget_insert_action_group(GTK_WIDGET(window_), "menu", nullptr);
    g_object_unref(actions_);
}

std::vector<Menu> AppMenus::menus() const { return buildAppMenus(session_, downloads_, panels_, hooks_); }

bool AppMenus::runShortcut(const Shortcut& shortcut) const {
    // Built anew at each key press, so the item reflects the session as it is now, not as it was
    // when the menu last opened. The local copy also keeps the item alive while it runs.
    auto current = menus();
    const MenuEntry* item = itemForShortcut(current, shortcut);
    if (!item) return false;
    item->run();
    return true;
}

gboolean AppMenus::onShortcut(GtkWidget*, GVariant* args, gpointer data) {
    auto* self = static_cast<AppMenus*>(data);
    auto index = static_cast<size_t>(g_variant_get_uint32(args));
    if (index >= self->keys_.size()) return FALSE;
    // Keys without an enabled item go on to the page or the field.
    return self->runShortcut(self->keys_[index]);
}

void AppMenus::installShortcuts() {
    // Every key any item can have: the tab items exist for up to eight tabs and the last-tab one.
    std::vector<Shortcut> keys;
    // All panels count as present here, so their keys get triggers too; runShortcut later goes by
    // the real panels_.
    PanelAvailability all{true, true, true, true, true, true};
    auto collectFrom = [&](const std::vector<Menu>& menus) {
        for (const MenuEntry* e : allItems(menus)) {
            for (const auto& k : e->shortcuts) {
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
        }
    };
    collectFrom(buildAppMenus(session_, downloads_, all, hooks_));
    // Tabs opened later get no new triggers, so the digits are registered now, skipping those
    // already collected.
    for (int i = 1; i <= 9; ++i) {
        Shortcut digit{std::to_string(i), true, false, false};
        if (std::find(keys.begin(), keys.end(), digit) == keys.end()) keys.push_back(digit);
    }
    keys_ = keys;
    shortcuts_ = newShortcutController(true);
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts_), GTK_SHORTCUT_SCOPE_GLOBAL);
    // Ahead of the focused widget: a web page would otherwise take the keys for itself.
    gtk_event_controller_set_propagation_phase(shortcuts_, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts_);
}

GtkEventController* AppMenus::newShortcutController(bool withTabKeys) {
    GtkEventController* controller = gtk_shortcut_controller_new();
    for (size_t i = 0; i < keys_.size(); ++i) {
        // Skipping leaves the numbering alone: the argument below is still the position in keys_,
        // as onShortcut expects.
        if (!withTabKeys && keys_[i].key == "Tab") continue;
        GtkShortcut* shortcut =
            gtk_shortcut_new(triggerFor(keys_[i]), gtk_callback_action_new(onShortcut, this, nullptr));
        gtk_shortcut_set_arguments(shortcut, g_variant_new_uint32(static_cast<guint32>(i)));
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
    }
    return controller;
}

void AppMenus::installShortcutsIn(GtkWidget* other) {
    // A second controller in the same window would handle the same keys twice.
    if (other == GTK_WIDGET(window_) || otherWindows_.count(other)) return;
    // After the focused widget there: a field in a sheet keeps the keys it uses itself. Ctrl+Tab
    // stays the toolkit's way out of a text view there; Ctrl+Page Up/Down still switch tabs.
    GtkEventController* controller = newShortcutController(false);
    gtk_widget_add_controller(other, controller);
    otherWindows_.emplace(other, controller);
    g_object_weak_ref(G_OBJECT(other), otherWindowGone, this);
}

void AppMenus::otherWindowGone(gpointer self, GObject* window) {
    // The window is already being disposed of, so the pointer serves purely as a map key; its
    // controller goes with it.
    static_cast<AppMenus*>(self)->otherWindows_.erase(reinterpret_cast<GtkWidget*>(window));
}

void AppMenus::rebuildMenu() {
    gchar** names = g_action_group_list_actions(G_ACTION_GROUP(actions_));
    // Old actions go before shown_ is replaced, since they point into it. Numbering restarts at
    // i0: after a menu of 40 items, one of 30 would overwrite i0 to i29 and leave i30 to i39
    // pointing at destroyed entries.
    for (gchar** n = names; n && *n; ++n) g_action_map_remove_action(G_ACTION_MAP(actions_), *n);
    g_strfreev(names);
    shown_ = menus();
    Builder builder{actions_};
    GMenu* root = g_menu_new();
    GMenu* appSection = nullptr;
    for (const auto& menu : shown_) {
        bool any = std::any_of(menu.entries.begin(), menu.entries.end(),
                               [](const MenuEntry& e) { return e.available && e.kind != MenuEntry::Kind::separator; });
        // A menu with nothing but separators or unavailable entries gets no submenu.
        if (!any) continue;
        GMenu* inner = builder.build(menu.entries);
        // Recognised by address as the first menu; its reference is kept until the section is
        // appended after the loop.
        if (&menu == &shown_.front()) {
            appSection = inner;  // the application's own items close the menu
            continue;
        }
        g_menu_append_submenu(root, menuLabel(menu.title).c_str(), G_MENU_MODEL(inner));
        g_object_unref(inner);
    }
    if (appSection) {
        g_menu_append_section(root, nullptr, G_MENU_MODEL(appSection));
        g_object_unref(appSection);
    }
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton_), G_MENU_MODEL(root));
    g_object_unref(root);
}

}  // namespace ostrel::app
