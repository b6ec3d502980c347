#pragma once
// Escape closes a sheet the way its own close button does.
#include <gtk/gtk.h>

#include <functional>

namespace ostrel::ui {

// `close` runs when Escape reaches the window (a field that takes Escape itself keeps it).
void closeOnEscape(GtkWidget* window, std::function<void()> close);

}  // namespace ostrel::ui
