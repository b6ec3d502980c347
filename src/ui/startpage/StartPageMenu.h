#pragma once
// The start page's context menus: a popover menu (arrow keys, Return and Escape work in it, and
// submenus slide in) built from a list of entries that run C++ callbacks.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::ui::startpage {

struct MenuEntry {
    std::string label;  // empty (and no submenu): a divider
    std::function<void()> run;
    bool destructive = false;
    std::vector<MenuEntry> submenu;
    bool isSubmenu = false;
};
inline MenuEntry divider() { return {}; }
inline MenuEntry submenu(std::string label, std::vector<MenuEntry> entries) {
    MenuEntry e;
    e.label = std::move(label);
    e.submenu = std::move(entries);
    e.isSubmenu = true;
    return e;
}

// A popover menu of the entries, without a parent yet. Labels are shown as given (no mnemonics);
// destructive entries are drawn in the theme's error colour.
GtkWidget* newContextMenu(const std::vector<MenuEntry>& entries);

// Opens a context menu on widget w from a right click and from the keyboard's menu keys (Menu,
// Shift+F10). `open` gets w and where the menu should point, in w's coordinates: the pointer, or
// the whole widget from the keyboard.
void onContextMenu(GtkWidget* w, std::function<void(GtkWidget* w, const graphene_rect_t& at)> open);

}  // namespace ostrel::ui::startpage
