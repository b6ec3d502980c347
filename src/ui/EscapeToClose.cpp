#include "ui/EscapeToClose.h"

namespace ostrel::ui {

void closeOnEscape(GtkWidget* window, std::function<void()> close) {
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect_data(keys, "key-pressed",
                          G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer f) -> gboolean {
                              if (key != GDK_KEY_Escape) return FALSE;
                              (*static_cast<std::function<void()>*>(f))();
                              return TRUE;
                          }),
                          new std::function<void()>(std::move(close)),
                          +[](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); }, G_CONNECT_DEFAULT);
    gtk_widget_add_controller(window, keys);
}

}  // namespace ostrel::ui
