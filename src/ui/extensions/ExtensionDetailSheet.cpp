/*
 * Shows one extension's record in a modal window and sends edits of its site access, private
 * browsing and storage to the manager. The builder methods create the fixed frame with empty
 * labels and boxes, and refresh fills them from the manager's current record, so it can run only
 * after header() and content(). Edits go to the manager without updating the sheet's own copy; the
 * changed record returns through a later refresh. While refresh sets the radio buttons and the
 * check box, refreshing_ keeps their signals from being taken for user edits. The storage preview
 * stands apart: it is read at construction and again after a clear, not by refresh.
 */
#include "ui/extensions/ExtensionDetailSheet.h"

#include "core/extensions/ExtensionManager.h"
#include "ui/SymbolIcons.h"
#include "ui/extensions/ExtensionWidgets.h"
#include "ui/model/ExtensionSheetsModel.h"

namespace ostrel::ui {

using namespace extensionwidgets;
namespace ev = extensionview;

// The record is taken by value and stays as it was on opening. Its id addresses all later manager
// calls, and the rest serves as the fallback in liveItem.
ExtensionDetailSheet::ExtensionDetailSheet(BrowserSession& session, ExtensionManager& manager, InstalledExtension item,
                                           GtkWindow* parent)
    : session_(session), manager_(manager), item_(std::move(item)) {
    installStyle();
    window_ = modalWindow("权限与详情", parent, 540, 480, [this] { dismiss(); });
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    GtkWidget* root = vbox(0);
    gtk_window_set_child(GTK_WINDOW(window_), root);
    gtk_box_append(GTK_BOX(root), header());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), content());
    // Filled before presenting, so the window does not first appear with blank labels and empty
    // sections.
    refresh();
    gtk_window_present(GTK_WINDOW(window_));
    refreshStoragePreview();
}

// The symbol, name and identity, and "关闭".
GtkWidget* ExtensionDetailSheet::header() {
    GtkWidget* header = hbox(12);
    gtk_widget_add_css_class(header, "ext-bar");
    setMargins(header, 16, 16);
    symbol_ = symbolImage(item_.sfSymbolFallback, 18, "ext-accent");
    gtk_box_append(GTK_BOX(header), symbol_);
    GtkWidget* titles = vbox(2);
    // This label and the identity line start empty because refresh sets both, which keeps their
    // text in one place when the record changes.
    title_ = named(text("", "ext-sheet-title"), "detail-title");
    identity_ = named(text("", "ext-mono"), "detail-identity");
    gtk_label_set_selectable(GTK_LABEL(identity_), FALSE);
    // Cutting in the middle keeps both the start and the end of a long identity readable.
    gtk_label_set_ellipsize(GTK_LABEL(identity_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_box_append(GTK_BOX(titles), title_);
    gtk_box_append(GTK_BOX(titles), identity_);
    gtk_widget_set_hexpand(titles, TRUE);
    gtk_box_append(GTK_BOX(header), titles);
    GtkWidget* close = named(gtk_button_new_with_label("关闭"), "detail-close");
    gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
    setOnClick(close, [this] { dismiss(); });
    gtk_box_append(GTK_BOX(header), close);
    return header;
}

// Permissions, site access, content scripts and storage, one under the other.
GtkWidget* ExtensionDetailSheet::content() {
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget* content = vbox(16);
    setMargins(content, 18, 18);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), content);
    GtkWidget* perms = vbox(6);
    gtk_box_append(GTK_BOX(perms), text("已声明的权限范围", "ext-heading"));
    permissions_ = named(vbox(6), "detail-permissions");
    gtk_box_append(GTK_BOX(perms), permissions_);
    gtk_box_append(GTK_BOX(content), perms);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(content), accessSection());
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    // Content scripts (only when there are some) and their divider.
    scriptsSection_ = named(vbox(6), "detail-scripts");
    gtk_box_append(GTK_BOX(content), scriptsSection_);
    // Kept as a member because refresh hides it together with the script section; left visible
    // alone, it would put two separators next to each other.
    scriptsDivider_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_append(GTK_BOX(content), scriptsDivider_);
    gtk_box_append(GTK_BOX(content), storageSection());
    return scroll;
}

