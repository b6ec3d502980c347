#pragma once
// The keys every window of the browser shares: Escape closes a sheet the way its own close button
// does, and the application's shortcuts work in it as in the main window.
#include <gtk/gtk.h>

#include <functional>

namespace ostrel::ui {

// `close` runs when Escape reaches the window (a field that takes Escape itself keeps it). The
// window gets the application's shortcuts too.
void closeOnEscape(GtkWidget* window, std::function<void()> close);

// The application's shortcuts in a window of ours beyond the main one.
void useApplicationShortcuts(GtkWidget* window);
// Who installs them: called for every such window, those there now and those to come; an empty
// function stops it (the windows keep what was installed).
void setApplicationShortcutInstaller(std::function<void(GtkWidget* window)> install);

}  // namespace ostrel::ui
