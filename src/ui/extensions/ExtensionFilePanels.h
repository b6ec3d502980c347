#pragma once
// The open panels of the extension manager's two install prompts, as native file choosers over
// whichever of our windows has the focus (the manager window, the settings sheet or the main window).
#include <gtk/gtk.h>

namespace ostrel {
class ExtensionManager;
}

namespace ostrel::ui {
// The manager asks through its presentOpenPanel hook; the fallback window lives as long as the hook.
void installExtensionFilePanels(ExtensionManager& manager, GtkWindow* fallbackParent);
}  // namespace ostrel::ui
