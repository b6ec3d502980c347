/*
 * Replaces the titles in the web engine's context menu in two passes. The first works on the
 * WebKitContextMenu: its items are mirrored into plain structs, ContextMenuLocalization fills in
 * titles there, and the titled items are rebuilt in place, matched by position. The second waits
 * for the GTK popover to receive its menu model and relabels entries recognised by their English
 * engine title. Both passes turn an engine item into a "WKMenuItemIdentifier…" string, by stock
 * action in the first and by label text in the second, and both descend into submenus. An item
 * without a new title keeps the one it has.
 */
#include "platform/gtk/WebKitContextMenuLocalizer.h"

#include "core/browser/ContextMenuLocalization.h"

#include <map>
#include <string>
#include <vector>

namespace ostrel::gtk {

// Returns a string literal, so the caller never frees it, or nullptr for an action that is not
// listed.
const char* contextMenuIdentifier(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "WKMenuItemIdentifierOpenLink";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenLinkInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "WKMenuItemIdentifierDownloadLinkedFile";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyLink";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenImageInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "WKMenuItemIdentifierDownloadImage";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyImage";
        // Video and audio variants share one media identifier, here and in the two pairs below, so
        // they also share a title.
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
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "WKMenuItemIdentifierStop";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "WKMenuItemIdentifierCopy";
        case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "WKMenuItemIdentifierCut";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "WKMenuItemIdentifierPaste";
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "WKMenuItemIdentifierPasteAsPlainText";
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "WKMenuItemIdentifierSelectAll";
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "WKMenuItemIdentifierDelete";
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "WKMenuItemIdentifierCopyImageURL";
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return "WKMenuItemIdentifierOpenFrameInNewWindow";
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "WKMenuItemIdentifierInsertEmoji";
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY: return "WKMenuItemIdentifierMediaPlay";
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE: return "WKMenuItemIdentifierMediaPause";
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return "WKMenuItemIdentifierMediaMute";
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS: return "WKMenuItemIdentifierShowHideMediaControls";
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP: return "WKMenuItemIdentifierToggleMediaLoop";
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN: return "WKMenuItemIdentifierToggleFullScreen";
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "WKMenuItemIdentifierNoGuessesFound";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "WKMenuItemIdentifierIgnoreSpelling";
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "WKMenuItemIdentifierLearnSpelling";
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "WKMenuItemIdentifierIgnoreGrammar";
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return "WKMenuItemIdentifierFontMenu";
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return "WKMenuItemIdentifierBold";
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return "WKMenuItemIdentifierItalic";
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return "WKMenuItemIdentifierUnderline";
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return "WKMenuItemIdentifierOutline";
        default: return nullptr;
    }
}

namespace {

// The menu as the localisation rule sees it: engine items by identifier (one we have no title for
// still counts as the engine's, so its submenu is visited), our own items and separators without.
std::vector<ContextMenuItem> mirror(WebKitContextMenu* menu) {
    // One entry is pushed for each menu item, separators included, because applyTitles pairs the
    // two lists by index. Skipping an item here would shift every later title onto the wrong item.
    std::vector<ContextMenuItem> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        ContextMenuItem mirrored;
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        // WebKit reports NO_ACTION for a separator and CUSTOM for an item not made from a stock
        // action; both keep an empty identifier.
        if (action != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION && action != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
            const char* id = contextMenuIdentifier(action);
            // The fallback name carries the enum's number: an unlisted action with value 200 would
            // become "WebKitContextMenuAction.200".
            mirrored.identifier = id ? std::string(id) : "WebKitContextMenuAction." + std::to_string(action);
        }
        if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) mirrored.submenu = mirror(sub);
        items.push_back(std::move(mirrored));
    }
    return items;
}

// Gives every item the rule titled its title. A stock item can only be retitled by making it anew.
void applyTitles(WebKitContextMenu* menu, const std::vector<ContextMenuItem>& localized) {
    // The item pointers are copied out first because the loop below inserts into and removes from
    // the menu, which changes the list being walked.
    std::vector<WebKitContextMenuItem*> items;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    }
    // Pairing is purely by position, so the localised list must keep the order mirror produced.
    // The double bound only stops at the shorter list; it does not realign them.
    for (size_t i = 0; i < items.size() && i < localized.size(); ++i) {
        WebKitContextMenuItem* item = items[i];
        WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item);
        // Submenus are handled before the title check, so entries inside a parent that keeps its
        // own title are still retitled.
        if (sub) applyTitles(sub, localized[i].submenu);
        if (localized[i].title.empty()) continue;
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        // This constructor accepts stock actions only, so a title may be set only on entries that
        // mirror gave an identifier.
        WebKitContextMenuItem* replacement =
            webkit_context_menu_item_new_from_stock_action_with_label(action, localized[i].title.c_str());
        if (sub) {
            // A submenu has one parent at a time: taken from the old item before the new one gets it.
            g_object_ref(sub);
            // Detaching makes the old item drop its reference; the extra one taken above keeps the
            // submenu alive until the replacement holds it.
            webkit_context_menu_item_set_submenu(item, nullptr);
            webkit_context_menu_item_set_submenu(replacement, sub);
            g_object_unref(sub);
        }
        // Inserting first pushes the old item one place down, and removing it closes the gap: with
        // B at index 1, A B C becomes A B' B C, then A B' C. The length is unchanged afterwards,
        // so i stays valid for the next item. The menu takes over the replacement's floating
        // reference, so there is nothing to unref here.
        webkit_context_menu_insert(menu, replacement, static_cast<int>(i));
        webkit_context_menu_remove(menu, item);
    }
}

}  // namespace

