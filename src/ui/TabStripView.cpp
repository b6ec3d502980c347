/*
 * Keeps a horizontal GTK list in step with the session while storing nothing but tab ids.
 * refresh() fills the store with fresh ids, GTK asks setup() for row widgets and bind() to fill
 * them, and bind() looks each id up in the session for title, icon and active state. Clicks go the
 * other way: a row's buttons take the id from their list item and call the session. The session is
 * held by reference and must outlive the view.
 */
#include "ui/TabStripView.h"

#include "core/browser/BrowserSession.h"
#include "platform/gtk/PixbufImageDecoder.h"

#include <vector>

namespace ostrel::ui {

namespace {
// A list item that holds nothing gives an empty id, which the click handlers ignore. The string is
// a copy, so it stays valid if the item is replaced while a handler runs.
std::string idOf(GtkListItem* item) {
    auto* obj = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
    return obj ? gtk_string_object_get_string(obj) : "";
}
}  // namespace

TabStripView::TabStripView(BrowserSession& session) : session_(session) {
    store_ = g_list_store_new(GTK_TYPE_STRING_OBJECT);
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(setup), this);
    g_signal_connect(factory, "bind", G_CALLBACK(bind), this);
    // The selection model takes over the reference it is given, and the list view takes over the
    // selection and the factory. The extra reference leaves one for store_, which the destructor
    // releases.
    GtkNoSelection* selection = gtk_no_selection_new(G_LIST_MODEL(g_object_ref(store_)));
    list_ = gtk_list_view_new(GTK_SELECTION_MODEL(selection), factory);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(list_), GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_add_css_class(list_, "navigation-sidebar");
    scroller_ = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), list_);
    gtk_widget_set_size_request(scroller_, -1, 40);
    // Sinking the floating reference makes this object an owner, so the widget survives being
    // taken out of its parent.
    g_object_ref_sink(scroller_);
}

TabStripView::~TabStripView() {
    g_object_unref(scroller_);
    g_object_unref(store_);
}

// Builds the widgets of a row, which GTK reuses for other tabs as the list scrolls, so nothing
// about a particular tab belongs here. bind() finds the children by their order, icon first and
// then the select button.
void TabStripView::setup(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    auto* view = static_cast<TabStripView*>(self);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(box, "linked");
    GtkWidget* icon = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 16);
    gtk_widget_set_margin_start(icon, 4);
    gtk_widget_set_margin_end(icon, 2);
    GtkWidget* select = gtk_toggle_button_new_with_label("");
    gtk_widget_set_size_request(select, 150, -1);
    if (GtkWidget* label = gtk_button_get_child(GTK_BUTTON(select)); GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 16);
    }
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_set_tooltip_text(close, "关闭标签页");
    gtk_box_append(GTK_BOX(box), icon);
    gtk_box_append(GTK_BOX(box), select);
    gtk_box_append(GTK_BOX(box), close);
    gtk_list_item_set_child(item, box);
    gtk_list_item_set_activatable(item, FALSE);
    // The handler is given the list item and asks for the id at the time of the click, so a row
    // since bound to another tab selects the one it shows now.
    g_signal_connect(select, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* it = GTK_LIST_ITEM(data);
                         auto* v = static_cast<TabStripView*>(g_object_get_data(G_OBJECT(it), "strip"));
                         std::string id = idOf(it);
                         if (v && !id.empty()) v->session_.selectTab(id);
                     }),
                     item);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* it = GTK_LIST_ITEM(data);
                         auto* v = static_cast<TabStripView*>(g_object_get_data(G_OBJECT(it), "strip"));
                         std::string id = idOf(it);
                         if (v && !id.empty()) v->session_.closeTab(id);
                     }),
                     item);
    g_object_set_data(G_OBJECT(item), "strip", view);
}

void TabStripView::bind(GtkSignalListItemFactory*, GtkListItem* item, gpointer self) {
    auto* view = static_cast<TabStripView*>(self);
    auto tab = view->session_.tab(idOf(item));
    GtkWidget* box = gtk_list_item_get_child(item);
    GtkWidget* icon = gtk_widget_get_first_child(box);
    GtkWidget* select = gtk_widget_get_next_sibling(icon);
    if (!tab) return;
    std::string title = tab->displayTitle();
    // While it loads, a tab titled "Docs" is labelled "⟳ Docs"; the tooltip keeps the bare title
    // in full.
    std::string label = tab->isLoading ? "⟳ " + title : title;
    gtk_button_set_label(GTK_BUTTON(select), label.c_str());
    if (GtkWidget* l = gtk_button_get_child(GTK_BUTTON(select)); GTK_IS_LABEL(l)) {
        gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(l), 16);
    }
    gtk_widget_set_tooltip_text(select, title.c_str());
    // The button shows the active tab; toggling it by hand is not a selection of its own.
    g_signal_handlers_block_matched(select, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, item);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(select), view->session_.activeTabID.get() == tab->id);
    g_signal_handlers_unblock_matched(select, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, item);
    GdkTexture* texture = nullptr;
    if (auto image = view->session_.siteIcon(*tab)) texture = gtk::PixbufImageDecoder::newTexture(*image);
    // Set even without a texture, since a reused row may still hold the icon of the tab it showed
    // before. The image keeps its own reference, so ours can go.
    gtk_image_set_from_paintable(GTK_IMAGE(icon), texture ? GDK_PAINTABLE(texture) : nullptr);
    gtk_widget_set_visible(icon, texture != nullptr);
    if (texture) g_object_unref(texture);
}

void TabStripView::refresh() {
    // Replacing the items rebinds only the rows in view.
    const auto& tabs = session_.tabs.get();
    std::vector<GtkStringObject*> items;
    items.reserve(tabs.size());
    // New objects are made even for ids already listed: that is what makes GTK bind the rows again
    // and pick up a changed title or active tab.
    for (const auto& t : tabs) items.push_back(gtk_string_object_new(t.id.c_str()));
    guint old = g_list_model_get_n_items(G_LIST_MODEL(store_));
    // One splice swaps the whole content: with five old rows and three tabs it removes five at
    // position 0 and inserts three. The store takes its own references, so the vector's are
    // dropped afterwards.
    g_list_store_splice(store_, 0, old, reinterpret_cast<gpointer*>(items.data()), static_cast<guint>(items.size()));
    for (auto* o : items) g_object_unref(o);
}

}  // namespace ostrel::ui