// The access mode, the allowed hosts, and private browsing.
GtkWidget* ExtensionDetailSheet::accessSection() {
    GtkWidget* access = vbox(8);
    gtk_box_append(GTK_BOX(access), text("网站访问控制 (Host Access)", "ext-heading"));
    gtk_box_append(GTK_BOX(access), modeRow());
    gtk_box_append(GTK_BOX(access), hostAddRow());
    // One line of chips; a long list scrolls sideways instead of wrapping.
    GtkWidget* hostScroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(hostScroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    hostRow_ = named(hbox(6), "host-chips");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(hostScroll), hostRow_);
    // A plain box is not scrollable, so GTK puts a viewport between it and the scroller, and the
    // box's parent is not the scroller. The pointer stored here lets refresh hide the scroller
    // directly. It is not an owned reference, which suffices because the scroller contains the
    // box.
    g_object_set_data(G_OBJECT(hostRow_), "scroll", hostScroll);
    gtk_box_append(GTK_BOX(access), hostScroll);
    privateCheck_ = named(gtk_check_button_new_with_label("允许在无痕浏览模式下运行"), "allow-private");
    gtk_widget_set_margin_top(privateCheck_, 4);
    // "toggled" is also emitted when code sets the state. Without the refreshing_ test, each
    // redraw that changes the box would write the record's own value back to the manager.
    g_signal_connect(privateCheck_, "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer self) {
                         auto* sheet = static_cast<ExtensionDetailSheet*>(self);
                         if (sheet->refreshing_) return;
                         sheet->manager_.setAllowInPrivateBrowsing(sheet->item_.id, gtk_check_button_get_active(b));
                     }),
                     this);
    gtk_box_append(GTK_BOX(access), privateCheck_);
    return access;
}

// One radio button for each access mode.
GtkWidget* ExtensionDetailSheet::modeRow() {
    GtkWidget* modeRow = hbox(10);
    gtk_box_append(GTK_BOX(modeRow), text("访问模式", "ext-permission"));
    GtkWidget* radios = vbox(4);
    GtkWidget* group = nullptr;
    for (auto mode : kAllHostAccessModes) {
        GtkWidget* radio = gtk_check_button_new_with_label(displayName(mode).c_str());
        gtk_widget_set_name(radio, ("mode-" + rawValue(mode)).c_str());
        // The first button becomes the group and the later ones join it, which makes them
        // exclusive and gives them the look of radio buttons.
        if (group) gtk_check_button_set_group(GTK_CHECK_BUTTON(radio), GTK_CHECK_BUTTON(group));
        else group = radio;
        // The mode is packed into the pointer itself, so nothing is allocated or freed. A mode
        // with the value 0 is stored as a null pointer and reads back as 0.
        g_object_set_data(G_OBJECT(radio), "mode", GINT_TO_POINTER(static_cast<int>(mode)));
        g_signal_connect(radio, "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer self) {
                             auto* sheet = static_cast<ExtensionDetailSheet*>(self);
                             // One click emits "toggled" twice, for the button that goes off and
                             // for the one that comes on. Acting on the second alone gives one
                             // manager call with the new mode.
                             if (sheet->refreshing_ || !gtk_check_button_get_active(b)) return;
                             auto mode = static_cast<ExtensionHostAccessMode>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "mode")));
                             sheet->manager_.setHostAccessMode(sheet->item_.id, mode);
                         }),
                         this);
        modeButtons_.emplace_back(mode, radio);
        gtk_box_append(GTK_BOX(radios), radio);
    }
    gtk_box_append(GTK_BOX(modeRow), radios);
    return modeRow;
}

GtkWidget* ExtensionDetailSheet::hostAddRow() {
    addRow_ = hbox(8);
    hostEntry_ = named(gtk_entry_new(), "host-entry");
    gtk_entry_set_placeholder_text(GTK_ENTRY(hostEntry_), "添加允许的域名，例如 example.com");
    gtk_widget_set_hexpand(hostEntry_, TRUE);
    // The handler uses addButton_, which is created a few lines below; this works because it runs
    // on typing, after the row is complete.
    library::onChanged(hostEntry_, [this] {
        gtk_widget_set_sensitive(addButton_, ev::canAddHost(gtk_editable_get_text(GTK_EDITABLE(hostEntry_))));
    });
    gtk_box_append(GTK_BOX(addRow_), hostEntry_);
    addButton_ = named(gtk_button_new_with_label("添加域名"), "host-add");
    // No change signal has come for the empty entry yet, so the button's first state is set here.
    gtk_widget_set_sensitive(addButton_, FALSE);
    setOnClick(addButton_, [this] {
        // Copied into a string because GTK's pointer belongs to the entry and goes stale once its
        // text is replaced below.
        std::string typed = gtk_editable_get_text(GTK_EDITABLE(hostEntry_));
        manager_.addAllowedHost(item_.id, typed);
        // Emptying the entry emits its change signal, so the handler above also brings the button
        // back to the state for an empty host.
        gtk_editable_set_text(GTK_EDITABLE(hostEntry_), "");
    });
    gtk_box_append(GTK_BOX(addRow_), addButton_);
    return addRow_;
}

