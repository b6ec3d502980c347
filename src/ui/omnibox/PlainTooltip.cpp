/*
 * Keeps the tooltip's text on the widget itself and builds a one-line label from it each time GTK
 * asks for the tooltip, so a changed text shows at the next query.
 */
#include "ui/omnibox/PlainTooltip.h"

namespace ostrel::ui {

namespace {
constexpr const char* kKey = "ostrel-plain-tooltip";

gboolean onQueryTooltip(GtkWidget* widget, int, int, gboolean, GtkTooltip* tooltip, gpointer) {
    const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kKey));
    if (!text || !*text) return FALSE;
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), text);  // plain text, no mnemonic
    gtk_label_set_wrap(GTK_LABEL(label), FALSE);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_tooltip_set_custom(tooltip, label);
    return TRUE;
}
}  // namespace

void setPlainTooltip(GtkWidget* widget, const std::string& text) {
    // Stores a private copy; replacing it frees the previous one.
    g_object_set_data_full(G_OBJECT(widget), kKey, g_strdup(text.c_str()), g_free);
    // The mark keeps later calls from connecting the handler again, as only the text has to
    // change.
    if (!g_object_get_data(G_OBJECT(widget), "ostrel-plain-tooltip-connected")) {
        g_signal_connect(widget, "query-tooltip", G_CALLBACK(onQueryTooltip), nullptr);
        g_object_set_data(G_OBJECT(widget), "ostrel-plain-tooltip-connected", GINT_TO_POINTER(1));
    }
    gtk_widget_set_has_tooltip(widget, !text.empty());
}

}  // namespace ostrel::ui
