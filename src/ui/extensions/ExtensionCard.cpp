// One card of the extension manager's grid: who the extension is, where it came from, whether it
// runs, and every action on it. The card keeps nothing: the window rebuilds it from the new record.
#include "core/extensions/ExtensionManager.h"
#include "platform/Workspace.h"
#include "ui/extensions/ExtensionManagerWindow.h"
#include "ui/extensions/ExtensionWidgets.h"

namespace ostrel::ui {

using namespace extensionwidgets;
namespace ev = extensionview;

GtkWidget* ExtensionManagerWindow::extensionCard(const InstalledExtension& e) {
    const ev::Card c = ev::card(e, manager_.isDeveloperMode.get());
    const std::string id = c.id;
    GtkWidget* card = vbox(10);
    gtk_widget_set_name(card, ("card-" + id).c_str());
    gtk_widget_add_css_class(card, "ext-card");
    gtk_widget_add_css_class(card, accentClass(c.accent).c_str());
    if (c.isEnabled) gtk_widget_add_css_class(card, "enabled");
    gtk_widget_set_size_request(card, 340, -1);

    // Top row: tile, title block, switch.
    GtkWidget* top = hbox(12);
    GtkWidget* tile = gtk_overlay_new();
    GtkWidget* tileBack = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(tileBack, "ext-tile");
    gtk_widget_set_size_request(tileBack, 40, 40);
    gtk_overlay_set_child(GTK_OVERLAY(tile), tileBack);
    GtkWidget* glyph;
    if (GdkPaintable* icon = extensionIcon(e)) {
        glyph = gtk_image_new_from_paintable(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(glyph), 26);
    } else {
        glyph = symbolImage(c.symbol, 18, "ext-symbol");
    }
    gtk_widget_set_halign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(glyph, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(tile), glyph);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(top), tile);

    GtkWidget* titleBlock = vbox(3);
    GtkWidget* line1 = hbox(6);
    GtkWidget* name = text(c.name, "ext-name");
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
    gtk_widget_set_hexpand(titleBlock, TRUE);
    gtk_box_append(GTK_BOX(top), titleBlock);

    GtkWidget* toggle = named(gtk_switch_new(), "enable");
    gtk_switch_set_active(GTK_SWITCH(toggle), c.isEnabled);
    gtk_widget_set_valign(toggle, GTK_ALIGN_START);
    // The switch only asks; its position follows the record the window rebuilds the card from.
    auto* manager = &manager_;
    g_object_set_data_full(G_OBJECT(toggle), "extension-id", g_strdup(id.c_str()), g_free);
    g_signal_connect(toggle, "state-set", G_CALLBACK(+[](GtkSwitch* s, gboolean state, gpointer m) -> gboolean {
                         auto* ext = static_cast<ExtensionManager*>(m);
                         ext->setExtensionEnabled(static_cast<const char*>(g_object_get_data(G_OBJECT(s), "extension-id")),
                                                  state);
                         return TRUE;
                     }),
                     manager);
    gtk_box_append(GTK_BOX(top), toggle);
    gtk_box_append(GTK_BOX(card), top);

    // Description.
    GtkWidget* description = text(c.description, "ext-description");
    gtk_label_set_wrap(GTK_LABEL(description), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(description), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_lines(GTK_LABEL(description), 2);
    gtk_label_set_ellipsize(GTK_LABEL(description), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(description), 30);
    gtk_label_set_yalign(GTK_LABEL(description), 0);
    gtk_widget_set_size_request(description, -1, 32);
    gtk_widget_set_valign(description, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(card), description);

    if (c.showsDeveloperRow) {
        GtkWidget* dev = named(hbox(6), "developer-row");
        gtk_widget_add_css_class(dev, "ext-dev-row");
        GtkWidget* idLabel = text(c.idLine, "ext-mono");
        gtk_label_set_ellipsize(GTK_LABEL(idLabel), PANGO_ELLIPSIZE_END);
        gtk_box_append(GTK_BOX(dev), idLabel);
        GtkWidget* copy = named(symbolButton("doc.on.doc", "", 10), "copy-id");
        gtk_widget_add_css_class(copy, "flat");
        gtk_widget_add_css_class(copy, "ext-plain");
        gtk_widget_set_tooltip_text(copy, "拷贝扩展 ID");
        setOnClick(copy, [this, id] {
            if (workspace_) workspace_->copyTextToClipboard(id);
        });
        gtk_box_append(GTK_BOX(dev), copy);
        gtk_box_append(GTK_BOX(dev), spacer());
        if (c.scriptsLine) gtk_box_append(GTK_BOX(dev), text(*c.scriptsLine, "ext-meta"));
        gtk_box_append(GTK_BOX(card), dev);
    }

    if (c.loadErrorLine) {
        GtkWidget* error = named(text(*c.loadErrorLine, "ext-error"), "load-error");
        gtk_label_set_wrap(GTK_LABEL(error), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(error), PANGO_WRAP_WORD_CHAR);
        gtk_box_append(GTK_BOX(card), error);
    }

    gtk_box_append(GTK_BOX(card), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* actions = hbox(8);
    GtkWidget* details = named(gtk_button_new_with_label("详情与权限"), "details");
    gtk_widget_add_css_class(details, "ext-small");
    setOnClick(details, [this, id] { manager_.setInspectingExtensionID(id); });
    gtk_box_append(GTK_BOX(actions), details);
    if (c.showsOptions) {
        GtkWidget* options = named(gtk_button_new_with_label("选项"), "options");
        gtk_widget_add_css_class(options, "ext-small");
        setOnClick(options, [this, id] { manager_.openOptionsPage(id); });
        gtk_box_append(GTK_BOX(actions), options);
    }
    GtkWidget* pin = named(symbolButton(c.pinSymbol, c.pinTitle, 10), "pin");
    gtk_widget_add_css_class(pin, "ext-small");
    setOnClick(pin, [this, id] { manager_.togglePinToToolbar(id); });
    gtk_box_append(GTK_BOX(actions), pin);
    gtk_box_append(GTK_BOX(actions), spacer());
    auto plain = [](const char* symbol, const char* tooltip, const char* name) {
        GtkWidget* b = named(symbolButton(symbol, "", 11), name);
        gtk_widget_add_css_class(b, "flat");
        gtk_widget_add_css_class(b, "ext-plain");
        gtk_widget_set_tooltip_text(b, tooltip);
        return b;
    };
    GtkWidget* reload = plain("arrow.clockwise", "重新加载此扩展", "reload");
    setOnClick(reload, [this, id] { manager_.reloadExtension(id); });
    gtk_box_append(GTK_BOX(actions), reload);
    if (c.showsFolderButton) {
        GtkWidget* folder = plain("folder", "在文件管理器中查看扩展目录", "folder");
        std::string path = c.directoryPath;
        setOnClick(folder, [this, path] {
            if (workspace_) workspace_->openFile(path);
        });
        gtk_box_append(GTK_BOX(actions), folder);
    }
    if (c.showsUninstall) {
        GtkWidget* trash = plain("trash", "卸载此扩展", "uninstall");
        gtk_widget_add_css_class(trash, "ext-trash");
        setOnClick(trash, [this, id] { manager_.uninstallExtension(id); });
        gtk_box_append(GTK_BOX(actions), trash);
    }
    gtk_box_append(GTK_BOX(card), actions);
    return card;
}

}  // namespace ostrel::ui
