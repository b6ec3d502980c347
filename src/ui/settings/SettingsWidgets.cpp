/*
 * Builds small GTK widgets for settings pages and ties check rows to model values in both
 * directions. A row's change signal calls its write function, and a Redraws list pushes model
 * values back into the rows; the running flag on that list keeps the second path from setting off
 * the first. The signal handlers hold the Redraws object by raw pointer, so it must outlive the
 * rows built with it. Questions go through a modal dialog whose heap-held callback is freed with
 * its signal connection.
 */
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

GtkWidget* sectionHeader(const char* title, const char* icon) {
    GtkWidget* row = hbox(6);
    GtkWidget* image = gtk_image_new_from_icon_name(icon);
    gtk_widget_add_css_class(image, "accent");
    add(row, image);
    add(row, label(title, "settings-title"));
    return row;
}

// Searches depth first, a parent before its children, so the first match in tree order wins when a
// name occurs twice. GTK reports the type name for a widget that was never given a name.
GtkWidget* findNamed(GtkWidget* root, const char* name) {
    if (!root) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (GtkWidget* found = findNamed(c, name)) return found;
    }
    return nullptr;
}

void Redraws::run() {
    if (running_) return;
    running_ = true;
    // A redraw must not add another one here: growing the vector would invalidate this loop's
    // iterators.
    for (auto& redraw : redraws_) redraw();
    running_ = false;
}

GtkWidget* checkRow(const char* name, const char* title, std::function<bool()> read, std::function<void(bool)> write,
                    Redraws* redraws) {
    GtkWidget* check = named(gtk_check_button_new_with_label(title), name);
    // Shown before the click handler is there, so showing it writes nothing.
    if (!redraws) gtk_check_button_set_active(GTK_CHECK_BUTTON(check), read());
    onNotify(check, "active", [check, redraws, write = std::move(write)] {
        if (!redraws || !redraws->running()) write(gtk_check_button_get_active(GTK_CHECK_BUTTON(check)));
    });
    if (redraws) {
        // With redraws the box starts unchecked and shows the value from the first run on. If
        // read() gives true then, setting the box raises notify::active, the handler above sees
        // running() and nothing is written.
        redraws->add([check, read = std::move(read)] { gtk_check_button_set_active(GTK_CHECK_BUTTON(check), read()); });
    }
    return check;
}

GtkWidget* checkRow(const char* name, const char* title, Published<bool>& setting, Redraws* redraws) {
    return checkRow(
        name, title, [&setting] { return setting.get(); }, [&setting](bool on) { setting = on; }, redraws);
}

void confirm(GtkWindow* parent, const std::shared_ptr<bool>& alive, const char* title, const char* message,
             const char* action, Callback onConfirm, const char* keep) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message);
    gtk_dialog_add_button(GTK_DIALOG(dialog), keep, GTK_RESPONSE_CANCEL);
    GtkWidget* destructive = gtk_dialog_add_button(GTK_DIALOG(dialog), action, GTK_RESPONSE_ACCEPT);
    gtk_widget_add_css_class(destructive, "destructive-action");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The callback shares ownership of the flag, so it can still be read after its owner has set
    // it to false and gone; onConfirm is then skipped.
    auto* callback = new Callback([alive, onConfirm = std::move(onConfirm)] {
        if (*alive) onConfirm();
    });
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                              // Closing the dialog by other means gives a different response and
                              // so counts as keeping. The callback runs before the destroy, which
                              // drops the connection and frees it.
                              if (response == GTK_RESPONSE_ACCEPT) (*static_cast<Callback*>(data))();
                              gtk_window_destroy(GTK_WINDOW(d));
                          }),
                          callback, freeCallback, GConnectFlags(0));
    gtk_widget_set_name(dialog, "settings-confirm");
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ostrel::ui::settingswidgets
