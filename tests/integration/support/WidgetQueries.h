#pragma once
// Finding widgets in a view's tree by name, label or type, for view tests.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::itest {

// Every widget below root (root included) that pred accepts, in tree order.
inline void collect(GtkWidget* root, const std::function<bool(GtkWidget*)>& pred, std::vector<GtkWidget*>& out) {
    if (!root) return;
    if (pred(root)) out.push_back(root);
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) collect(c, pred, out);
}

inline GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
    std::vector<GtkWidget*> out;
    collect(
        root, [&](GtkWidget* w) { return name == gtk_widget_get_name(w); }, out);
    return out.empty() ? nullptr : out.front();
}

inline GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text) {
    std::vector<GtkWidget*> out;
    collect(
        root,
        [&](GtkWidget* w) {
            return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                   text == gtk_button_get_label(GTK_BUTTON(w));
        },
        out);
    return out.empty() ? nullptr : out.front();
}

inline std::vector<GtkWidget*> entries(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    collect(
        root, [](GtkWidget* w) { return GTK_IS_ENTRY(w); }, out);
    return out;
}

}  // namespace ostrel::itest