// chrome.storage.local as text, and clearing it.
GtkWidget* ExtensionDetailSheet::storageSection() {
    GtkWidget* storage = vbox(6);
    GtkWidget* storageHead = hbox(6);
    gtk_box_append(GTK_BOX(storageHead), text("本地存储数据调试 (chrome.storage.local)", "ext-heading"));
    gtk_box_append(GTK_BOX(storageHead), spacer());
    GtkWidget* clearStorage = named(gtk_button_new_with_label("清空存储数据"), "storage-clear");
    // Clears the "local" area, the same one the preview reads. The preview has to be reloaded
    // here, since a redraw of the sheet does not touch it.
    setOnClick(clearStorage, [this] {
        manager_.clearStorage(item_.id, "local");
        refreshStoragePreview();
    });
    gtk_box_append(GTK_BOX(storageHead), clearStorage);
    gtk_box_append(GTK_BOX(storage), storageHead);
    storage_ = named(text("{}", "ext-storage"), "storage-preview");
    gtk_label_set_wrap(GTK_LABEL(storage_), TRUE);
    // Stored values can be long runs without a space, so lines may break at any character; word
    // wrapping would let such a run set the width.
    gtk_label_set_wrap_mode(GTK_LABEL(storage_), PANGO_WRAP_CHAR);
    gtk_label_set_yalign(GTK_LABEL(storage_), 0);
    gtk_widget_set_hexpand(storage_, TRUE);
    gtk_box_append(GTK_BOX(storage), storage_);
    return storage;
}

// Destroying the window also ends the signal handlers in it that hold this.
ExtensionDetailSheet::~ExtensionDetailSheet() {
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
}

GtkWidget* ExtensionDetailSheet::widgetNamed(const char* name) const { return findNamed(window_, name); }

// Falls back to the copy from construction when the manager no longer knows the id. That happens
// when the extension is removed while the sheet is open: the window's redraw still calls refresh
// once before syncSheets drops the sheet.
InstalledExtension ExtensionDetailSheet::liveItem() const {
    if (auto live = manager_.extensionItem(item_.id)) return *live;
    return item_;
}

// Callers must do nothing with the sheet after this, because clearing the id can destroy it. Both
// callers are handlers in which this is the last statement.
void ExtensionDetailSheet::dismiss() {
    // The window closes the sheet when the id goes.
    manager_.setInspectingExtensionID(std::nullopt);
}

void ExtensionDetailSheet::refreshStoragePreview() {
    gtk_label_set_text(GTK_LABEL(storage_), ev::storagePreview(manager_.storageSnapshot(item_.id, "local")).c_str());
}

