#pragma once
// The application's menus as plain data: every item with its title, shortcut, action name and
// whether it is enabled, built from the session's state of the moment. The window turns this into
// its menu and its keyboard shortcuts; nothing here knows the toolkit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
class BrowserSession;
class DownloadManager;
class ExtensionManager;
}  // namespace ostrel

namespace ostrel::app {

// A key plus modifiers. Letters are lower case; Shift is always listed, never implied. Keys are
// single characters ("t", "[", ",", "=") or key names for keys without one ("Left", "F5").
struct Shortcut {
    std::string key;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const Shortcut&) const = default;
    std::string text() const;  // "Ctrl+Shift+T"
};

struct MenuEntry {
    enum class Kind { item, separator, submenu, header };
    Kind kind = Kind::item;
    std::string title;
    // The first is shown beside the item; the others are the desktop's usual keys for the same
    // command (Alt+Left for back, F5 for reload, ...).
    std::vector<Shortcut> shortcuts;
    std::string action;  // a stable name, e.g. "new-tab"; empty for separators and headers
    bool enabled = true;
    // False while the panel the item opens does not exist: the item is not shown, its keys do
    // nothing.
    bool available = true;
    // Titles from user data (folder, bookmark, history names): shown literally, never as mnemonics.
    bool userText = false;
    std::function<void()> run;
    std::vector<MenuEntry> children;  // submenu and header (section) items
};

struct Menu {
    std::string title;
    std::vector<MenuEntry> entries;
};

// Panels that later parts of the browser build; an item opening a missing one is not available.
struct PanelAvailability {
    bool settings = false;
    bool library = false;
    bool bookmarkManager = false;
    bool downloads = false;
    bool extensionManager = false;
    bool omniboxBookmarkPopover = false;
};

struct AppMenuHooks {
    std::function<void()> focusAddressField;
    std::function<void()> quit;
};

std::vector<Menu> buildAppMenus(BrowserSession& session, DownloadManager& downloads, const PanelAvailability& panels,
                                const AppMenuHooks& hooks);

// Every item of the menus, submenus included, in menu order (separators and headers left out).
std::vector<const MenuEntry*> allItems(const std::vector<Menu>& menus);
// The available, enabled item a shortcut runs, or nullptr.
const MenuEntry* itemForShortcut(const std::vector<Menu>& menus, const Shortcut& shortcut);

}  // namespace ostrel::app
