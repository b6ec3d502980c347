#pragma once
// One card of the extension manager's grid: who the extension is, where it came from, whether it
// runs, and every action on it. The card keeps nothing: the window rebuilds it from the new record.
#include <gtk/gtk.h>

#include "core/extensions/ExtensionModel.h"

namespace ostrel {
class ExtensionManager;
class Workspace;
}  // namespace ostrel

namespace ostrel::ui {

// workspace: the clipboard and the file manager (may be null).
GtkWidget* extensionCard(const InstalledExtension& e, ExtensionManager& manager, Workspace* workspace);

}  // namespace ostrel::ui