// Can run any number of times: labels are overwritten, and the permission, host and script boxes
// are emptied before they are filled again. The text typed into the host entry is left alone.
// There must be no early return between the two assignments of refreshing_, or user edits would be
// ignored from then on.
void ExtensionDetailSheet::refresh() {
    refreshing_ = true;
    const InstalledExtension e = liveItem();
    std::string cls = accentClass(ExtensionColorHelper::color(e.accentColorHex));
    // The class sits on the window so that style rules can reach the widgets below it. The old
    // class is removed before the new one is added, since two accent classes at once would
    // compete; an unchanged accent leaves the styling untouched.
    if (cls != accentClass_) {
        if (!accentClass_.empty()) gtk_widget_remove_css_class(window_, accentClass_.c_str());
        gtk_widget_add_css_class(window_, cls.c_str());
        accentClass_ = cls;
    }
    gtk_image_set_from_icon_name(GTK_IMAGE(symbol_), iconNameForSymbol(e.sfSymbolFallback));
    gtk_label_set_text(GTK_LABEL(title_), ev::detailTitle(e).c_str());
    gtk_label_set_text(GTK_LABEL(identity_), ev::identityLine(e).c_str());

    clearBox(permissions_);
    for (const auto& line : e.manifest.humanReadablePermissions()) {
        GtkWidget* row = hbox(6);
        gtk_box_append(GTK_BOX(row), symbolImage("checkmark.shield.fill", 11, "ext-system-accent"));
        GtkWidget* l = text(line, "ext-permission");
        gtk_label_set_wrap(GTK_LABEL(l), TRUE);
        gtk_box_append(GTK_BOX(row), l);
        gtk_box_append(GTK_BOX(permissions_), row);
    }

    // Setting the states emits "toggled", which refreshing_ silences. The order of the modes does
    // not matter, because turning one button on turns the rest of its group off.
    for (const auto& [mode, radio] : modeButtons_)
        gtk_check_button_set_active(GTK_CHECK_BUTTON(radio), mode == e.hostAccessMode);
    // The hosts stay in the record whatever the mode. Their chips are built in any case and merely
    // hidden when the mode does not use them, so switching back shows them again.
    bool hosts = ev::showsHostRows(e.hostAccessMode);
    gtk_widget_set_visible(addRow_, hosts);
    clearBox(hostRow_);
    for (const auto& host : e.customAllowedHosts) {
        GtkWidget* chip = hbox(4);
        gtk_widget_add_css_class(chip, "ext-host-chip");
        gtk_box_append(GTK_BOX(chip), text(host));
        GtkWidget* remove = named(symbolButton("xmark.circle.fill", "", 10), "host-remove");
        gtk_widget_add_css_class(remove, "flat");
        gtk_widget_add_css_class(remove, "ext-plain");
        // The host is captured by value: the loop variable refers into the local copy e, which is
        // gone by the time the button is clicked.
        setOnClick(remove, [this, host] { manager_.removeAllowedHost(item_.id, host); });
        gtk_box_append(GTK_BOX(chip), remove);
        gtk_box_append(GTK_BOX(hostRow_), chip);
    }
    // An empty list hides the scroller too, so the section keeps no blank strip under the entry.
    gtk_widget_set_visible(GTK_WIDGET(g_object_get_data(G_OBJECT(hostRow_), "scroll")),
                           hosts && !e.customAllowedHosts.empty());
    gtk_check_button_set_active(GTK_CHECK_BUTTON(privateCheck_), e.allowInPrivateBrowsing);

    clearBox(scriptsSection_);
    bool scripts = !e.manifest.contentScripts.empty();
    // The heading is part of the rebuilt content, so the section is hidden as a whole for an
    // extension without content scripts.
    gtk_widget_set_visible(scriptsSection_, scripts);
    gtk_widget_set_visible(scriptsDivider_, scripts);
    if (scripts) {
        gtk_box_append(GTK_BOX(scriptsSection_), text("内容脚本注入规则 (Content Scripts)", "ext-heading"));
        for (size_t i = 0; i < e.manifest.contentScripts.size(); ++i) {
            const auto& spec = e.manifest.contentScripts[i];
            GtkWidget* box = vbox(3);
            gtk_widget_add_css_class(box, "ext-rule-box");
            GtkWidget* rule = text(ev::contentScriptRuleLine(spec, i), "ext-rule");
            gtk_label_set_wrap(GTK_LABEL(rule), TRUE);
            gtk_label_set_wrap_mode(GTK_LABEL(rule), PANGO_WRAP_WORD_CHAR);
            gtk_box_append(GTK_BOX(box), rule);
            // Both lines are optional. A rule with scripts but no styles gets one code line, and
            // one with neither shows its rule line alone.
            for (const auto& line : {ev::contentScriptJSLine(spec), ev::contentScriptCSSLine(spec)}) {
                if (!line) continue;
                GtkWidget* l = text(*line, "ext-code");
                gtk_label_set_wrap(GTK_LABEL(l), TRUE);
                gtk_box_append(GTK_BOX(box), l);
            }
            gtk_box_append(GTK_BOX(scriptsSection_), box);
        }
    }
    refreshing_ = false;
}

}  // namespace ostrel::ui
