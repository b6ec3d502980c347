/*
 * Runs a native file chooser without blocking. The completion travels as data on the chooser, and
 * the response handler turns the answer into a path, releases the chooser and calls the completion
 * last.
 */
#include "ui/NativeChooser.h"

namespace ostrel::ui {

using Completion = std::function<void(std::optional<std::string>)>;

void showNativeChooser(GtkFileChooserNative* chooser, Completion completion) {
    auto* done = new Completion(std::move(completion));
    // The chooser owns the completion from here on and deletes it when it is finalized.
    g_object_set_data_full(G_OBJECT(chooser), "ostrel-completion", done,
                           [](gpointer p) { delete static_cast<Completion*>(p); });
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer) {
                         auto* c = static_cast<Completion*>(g_object_get_data(G_OBJECT(dialog), "ostrel-completion"));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
                                 // A file with no local path gives null here, and the caller gets
                                 // none, as after a cancel.
                                 if (char* p = g_file_get_path(file)) {
                                     path = p;
                                     g_free(p);
                                 }
                                 g_object_unref(file);
                             }
                         }
                         // The completion may outlive the chooser it came from.
                         Completion callback = std::move(*c);
                         // Drops the reference the caller handed over.
                         g_object_unref(dialog);
                         if (callback) callback(std::move(path));
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace ostrel::ui
