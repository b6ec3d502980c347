#pragma once
// Chinese titles for the web engine's own context-menu items.
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ContextMenuItem {
    std::optional<std::string> identifier;  // the engine's item identifier; none for our own items
    std::string title;
    std::vector<ContextMenuItem> submenu;
};

struct ContextMenuLocalization {
    // The title for an engine identifier, or none when it is not one we translate.
    static std::optional<std::string> title(const std::string& identifier);
    // Retitles known items; an item without an identifier keeps its title and its submenu is not
    // visited, an item with any identifier has its submenu localised.
    static void localize(std::vector<ContextMenuItem>& items);
};

}  // namespace ostrel
