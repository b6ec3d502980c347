/*
 * Builds the GTK card for one installed extension. extensionCard() first turns the record into an
 * ev::Card of texts and flags, and each helper builds one part of the card from it. The card is a
 * snapshot: nothing here updates it in place, so a change shows once a new card is built. Its
 * controls call the extension manager or the workspace through plain pointers, so both must
 * outlive the card; the workspace may be null.
 */
#include "ui/extensions/ExtensionCard.h"

#include "core/extensions/ExtensionManager.h"
#include "platform/Workspace.h"
#include "ui/extensions/ExtensionWidgets.h"
#include "ui/model/ExtensionManagerModel.h"

namespace ostrel::ui {

using namespace extensionwidgets;
namespace ev = extensionview;

namespace {

// The extension's icon, or its symbol, on the accent-coloured tile.
GtkWidget* cardTile(const InstalledExtension& e, const ev::Card& c) {
    GtkWidget* tile = gtk_overlay_new();
    GtkWidget* tileBack = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(tileBack, "ext-tile");
    gtk_widget_set_size_request(tileBack, 40, 40);
    // The 40 by 40 box is the overlay's main child and alone gives the tile its size; the glyph
    // added over it does not enlarge it.
    gtk_overlay_set_child(GTK_OVERLAY(tile), tileBack);
    GtkWidget* glyph;
    // A null icon falls back to the card's symbol, drawn at 18 against the picture's 26.
    if (GdkPaintable* icon = extensionIcon(e)) {
        glyph = gtk_image_new_from_paintable(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(glyph), 26);
    } else {
        glyph = symbolImage(c.symbol, 18, "ext-symbol");
    }
    gtk_widget_set_halign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(glyph, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile), glyph);
    // Keeps the tile at the top of the row instead of stretching it when the title block is
    // taller.
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    return tile;
}

// Name and badges over where it came from and where it runs.
GtkWidget* cardTitleBlock(const ev::Card& c) {
    GtkWidget* titleBlock = vbox(3);
    GtkWidget* line1 = hbox(6);
    GtkWidget* name = text(c.name, "ext-name");
    // A long name is shortened with an ellipsis, so the badges after it keep their room.
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
    gtk_box_append(GTK_BOX(line1), name);
    gtk_box_append(GTK_BOX(line1), text(c.versionBadge, "ext-badge"));
    gtk_box_append(GTK_BOX(line1), text(c.manifestVersionBadge, "ext-mv"));
    gtk_box_append(GTK_BOX(titleBlock), line1);
    GtkWidget* line2 = hbox(6);
    gtk_box_append(GTK_BOX(line2), text(c.sourceLine, "ext-meta"));
    gtk_box_append(GTK_BOX(line2), text("·", "ext-meta"));
    gtk_box_append(GTK_BOX(line2), text(c.accessLine, "ext-meta"));
    gtk_box_append(GTK_BOX(titleBlock), line2);
    // Takes the spare width, which pushes the switch added after it to the card's far edge.
    gtk_widget_set_hexpand(titleBlock, TRUE);
    return titleBlock;
}

GtkWidget* enableSwitch(const ev::Card& c, ExtensionManager& manager) {
    GtkWidget* toggle = named(gtk_switch_new(), "enable");
    // Set before the handler is connected: gtk_switch_set_active can emit "state-set", and
    // building a card must not call the manager.
    gtk_switch_set_active(GTK_SWITCH(toggle), c.isEnabled);
    gtk_widget_set_valign(toggle, GTK_ALIGN_START);
    // The switch only asks; its position follows the record the window rebuilds the card from.
    g_object_set_data_full(G_OBJECT(toggle), "extension-id", g_strdup(c.id.c_str()), g_free);
    // The handler captures nothing, so it reads the id from the copy stored on the switch, which
    // is freed along with it.
    g_signal_connect(toggle, "state-set", G_CALLBACK(+[](GtkSwitch* s, gboolean state, gpointer m) -> gboolean {
                         auto* ext = static_cast<ExtensionManager*>(m);
                         ext->setExtensionEnabled(static_cast<const char*>(
                                                      g_object_get_data(G_OBJECT(s), "extension-id")),
                                                  state);
                         // TRUE stops GTK's default handler, which would otherwise bring the
                         // switch's underlying state in line with the request at once.
                         return TRUE;
                     }),
                     &manager);
    return toggle;
}

// The description wraps to two lines at most and ends in an ellipsis beyond that.
GtkWidget* cardDescription(const ev::Card& c) {
    GtkWidget* description = text(c.description, "ext-description");
    gtk_label_set_wrap(GTK_LABEL(description), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(description), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_lines(GTK_LABEL(description), 2);
    gtk_label_set_ellipsize(GTK_LABEL(description), PANGO_ELLIPSIZE_END);
    // Caps the width the label asks for at about 30 characters, so a long text wraps rather than
    // widening the card.
    gtk_label_set_max_width_chars(GTK_LABEL(description), 30);
    gtk_label_set_yalign(GTK_LABEL(description), 0);
    // The height is a minimum and the width is left free: a short or empty description still takes
    // 32 pixels, which keeps the rows below it from moving up.
    gtk_widget_set_size_request(description, -1, 32);
    gtk_widget_set_valign(description, GTK_ALIGN_START);
    return description;
}

// The id with its copy button, and the injected scripts.
GtkWidget* developerRow(const ev::Card& c, Workspace* workspace) {
    GtkWidget* dev = named(hbox(6), "developer-row");
    gtk_widget_add_css_class(dev, "ext-dev-row");
    GtkWidget* idLabel = text(c.idLine, "ext-mono");
    gtk_label_set_ellipsize(GTK_LABEL(idLabel), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(dev), idLabel);
    GtkWidget* copy = plainSymbolButton("doc.on.doc", 10, "copy-id", "拷贝扩展 ID");
    // The id is copied into the closure because c is gone by the time of a click. Without a
    // workspace the button is still shown but does nothing.
    setOnClick(copy, [workspace, id = c.id] {
        if (workspace) workspace->copyTextToClipboard(id);
    });
    gtk_box_append(GTK_BOX(dev), copy);
    gtk_box_append(GTK_BOX(dev), spacer());
    // The scripts text is optional; when present, the spacer before it holds it at the far end of
    // the row.
    if (c.scriptsLine) gtk_box_append(GTK_BOX(dev), text(*c.scriptsLine, "ext-meta"));
    return dev;
}

// Returns the widget it was given, so the call can wrap the expression that creates the button.
GtkWidget* smallButton(GtkWidget* button) {
    gtk_widget_add_css_class(button, "ext-small");
    return button;
}

// Details, options and pinning at the leading end; reload, the folder and uninstalling at the other.
GtkWidget* cardActions(const ev::Card& c, ExtensionManager& manager, Workspace* workspace) {
    // The click handlers outlive c, which refers to a local of extensionCard(). Each one therefore
    // copies the id and holds the manager by pointer.
    const std::string id = c.id;
    auto* m = &manager;
    GtkWidget* actions = hbox(8);
    GtkWidget* details = smallButton(named(gtk_button_new_with_label("详情与权限"), "details"));
    // Only records the id in the manager; the card opens no details view itself.
    setOnClick(details, [m, id] { m->setInspectingExtensionID(id); });
    gtk_box_append(GTK_BOX(actions), details);
    if (c.showsOptions) {
        GtkWidget* options = smallButton(named(gtk_button_new_with_label("选项"), "options"));
        setOnClick(options, [m, id] { m->openOptionsPage(id); });
        gtk_box_append(GTK_BOX(actions), options);
    }
    // Symbol and title both come from c, so they show the pin state as it was when the card was
    // built.
    GtkWidget* pin = smallButton(named(symbolButton(c.pinSymbol, c.pinTitle, 10), "pin"));
    setOnClick(pin, [m, id] { m->togglePinToToolbar(id); });
    gtk_box_append(GTK_BOX(actions), pin);
    gtk_box_append(GTK_BOX(actions), spacer());
    GtkWidget* reload = plainSymbolButton("arrow.clockwise", 11, "reload", "重新加载此扩展");
    setOnClick(reload, [m, id] { m->reloadExtension(id); });
    gtk_box_append(GTK_BOX(actions), reload);
    if (c.showsFolderButton) {
        GtkWidget* folder = plainSymbolButton("folder", 11, "folder", "在文件管理器中查看扩展目录");
        // Copies the path for the same reason as the id, and ignores the click when there is no
        // workspace.
        setOnClick(folder, [workspace, path = c.directoryPath] {
            if (workspace) workspace->openFile(path);
        });
        gtk_box_append(GTK_BOX(actions), folder);
    }
    // The flag only decides whether the button exists; without it, the row ends with the reload or
    // folder button.
    if (c.showsUninstall) {
        GtkWidget* trash = plainSymbolButton("trash", 11, "uninstall", "卸载此扩展");
        gtk_widget_add_css_class(trash, "ext-trash");
        setOnClick(trash, [m, id] { m->uninstallExtension(id); });
        gtk_box_append(GTK_BOX(actions), trash);
    }
    return actions;
}

}  // namespace

GtkWidget* extensionCard(const InstalledExtension& e, ExtensionManager& manager, Workspace* workspace) {
    // Developer mode is read once here, so switching it later does not alter a card that already
    // exists.
    const ev::Card c = ev::card(e, manager.isDeveloperMode.get());
    GtkWidget* card = vbox(10);
    // The name carries the id, so an extension "abc" gets "card-abc" and its card can be told from
    // the others. GTK copies the string, so passing a temporary is fine.
    gtk_widget_set_name(card, ("card-" + c.id).c_str());
    gtk_widget_add_css_class(card, "ext-card");
    // The accent class sits on the card rather than on the tile, so style rules can use it for any
    // part inside.
    gtk_widget_add_css_class(card, accentClass(c.accent).c_str());
    if (c.isEnabled) gtk_widget_add_css_class(card, "enabled");
    // 340 is the minimum width; -1 leaves the height to the content, which varies with the
    // optional parts below.
    gtk_widget_set_size_request(card, 340, -1);
    GtkWidget* top = hbox(12);
    gtk_box_append(GTK_BOX(top), cardTile(e, c));
    gtk_box_append(GTK_BOX(top), cardTitleBlock(c));
    gtk_box_append(GTK_BOX(top), enableSwitch(c, manager));
    gtk_box_append(GTK_BOX(card), top);
    gtk_box_append(GTK_BOX(card), cardDescription(c));
    if (c.showsDeveloperRow) gtk_box_append(GTK_BOX(card), developerRow(c, workspace));
    // Shown only when the record yields an error line. Unlike the description, it has no line
    // limit, so a long message wraps and makes the card taller instead of being cut.
    if (c.loadErrorLine) {
        GtkWidget* error = named(text(*c.loadErrorLine, "ext-error"), "load-error");
        gtk_label_set_wrap(GTK_LABEL(error), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(error), PANGO_WRAP_WORD_CHAR);
        gtk_box_append(GTK_BOX(card), error);
    }
    gtk_box_append(GTK_BOX(card), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(card), cardActions(c, manager, workspace));
    return card;
}

}  // namespace ostrel::ui
