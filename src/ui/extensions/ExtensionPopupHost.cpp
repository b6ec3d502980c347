/*
 * Fills the popover of an open extension popup: a header row and, under it, either a live page or
 * a plain card. The constructor builds the fixed widgets once; update() then compares the
 * extension's record and the active tab with what it last drew, and redraws when one of them
 * differs. Page and card exclude each other, so each branch removes the other's widget before
 * showing its own. The header buttons act through the session's manager, and those that leave the
 * popup call close_ before they act.
 */
#include "ui/extensions/ExtensionPopupHost.h"

#include "core/browser/BrowserSession.h"
#include "core/extensions/ExtensionManager.h"
#include "platform/gtk/NativeWidgets.h"
#include "ui/SymbolIcons.h"
#include "ui/extensions/ExtensionViewStyle.h"
#include "ui/model/ExtensionToolbarModel.h"
#include "ui/omnibox/PlainTooltip.h"
#include "ui/ThemeIcons.h"

namespace ostrel::ui {

namespace {

GtkWidget* headerButton(const char* symbol, const char* help) {
    GtkWidget* b = gtk_button_new();
    GtkWidget* image = themeIconImage(iconNameForSymbol(symbol), 12);
    gtk_button_set_child(GTK_BUTTON(b), image);
    gtk_widget_set_focus_on_click(b, FALSE);
    setPlainTooltip(b, help);
    return b;
}

// Popovers are drawn in the theme's base colour.
GdkRGBA popoverBackground(GtkWidget* w) {
    // White stands in when the theme does not define the colour, since the lookup then returns
    // FALSE.
    GdkRGBA color{1, 1, 1, 1};
    if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(w), "theme_base_color", &color))
        color = {1, 1, 1, 1};
    // Forced opaque, because a theme may give its base colour some transparency and the page needs
    // a solid ground.
    color.alpha = 1;
    return color;
}

}  // namespace

ExtensionPopupHost::ExtensionPopupHost(BrowserSession& session, std::string extensionID, std::function<void()> close)
    : session_(session), id_(std::move(extensionID)), close_(std::move(close)) {
    installExtensionViewStyle();
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes a real reference in place of the floating one, so the widget survives being taken out
    // of the popover; the destructor gives it back.
    g_object_ref_sink(root_);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(header, "ostrel-ext-header");
    name_ = gtk_label_new("");
    gtk_widget_add_css_class(name_, "ostrel-ext-header-name");
    gtk_label_set_ellipsize(GTK_LABEL(name_), PANGO_ELLIPSIZE_END);
    // The label expands across the header, and without this its text would sit in the middle of
    // that space.
    gtk_label_set_xalign(GTK_LABEL(name_), 0);
    gtk_widget_set_hexpand(name_, TRUE);
    symbol_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);  // holds the symbol image
    gtk_box_append(GTK_BOX(header), symbol_);
    gtk_box_append(GTK_BOX(header), name_);
    options_ = headerButton("gearshape", kPopupOptionsHelp);
    GtkWidget* reload = headerButton("arrow.clockwise", kPopupReloadHelp);
    GtkWidget* details = headerButton("info.circle", kPopupDetailsHelp);
    gtk_box_append(GTK_BOX(header), options_);
    gtk_box_append(GTK_BOX(header), reload);
    gtk_box_append(GTK_BOX(header), details);
    gtk_box_append(GTK_BOX(root_), header);
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(root_), content_);

    // The id and the manager are fetched before close_, so nothing after it reads self, which
    // closing may lead to being destroyed.
    g_signal_connect_swapped(options_, "clicked", G_CALLBACK(+[](ExtensionPopupHost* self) {
                                 std::string id = self->id_;
                                 ExtensionManager& m = self->session_.extensionManager();
                                 if (self->close_) self->close_();
                                 m.openOptionsPage(id);
                             }),
                             this);
    g_signal_connect_swapped(reload, "clicked", G_CALLBACK(+[](ExtensionPopupHost* self) {
                                 self->session_.extensionManager().reloadExtension(self->id_);
                             }),
                             this);
    // As with the options button, copies come before close_. The inspected id is set before the
    // manager opens, so it is already in place by then.
    g_signal_connect_swapped(details, "clicked", G_CALLBACK(+[](ExtensionPopupHost* self) {
                                 std::string id = self->id_;
                                 BrowserSession& s = self->session_;
                                 if (self->close_) self->close_();
                                 s.extensionManager().setInspectingExtensionID(id);
                                 s.openExtensionManager();
                             }),
                             this);
    // Nothing has been recorded as shown yet, so a record that is found always gets drawn here.
    update();
}

