/*
 * Connects a browser session to GTK dialogs. The session calls the two installed callbacks when it
 * wants a file, and each opens a native chooser that delivers its result through the session's
 * completion. Notices travel the other way: the session publishes a text, an observer shows it,
 * and closing the dialog tells the session to dismiss it.
 */
#include "ui/BookmarkFilePanels.h"

#include "ui/NativeChooser.h"
#include "core/browser/BrowserSession.h"

#include <memory>
#include <string>

namespace ostrel::ui {

namespace {
using Options = BrowserSession::BookmarkFilePanelOptions;
using Completion = BrowserSession::BookmarkFilePanelCompletion;

void run(GtkWindow* parent, GtkFileChooserAction action, const Options& options, Completion completion) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), parent, action,
                                    action == GTK_FILE_CHOOSER_ACTION_SAVE ? "导出" : "导入", "取消");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Without allowed types no filter is added, and the chooser does not narrow the files by type.
    if (!options.allowedFileTypes.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, "HTML");
        for (const auto& ext : options.allowedFileTypes) gtk_file_filter_add_suffix(filter, ext.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        // The chooser holds its own reference to the filter, so the one from creation is dropped.
        g_object_unref(filter);
    }
    if (!options.proposedFileName.empty()) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.proposedFileName.c_str());
    }
    showNativeChooser(chooser, std::move(completion));
}

// One dialog at a time: a newer notice replaces the text of the one shown.
void showNotice(BrowserSession& session, GtkWindow* parent, const std::string& text) {
    static GtkWidget* shown = nullptr;
    if (shown) {
        // The response handler stays as first connected, so it still reports to the session that
        // opened the dialog.
        g_object_set(shown, "text", text.c_str(), nullptr);
        return;
    }
    // The text goes through "%s", so a percent sign in a notice is not read as a format.
    shown =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(shown), "好", GTK_RESPONSE_OK);
    // Resets `shown` to null when the dialog is destroyed, also along with its parent, so the next
    // notice builds a new one.
    g_object_add_weak_pointer(G_OBJECT(shown), reinterpret_cast<gpointer*>(&shown));
    // The response id is ignored: the button and closing the window end the notice alike.
    g_signal_connect(shown, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer data) {
                         gtk_window_destroy(GTK_WINDOW(dialog));
                         static_cast<BrowserSession*>(data)->dismissLibraryNotice();
                     }),
                     &session);
    gtk_window_present(GTK_WINDOW(shown));
}

}  // namespace

// Both the session and the window are captured without ownership, so they must outlive these
// callbacks.
ScopedConnection installBookmarkFilePanels(BrowserSession& session, GtkWindow* parent) {
    session.presentOpenPanel = [parent](const Options& options, Completion completion) {
        run(parent, GTK_FILE_CHOOSER_ACTION_OPEN, options, std::move(completion));
    };
    session.presentSavePanel = [parent](const Options& options, Completion completion) {
        run(parent, GTK_FILE_CHOOSER_ACTION_SAVE, options, std::move(completion));
    };
    return session.libraryNotice.observe([&session, parent](const std::optional<std::string>& notice) {
        // An empty notice opens nothing and leaves a dialog already shown as it is.
        if (notice) showNotice(session, parent, *notice);
    });
}

}  // namespace ostrel::ui
