#include "platform/gtk/WebKitContextMenuLocalizer.h"

#include "core/browser/ContextMenuLocalization.h"

#include <string>
#include <vector>

namespace ostrel::gtk {

const char* contextMenuIdentifier(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "WKMenuItemIdentifierOpenLink";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenLinkInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "WKMenuItemIdentifierDownloadLinkedFile";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyLink";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenImageInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "WKMenuItemIdentifierDownloadImage";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyImage";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenMediaInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return "WKMenuItemIdentifierDownloadMedia";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyMediaLink";
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "WKMenuItemIdentifierReload";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "WKMenuItemIdentifierGoBack";
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "WKMenuItemIdentifierGoForward";
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "WKMenuItemIdentifierInspectElement";
        default: return nullptr;
    }
}

namespace {

// The menu as the localisation rule sees it: engine items by identifier (one we have no title for
// still counts as the engine's, so its submenu is visited), our own items and separators without.
std::vector<ContextMenuItem> mirror(WebKitContextMenu* menu) {
    std::vector<ContextMenuItem> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        ContextMenuItem mirrored;
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (action != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION && action != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
            const char* id = contextMenuIdentifier(action);
            mirrored.identifier = id ? std::string(id) : "WebKitContextMenuAction." + std::to_string(action);
        }
        if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) mirrored.submenu = mirror(sub);
        items.push_back(std::move(mirrored));
    }
    return items;
}

// Gives every item the rule titled its title. A stock item can only be retitled by making it anew.
void apply(WebKitContextMenu* menu, const std::vector<ContextMenuItem>& localized) {
    std::vector<WebKitContextMenuItem*> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    }
    for (size_t i = 0; i < items.size() && i < localized.size(); ++i) {
        WebKitContextMenuItem* item = items[i];
        WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item);
        if (sub) apply(sub, localized[i].submenu);
        if (localized[i].title.empty()) continue;
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        WebKitContextMenuItem* replacement =
            webkit_context_menu_item_new_from_stock_action_with_label(action, localized[i].title.c_str());
        if (sub) {
            // A submenu has one parent at a time: taken from the old item before the new one gets it.
            g_object_ref(sub);
            webkit_context_menu_item_set_submenu(item, nullptr);
            webkit_context_menu_item_set_submenu(replacement, sub);
            g_object_unref(sub);
        }
        webkit_context_menu_insert(menu, replacement, static_cast<int>(i));
        webkit_context_menu_remove(menu, item);
    }
}

}  // namespace

void localizeContextMenu(WebKitContextMenu* menu) {
    if (!menu) return;
    // The rule decides on a copy; only its answers are applied to the engine's menu.
    auto items = mirror(menu);
    ContextMenuLocalization::localize(items);
    apply(menu, items);
}

}  // namespace ostrel::gtk