ExtensionPopupHost::~ExtensionPopupHost() {
    // The page goes first: its web view leaves the popover and the manager forgets it.
    page_.reset();
    g_object_unref(root_);
}

// An extension that is no longer installed leaves the last content standing; taking the popover
// down is up to the owner.
void ExtensionPopupHost::update() {
    auto item = session_.extensionManager().extensionItem(id_);
    if (!item) return;
    auto tab = session_.activeTab();
    std::optional<std::string> tabID = tab ? std::optional<std::string>(tab->id) : std::nullopt;
    bool isPrivate = tab && tab->isPrivate;
    // The record, the tab id and the private flag decide whether to redraw. Without an active tab
    // they compare as no id and not private.
    if (shownRecord_ == item && shownTabID_ == tabID && shownPrivate_ == isPrivate) return;
    shownRecord_ = item;
    shownTabID_ = tabID;
    shownPrivate_ = isPrivate;
    auto model = popupHost(*item, tab);
    if (GtkWidget* old = gtk_widget_get_first_child(symbol_)) gtk_box_remove(GTK_BOX(symbol_), old);
    GtkWidget* image = extensionSymbolImage(model.symbol, 12);
    setWidgetCSS(image, "color: " + extensionCSSColor(model.headerColor) + ";");
    gtk_box_append(GTK_BOX(symbol_), image);
    gtk_label_set_text(GTK_LABEL(name_), model.name.c_str());
    gtk_widget_set_visible(options_, model.showsOptions);

    // A page needs both an address and a factory to make its web view; if either is missing, the
    // card shows.
    WebViewFactory* factory = session_.webViewFactory();
    if (model.pageURL && factory) {
        // The content box held the card's one lasting reference, so the pointer is cleared with
        // it. The two card labels go too, and are set again when a card is next built.
        if (card_) {
            gtk_box_remove(GTK_BOX(content_), card_);
            card_ = nullptr;
        }
        // An existing page takes the new address and tab in place and keeps its web view.
        if (page_) {
            page_->update(*model.pageURL, model.tabID);
        } else {
            page_ = std::make_unique<ExtensionPopupPage>(session_.extensionManager(), *factory, id_, *model.pageURL,
                                                         model.tabID);
            // A page that leaves its background open shows the popover's own: painted by the view
            // itself, each frame replaces the last (a see-through view keeps stale frames beneath).
            gtk::setPageBackgroundColor(page_->webView(), popoverBackground(root_));
            if (GtkWidget* web = gtk::nativeWidget(page_->webView())) {
                gtk_widget_set_size_request(web, 340, 390);
                gtk_box_append(GTK_BOX(content_), web);
            }
        }
        return;
    }
    // The page goes before the card is added, so the two do not share the content box.
    page_.reset();
    if (!card_) {
        card_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_widget_set_size_request(card_, 280, 180);
        gtk_widget_set_valign(card_, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(card_, 20);
        gtk_widget_set_margin_end(card_, 20);
        gtk_widget_set_margin_top(card_, 20);
        gtk_widget_set_margin_bottom(card_, 20);
        GtkWidget* big = extensionSymbolImage(model.symbol, 28);
        gtk_widget_add_css_class(big, "accent");
        setWidgetCSS(big, "color: " + extensionCSSColor(std::nullopt) + ";");
        // The symbol and the text split the spare height, one aligned to its bottom and the other
        // to its top, which keeps symbol, name and text together in the middle.
        gtk_widget_set_vexpand(big, TRUE);
        gtk_widget_set_valign(big, GTK_ALIGN_END);
        cardName_ = gtk_label_new("");
        gtk_widget_add_css_class(cardName_, "ostrel-ext-card-name");
        cardText_ = gtk_label_new("");
        gtk_widget_add_css_class(cardText_, "ostrel-ext-card-text");
        gtk_label_set_wrap(GTK_LABEL(cardText_), TRUE);
        gtk_label_set_justify(GTK_LABEL(cardText_), GTK_JUSTIFY_CENTER);
        gtk_label_set_max_width_chars(GTK_LABEL(cardText_), 36);
        gtk_widget_set_vexpand(cardText_, TRUE);
        gtk_widget_set_valign(cardText_, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(card_), big);
        gtk_box_append(GTK_BOX(card_), cardName_);
        gtk_box_append(GTK_BOX(card_), cardText_);
        gtk_box_append(GTK_BOX(content_), card_);
    }
    gtk_label_set_text(GTK_LABEL(cardName_), model.name.c_str());
    gtk_label_set_text(GTK_LABEL(cardText_), model.fallbackDescription.c_str());
}

}  // namespace ostrel::ui