// Edits the menu in place, keeping the number and order of its items; a null menu is ignored.
void localizeContextMenu(WebKitContextMenu* menu) {
    if (!menu) return;
    // The rule decides on a copy; only its answers are applied to the engine's menu.
    auto items = mirror(menu);
    ContextMenuLocalization::localize(items);
    applyTitles(menu, items);
}

// Returns nullptr for a title not in the table. The match is exact and case-sensitive, so an
// engine title in another language is not recognised and stays as it is.
const char* contextMenuIdentifierForEngineTitle(const std::string& title) {
    // The engine's titles, mnemonic marks left out: the selection's link item, and the text
    // field's submenu of direction and joining marks.
    static const std::map<std::string, const char*> ids = {
        {"Copy Link with Highlight", "WKMenuItemIdentifierCopyLinkWithHighlight"},
        {"Insert Unicode Control Character", "WKMenuItemIdentifierInsertUnicodeControlCharacter"},
        {"LRM Left-to-right mark", "WKMenuItemIdentifierUnicodeLRM"},
        {"RLM Right-to-left mark", "WKMenuItemIdentifierUnicodeRLM"},
        {"LRE Left-to-right embedding", "WKMenuItemIdentifierUnicodeLRE"},
        {"RLE Right-to-left embedding", "WKMenuItemIdentifierUnicodeRLE"},
        {"LRO Left-to-right override", "WKMenuItemIdentifierUnicodeLRO"},
        {"RLO Right-to-left override", "WKMenuItemIdentifierUnicodeRLO"},
        {"PDF Pop directional formatting", "WKMenuItemIdentifierUnicodePDF"},
        {"ZWS Zero width space", "WKMenuItemIdentifierUnicodeZWS"},
        {"ZWJ Zero width joiner", "WKMenuItemIdentifierUnicodeZWJ"},
        {"ZWNJ Zero width non-joiner", "WKMenuItemIdentifierUnicodeZWNJ"},
    };
    std::string plain;
    // GTK marks a mnemonic with an underscore before the letter, so "Copy Link with _Highlight" is
    // looked up as "Copy Link with Highlight". Every underscore is dropped, so a key containing
    // one could never match.
    for (char c : title) {
        if (c != '_') plain += c;
    }
    auto it = ids.find(plain);
    return it == ids.end() ? nullptr : it->second;
}

namespace {

// Retitles, in the menu model the engine shows, the items known only by their engine title. An
// item keeps its action, so choosing it does what the engine's item does.
void retitleShownItems(GMenuModel* model) {
    // Only a GMenu can be edited; any other model, or null, is left alone together with everything
    // nested in it.
    if (!G_IS_MENU(model)) return;
    // The count can be read once because each removal below is followed by an insertion at the
    // same index.
    for (int i = 0, n = g_menu_model_get_n_items(model); i < n; ++i) {
        // Sections and submenus hang off an item as linked models. They are visited before the
        // label is read, since a section often has no label and would be skipped by the check
        // below. The link is returned with a reference of its own, released after the recursion.
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
            if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
                retitleShownItems(inner);
                g_object_unref(inner);
            }
        }
        char* label = nullptr;
        if (!g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) continue;
        const char* id = contextMenuIdentifierForEngineTitle(label);
        g_free(label);
        auto title = id ? ContextMenuLocalization::title(id) : std::nullopt;
        if (!title) continue;
        // A GMenu copies an item's attributes when it is inserted, so a label cannot be changed in
        // place. The entry is copied with its attributes and links, relabelled and put back at the
        // same index; the links still lead to the inner models already retitled above.
        GMenuItem* item = g_menu_item_new_from_model(model, i);
        g_menu_item_set_label(item, title->c_str());
        g_menu_remove(G_MENU(model), i);
        g_menu_insert_item(G_MENU(model), i, item);
        g_object_unref(item);
    }
}

}  // namespace

// Looks only at the direct children of the web view, and has to run before the popover gets its
// model, since the handler reacts to that change and does not look at a model already set.
void localizeContextMenuWhenShown(GtkWidget* webView) {
    // The engine has made the popover for this menu already and fills it once the context-menu
    // signal has run; its model then still carries the titles its public items cannot change.
    static const char* kWatched = "ostrel-context-menu-retitled";
    for (GtkWidget* c = gtk_widget_get_first_child(webView); c; c = gtk_widget_get_next_sibling(c)) {
        // The mark stored on the popover keeps repeated calls from connecting a second handler to
        // it; the value 1 merely makes the pointer non-null.
        if (!GTK_IS_POPOVER_MENU(c) || g_object_get_data(G_OBJECT(c), kWatched)) continue;
        g_object_set_data(G_OBJECT(c), kWatched, GINT_TO_POINTER(1));
        // Runs each time the model property is set, so a popover given a new model is retitled
        // again; a cleared model is skipped. Relabelling changes the model's contents, not the
        // property, so the handler does not trigger itself. The plus sign turns the captureless
        // lambda into the plain function pointer G_CALLBACK needs.
        g_signal_connect(c, "notify::menu-model", G_CALLBACK(+[](GtkPopoverMenu* popover, GParamSpec*, gpointer) {
                             if (GMenuModel* model = gtk_popover_menu_get_menu_model(popover)) retitleShownItems(model);
                         }),
                         nullptr);
    }
}

}  // namespace ostrel::gtk
