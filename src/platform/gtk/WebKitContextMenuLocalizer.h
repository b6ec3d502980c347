#pragma once
// Gives the engine's own context-menu items their Chinese titles before the menu shows.
#include <webkit/webkit.h>

namespace ostrel::gtk {

// The identifier our title table knows the action by; nullptr for actions without one.
const char* contextMenuIdentifier(WebKitContextMenuAction action);
void localizeContextMenu(WebKitContextMenu* menu);

}  // namespace ostrel::gtk
