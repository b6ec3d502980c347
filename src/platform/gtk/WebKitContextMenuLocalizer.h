#pragma once
// Gives the engine's own context-menu items their Chinese titles before the menu shows.
#include <webkit/webkit.h>

#include <string>

namespace ostrel::gtk {

// The identifier our title table knows the action by; nullptr for actions without one.
const char* contextMenuIdentifier(WebKitContextMenuAction action);
void localizeContextMenu(WebKitContextMenu* menu);
// The identifier of an engine item the public actions do not name, by the engine's own title.
const char* contextMenuIdentifierForEngineTitle(const std::string& title);
// Those items get their titles as the menu is filled; call from the context-menu signal.
void localizeContextMenuWhenShown(GtkWidget* webView);

}  // namespace ostrel::gtk
