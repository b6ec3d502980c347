/*
 * Shows the alerts and file panels that pages ask for and passes each answer to a completion. An
 * alert's completion lives in a ShownAlert tied to the dialog: a response takes it out and calls
 * it, and if the dialog goes first, the ShownAlert's destructor answers instead. A file panel's
 * completion is held by its response handler. Both kinds stand over the window that windowFor()
 * picks, and neither call waits for the person's answer.
 */
#include "ui/PageDialogs.h"

#include "platform/gtk/NativeWidgets.h"

#include <memory>
#include <utility>

namespace ostrel::ui {

namespace {

// One alert on screen: its fields and the answer that is still owed. A dialog that goes without an
// answer (its window destroyed with its parent) answers as cancelled.
struct ShownAlert {
    // Borrowed from the dialog, which owns the entries; valid only until it is destroyed.
    std::vector<GtkWidget*> fields;
    // Empty once the answer has been given, which is how a second answer is prevented.
    std::function<void(const PageAlertAnswer&)> completion;
    ~ShownAlert() {
        if (auto owed = std::exchange(completion, nullptr)) owed(PageAlertAnswer{});
    }
};

constexpr const char* kShownAlertKey = "ostrel-page-alert";
// The first button answers ACCEPT; every other button and closing the dialog count as cancel.
constexpr int kFirstButton = GTK_RESPONSE_ACCEPT;

// Collects the answer, closes the dialog and only then reports, so the completion may itself open
// another dialog.
void onAlertResponse(GtkDialog* dialog, int response, gpointer) {
    auto* shown = static_cast<ShownAlert*>(g_object_get_data(G_OBJECT(dialog), kShownAlertKey));
    if (!shown || !shown->completion) return;
    PageAlertAnswer answer;
    answer.firstButton = response == kFirstButton;
    // The texts are read before the dialog is destroyed, since the entries go with it. They keep
    // the order of the alert's fields.
    for (GtkWidget* field : shown->fields) {
        answer.fieldTexts.emplace_back(gtk_editable_get_text(GTK_EDITABLE(field)));
    }
    // Taken out before the dialog is destroyed; otherwise the ShownAlert's destructor would answer
    // as cancelled as well. The local copy also survives the deletion of shown.
    auto completion = std::exchange(shown->completion, nullptr);
    gtk_window_destroy(GTK_WINDOW(dialog));
    completion(answer);
}

}  // namespace

PageDialogs::PageDialogs(GtkWindow* mainWindow) : mainWindow_(mainWindow) {
    // GObject sets mainWindow_ to null when the window goes, so later dialogs do not use a dead
    // pointer.
    if (mainWindow_) g_object_add_weak_pointer(G_OBJECT(mainWindow_), reinterpret_cast<gpointer*>(&mainWindow_));
}

PageDialogs::~PageDialogs() {
    // Without this, GObject would later write null into the memory of a destroyed object.
    if (mainWindow_) g_object_remove_weak_pointer(G_OBJECT(mainWindow_), reinterpret_cast<gpointer*>(&mainWindow_));
}

// May return null when the view has no window and the main one is gone; the dialog then has no
// parent.
GtkWindow* PageDialogs::windowFor(WebView* view) const {
    if (GtkWindow* shown = gtk::nativeWindow(view)) return shown;
    return mainWindow_;
}

void PageDialogs::presentAlert(const PageAlert& alert, WebView* parent,
                               std::function<void(const PageAlertAnswer&)> completion) {
    GtkWindow* owner = windowFor(parent);
    GtkWidget* dialog =
        gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", alert.messageText.c_str());
    if (!alert.informativeText.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
    }
    // With the buttons "OK" and "Cancel", the first answers ACCEPT and the second CANCEL. Third
    // and later buttons also give CANCEL, so they cannot be told apart in the answer.
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(),
                              i == 0 ? kFirstButton : GTK_RESPONSE_CANCEL);
    }
    if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButton);

    auto* shown = new ShownAlert{{}, std::move(completion)};
    if (!alert.fields.empty()) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        for (const auto& f : alert.fields) {
            GtkWidget* entry = gtk_entry_new();
            gtk_widget_set_size_request(entry, 280, 24);
            gtk_entry_set_placeholder_text(GTK_ENTRY(entry), f.placeholder.c_str());
            gtk_editable_set_text(GTK_EDITABLE(entry), f.text.c_str());
            gtk_entry_set_visibility(GTK_ENTRY(entry), !f.secure);
            // Enter in a field presses the default button, the first one set above.
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            gtk_box_append(GTK_BOX(box), entry);
            shown->fields.push_back(entry);
        }
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), box);
        // Typing goes to the first field at once.
        gtk_window_set_focus(GTK_WINDOW(dialog), shown->fields.front());
    }
    // From here the dialog owns shown, and its end triggers the cancelled answer if one is still
    // owed.
    g_object_set_data_full(G_OBJECT(dialog), kShownAlertKey, shown,
                           [](gpointer data) { delete static_cast<ShownAlert*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(onAlertResponse), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

void PageDialogs::presentOpenPanel(const OpenPanelRequest& request, WebView* parent,
                                   std::function<void(std::optional<std::vector<std::string>>)> completion) {
    // GTK chooses files or folders, not both: a directory input picks folders.
    auto action = request.canChooseDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The null title and button labels leave the choice to GTK.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, windowFor(parent), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.allowsMultipleSelection);
    // On the heap because the answer comes after this method has returned; the handler deletes it.
    auto* done = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(completion));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
                         std::unique_ptr<std::function<void(std::optional<std::vector<std::string>>)>> answer(
                             static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(data));
                         // The handler is disconnected before the completion is freed, so another
                         // response cannot reach it.
                         g_signal_handlers_disconnect_by_data(native, data);
                         std::optional<std::vector<std::string>> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // An accepted panel gives a list even if no chosen file has a local
                             // path; only a cancel gives none.
                             paths.emplace();
                             GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
                             for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
                                 auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                                 if (char* path = g_file_get_path(file)) {
                                     paths->emplace_back(path);
                                     g_free(path);
                                 }
                                 // Each item fetched from the list model comes with its own
                                 // reference.
                                 g_object_unref(file);
                             }
                             if (files) g_object_unref(files);
                         }
                         g_object_unref(native);  // the reference taken when it was made
                         if (*answer) (*answer)(std::move(paths));
                     }),
                     done);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace ostrel::ui
