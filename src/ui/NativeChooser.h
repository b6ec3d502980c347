#pragma once
// Shows a native file chooser and hands the chosen path (none when cancelled) to one completion.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace ostrel::ui {
// Takes the chooser over: it is released once it answers.
void showNativeChooser(GtkFileChooserNative* chooser, std::function<void(std::optional<std::string>)> completion);
}
