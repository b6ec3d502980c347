#include "ui/settings/SettingsWidgets.h"

namespace ostrel::ui::settingswidgets {

void freeCallback(gpointer data, GClosure*) { delete static_cast<Callback*>(data); }

void onNotify(gpointer instance, const char* property, Callback callback) {
    std::string signal = std::string("notify::") + property;
    connectSignal(instance, signal.c_str(), [callback = std::move(callback)](GParamSpec*) { callback(); });
}

GtkWidget* vbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing); }
GtkWidget* hbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }
void add(GtkWidget* box, GtkWidget* child) { gtk_box_append(GTK_BOX(box), child); }

GtkWidget* spacer() {
    GtkWidget* s = hbox(0);
    gtk_widget_set_hexpand(s, TRUE);
    return s;
}

GtkWidget* label(const std::string& text, const char* cssClass, bool wraps) {
    GtkWidget* l = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (cssClass) gtk_widget_add_css_class(l, cssClass);
    if (wraps) {
        gtk_label_set_wrap(GTK_LABEL(l), TRUE);
        gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
    }
    return l;
}

GtkWidget* badge(const std::string& text, const char* colour) {
    GtkWidget* b = label(text, "settings-badge");
    gtk_widget_add_css_class(b, colour);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    return b;
}

GtkWidget* named(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    return w;
}

}  // namespace ostrel::ui::settingswidgets
