/*
 * Shows the session's suggestions as a plain list box in a popover under the field. Three
 * observers drive it: new rows rebuild the list, the showing flag opens or closes the popover, and
 * the selected index moves the highlight. An activated row is committed straight to the session.
 * List positions and positions in the published rows are the same, which both the highlight and
 * the commit depend on.
 */
#include "ui/omnibox/OmniboxSuggestionsPopover.h"

#include "core/browser/BrowserSession.h"

namespace ostrel::ui {

OmniboxSuggestionsPopover::OmniboxSuggestionsPopover(BrowserSession& session, GtkWidget* anchor)
    : session_(session), anchor_(anchor) {
    popover_ = gtk_popover_new();
    gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
    gtk_popover_set_autohide(GTK_POPOVER(popover_), FALSE);  // the field keeps the keyboard
    gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
    gtk_widget_set_parent(popover_, anchor_);
    list_ = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
    // A starting width, used until rebuild() can measure the field.
    gtk_widget_set_size_request(list_, 520, -1);
    gtk_popover_set_child(GTK_POPOVER(popover_), list_);
    g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                         auto* p = static_cast<OmniboxSuggestionsPopover*>(self);
                         // The index is checked against the rows as they are now, since they are
                         // read at the moment of activation and not when the list was built.
                         int index = gtk_list_box_row_get_index(row);
                         const auto& rows = p->session_.omniboxSuggestions.get();
                         if (index < 0 || index >= static_cast<int>(rows.size())) return;
                         // Copied because committing may publish new rows, which could destroy the
                         // element while it is still in use.
                         auto chosen = rows[static_cast<size_t>(index)];
                         p->session_.commitOmniboxSuggestion(chosen);
                     }),
                     this);
    connections_.emplace_back(session_.omniboxSuggestions.observe([this](const auto&) { rebuild(); }));
    // The rows are looked at only when the flag is published, and rebuild() leaves visibility
    // alone, so the rows need to be in place before the flag turns true.
    connections_.emplace_back(session_.isShowingOmniboxSuggestions.observe([this](const bool& shown) {
        if (shown && !session_.omniboxSuggestions.get().empty()) {
            gtk_popover_popup(GTK_POPOVER(popover_));
        } else {
            gtk_popover_popdown(GTK_POPOVER(popover_));
        }
    }));
    connections_.emplace_back(session_.selectedOmniboxSuggestionIndex.observe([this](const int&) { showSelection(); }));
}

// Disconnects the observers before the popover goes, so that none of them runs on a list that no
// longer exists.
OmniboxSuggestionsPopover::~OmniboxSuggestionsPopover() {
    connections_.clear();
    gtk_widget_unparent(popover_);
}

void OmniboxSuggestionsPopover::rebuild() {
    GtkWidget* child = gtk_widget_get_first_child(list_);
    while (child) {
        // Read before the removal, which unlinks the child from its siblings.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        gtk_list_box_remove(GTK_LIST_BOX(list_), child);
        child = next;
    }
    // As wide as the field it belongs to.
    if (int width = gtk_widget_get_width(anchor_); width > 0) gtk_widget_set_size_request(list_, width - 24, -1);
    for (const auto& row : session_.omniboxSuggestions.get()) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_widget_set_margin_top(box, 4);
        gtk_widget_set_margin_bottom(box, 4);
        gtk_widget_set_margin_start(box, 8);
        gtk_widget_set_margin_end(box, 8);
        GtkWidget* title = gtk_label_new(row.title.c_str());
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
        // A row without a subtitle shows its address instead of an empty second line.
        GtkWidget* subtitle = gtk_label_new(row.subtitle.empty() ? row.url.c_str() : row.subtitle.c_str());
        gtk_label_set_xalign(GTK_LABEL(subtitle), 0);
        gtk_label_set_ellipsize(GTK_LABEL(subtitle), PANGO_ELLIPSIZE_END);
        gtk_widget_add_css_class(subtitle, "dim-label");
        gtk_box_append(GTK_BOX(box), title);
        gtk_box_append(GTK_BOX(box), subtitle);
        // The list box wraps each box in a row of its own, in the order of the loop, which keeps
        // the indexes equal.
        gtk_list_box_append(GTK_LIST_BOX(list_), box);
    }
    showSelection();
}

// A negative index, or one past the end, yields a null row, and selecting null clears the
// selection. Selecting from code doesn't activate the row, so this never commits a suggestion.
void OmniboxSuggestionsPopover::showSelection() {
    int index = session_.selectedOmniboxSuggestionIndex.get();
    GtkListBoxRow* row = index >= 0 ? gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), index) : nullptr;
    gtk_list_box_select_row(GTK_LIST_BOX(list_), row);
}

}  // namespace ostrel::ui
