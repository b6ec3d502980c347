#pragma once
// Small builders shared by the settings sheet and its security page.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

#include "ui/SignalConnect.h"

namespace ostrel::ui::settingswidgets {

using Callback = std::function<void()>;

// A connection's destroy-notify for a heap-held Callback.
void freeCallback(gpointer data, GClosure*);
// Connects fn to the signal for as long as the connection lasts; fn takes the signal's parameters
// after the instance (see connectSignal).
template <typename F>
void onSignal(gpointer instance, const char* signal, F&& fn) {
    connectSignal(instance, signal, std::forward<F>(fn));
}
void onNotify(gpointer instance, const char* property, Callback callback);

GtkWidget* vbox(int spacing);
GtkWidget* hbox(int spacing);
void add(GtkWidget* box, GtkWidget* child);
// Takes the free width of a row.
GtkWidget* spacer();
// Plain text (never markup), left-aligned; wrapping ones stop at 60 characters a line.
GtkWidget* label(const std::string& text, const char* cssClass = "settings-row", bool wraps = false);
GtkWidget* badge(const std::string& text, const char* colour);
GtkWidget* named(GtkWidget* w, const char* name);

}  // namespace ostrel::ui::settingswidgets
