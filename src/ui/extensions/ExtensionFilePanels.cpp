/*
 * Supplies the manager's open-panel hook with a native file chooser. When the manager asks, the
 * hook picks the active window as parent, turns the options into a file or folder chooser, and
 * passes the chooser with the completion to showNativeChooser.
 */
#include "ui/extensions/ExtensionFilePanels.h"

#include "ui/NativeChooser.h"
#include "core/extensions/ExtensionManager.h"

#include <string>

namespace ostrel::ui {

namespace {
using Options = ExtensionManager::FilePanelOptions;
using Completion = ExtensionManager::FilePanelCompletion;

// Falls back when no visible window of the program is active, for example while another program
// has the focus.
GtkWindow* activeParent(GtkWindow* fallback) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        auto* w = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        bool active = gtk_window_is_active(w) && gtk_widget_get_visible(GTK_WIDGET(w));
        // The list returns a new reference, which is dropped at once. The pointer remains usable
        // because GTK holds its own reference to a toplevel until it is destroyed, so the caller
        // gets a borrowed window.
        g_object_unref(w);
        if (active) return w;
    }
    return fallback;
}

void present(GtkWindow* parent, const Options& options, Completion completion) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), parent,
                                    options.choosesDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    "选择", "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    // An empty list adds no filter. The suffixes crx and zip give one filter named ".crx / .zip",
    // as the first gets a dot and later ones the separator too.
    if (!options.allowedFileTypes.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name;
        for (const auto& ext : options.allowedFileTypes) {
            gtk_file_filter_add_suffix(filter, ext.c_str());
            name += (name.empty() ? "." : " / .") + ext;
        }
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        // The chooser keeps its own reference to the filter.
        g_object_unref(filter);
    }
    showNativeChooser(chooser, std::move(completion));
}
}  // namespace

void installExtensionFilePanels(ExtensionManager& manager, GtkWindow* fallbackParent) {
    // The parent is looked up per request, since focus moves between requests.
    manager.presentOpenPanel = [fallbackParent](const Options& options, Completion completion) {
        present(activeParent(fallbackParent), options, std::move(completion));
    };
}

}  // namespace ostrel::ui
