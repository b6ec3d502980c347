/*
 * Asks for the password of the user the process runs as and reports success, failure or
 * cannotEvaluate through a callback. evaluate() first has canEvaluate() find the user name and try
 * the set-up, then builds a modal window whose state lives in a shared Dialog. Confirming copies
 * the password into a job for a worker thread, where the check runs, by default a PAM
 * conversation. The status comes back on the main loop to Dialog::answered(), which keeps the
 * window for another try or finishes. Signals and job hold weak pointers, so they do nothing once
 * the Dialog is gone.
 */
#include "platform/gtk/PamOwnerAuthenticator.h"

#include <gtk/gtk.h>
#include <security/pam_appl.h>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::gtk {

namespace {

// libpam, loaded at run time so that a system without it still runs (and cannot evaluate).
struct PamLibrary {
    decltype(&pam_start) start = nullptr;
    decltype(&pam_authenticate) authenticate = nullptr;
    decltype(&pam_end) end = nullptr;

    // The static initialiser runs once, even when the main thread and a worker arrive together,
    // and its result holds for the life of the process: a failed load is remembered as nullptr and
    // not tried again.
    static const PamLibrary* get() {
        static const PamLibrary* library = []() -> const PamLibrary* {
            void* handle = dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!handle) return nullptr;
            auto* lib = new PamLibrary;
            lib->start = reinterpret_cast<decltype(&pam_start)>(dlsym(handle, "pam_start"));
            lib->authenticate = reinterpret_cast<decltype(&pam_authenticate)>(dlsym(handle, "pam_authenticate"));
            lib->end = reinterpret_cast<decltype(&pam_end)>(dlsym(handle, "pam_end"));
            // All three functions or none: callers test only the table pointer and then call
            // through its members unchecked.
            if (!lib->start || !lib->authenticate || !lib->end) {
                delete lib;
                return nullptr;
            }
            return lib;
        }();
        return library;
    }
};

struct Credentials {
    std::string user;
    std::string password;
};

// explicit_bzero is used because a plain memset before the string is dropped may be optimised
// away. It must come before clear(), which sets the size to 0 and would leave nothing to
// overwrite.
void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// Answers PAM's prompts: the password for a hidden prompt, the user name for a visible one.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* credentials = static_cast<Credentials*>(data);
    // PAM takes over the array and its strings and releases them with free(), hence calloc and
    // strdup instead of new. The zeroed entries also leave resp null for messages that need no
    // answer.
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: answer = credentials->password.c_str(); break;
            case PAM_PROMPT_ECHO_ON: answer = credentials->user.c_str(); break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO: break;
            default:
                // On an unknown message style PAM gets no replies, so those built so far stay ours
                // to release. With the unknown style at i = 2, entries 0 and 1 are overwritten and
                // freed, as either may hold the password.
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp) {
                        explicit_bzero(replies[j].resp, strlen(replies[j].resp));
                        free(replies[j].resp);
                    }
                }
                free(replies);
                return PAM_CONV_ERR;
        }
        if (answer) replies[i].resp = strdup(answer);
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// Runs one complete PAM transaction and returns its status. It blocks for as long as the modules
// take, and credentials must outlive it because converse() reads them through the pointer in the
// conversation.
int authenticate(const std::string& service, Credentials& credentials) {
    const PamLibrary* pam = PamLibrary::get();
    if (!pam) return PAM_SYSTEM_ERR;
    pam_conv conversation{&converse, &credentials};
    pam_handle_t* handle = nullptr;
    int status = pam->start(service.c_str(), credentials.user.c_str(), &conversation, &handle);
    if (status != PAM_SUCCESS) {
        if (handle) pam->end(handle, status);
        return status;
    }
    status = pam->authenticate(handle, 0);
    // pam_end is given the last status, which it passes to the modules' clean-up; its own result
    // is ignored so that the caller sees that of the authentication.
    pam->end(handle, status);
    return status;
}

// Prefers the application's active window, then a visible and active toplevel. With nullptr the
// dialog simply has no transient parent.
GtkWindow* parentWindow() {
    if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
        if (GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app))) return active;
    }
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        // g_list_model_get_item returns a new reference. It can be dropped before the window is
        // used because GTK keeps its own on a toplevel until that is destroyed.
        g_object_unref(window);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)) return window;
    }
    return nullptr;
}

}  // namespace

// One request, from its window to its reply. A null window means it is over, and checking is true
// while a worker holds a password; both are touched on the main loop only.
struct PamOwnerAuthenticator::Dialog {
    std::function<void(Outcome)> reply;
    Check check;
    std::string user;
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* message = nullptr;
    GtkWidget* confirm = nullptr;
    GtkWidget* cancel = nullptr;
    bool checking = false;
    std::weak_ptr<Dialog>* self = nullptr;  // handed to GTK signals; freed with the window

    // Ends the request at most once: the reply is moved out and the window pointer cleared before
    // anything else runs. The reply comes last, so it may call evaluate() again without being
    // turned away by this dialog.
    void finish(Outcome outcome) {
        auto done = std::move(reply);
        reply = nullptr;
        if (window) {
            GtkWidget* w = window;
            window = nullptr;
            gtk_window_destroy(GTK_WINDOW(w));
        }
        if (done) done(outcome);
    }

    // The answer to one try: a wrong password leaves the dialog open for the next.
    void answered(int status) {
        // Only PAM_AUTH_ERR allows another try. PAM_MAXTRIES, for example, closes the window and
        // reports failure, although both map to the same outcome.
        if (status != PAM_AUTH_ERR || !window) {
            finish(outcomeForPamStatus(status));
            return;
        }
        checking = false;
        gtk_label_set_text(GTK_LABEL(message), wrongPasswordMessage);
        gtk_widget_set_visible(message, TRUE);
        gtk_editable_set_editable(GTK_EDITABLE(entry), TRUE);
        gtk_widget_set_sensitive(confirm, TRUE);
        gtk_widget_set_sensitive(cancel, TRUE);
        gtk_widget_grab_focus(entry);
    }
};

// usesPam_ is set before the body fills in the default check, so it records whether the caller
// supplied one. Members initialise in declaration order, so check_ has to be declared before
// usesPam_.
PamOwnerAuthenticator::PamOwnerAuthenticator(std::string service, Check check)
    : service_(std::move(service)), check_(std::move(check)), usesPam_(!check_) {
    if (!check_) {
        // Called on a worker thread, so it captures a copy of the service name and never reaches
        // back into the authenticator. The password copy made for PAM is wiped before returning.
        check_ = [service = service_](const std::string& user, const std::string& password) {
            Credentials credentials{user, password};
            const int status = authenticate(service, credentials);
            wipe(credentials.password);
            return status;
        };
    }
}

// A request still open is answered with failure here, even during a check. The worker then
// finishes on its own copies and its status is dropped.
PamOwnerAuthenticator::~PamOwnerAuthenticator() {
    if (open_) open_->finish(Outcome::failure);
}

OwnerAuthenticator::Outcome PamOwnerAuthenticator::outcomeForPamStatus(int status) {
    switch (status) {
        case PAM_SUCCESS: return Outcome::success;
        case PAM_AUTH_ERR:
        case PAM_CRED_INSUFFICIENT:
        case PAM_MAXTRIES:
        case PAM_PERM_DENIED: return Outcome::failure;
        // The module could not check at all: no password database, no helper, an unknown user, a broken
        // configuration.
        default: return Outcome::cannotEvaluate;
    }
}

// Fills user as soon as the account is found, so it may be set even when the result is false. No
// password is asked for: PAM is started and ended without authenticating.
bool PamOwnerAuthenticator::canEvaluate(std::string& user) const {
    if (!gdk_display_get_default()) return false;
    const PamLibrary* pam = usesPam_ ? PamLibrary::get() : nullptr;
    if (usesPam_ && !pam) return false;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The strings in entry point into buffer, so the name is copied out before both go. An account
    // without a passwd entry, or one too large for the buffer, counts as unable to evaluate.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return false;
    user = found->pw_name;
    if (!usesPam_) return true;
    // A service PAM will not even start for cannot check anything.
    Credentials none{user, {}};
    pam_conv conversation{&converse, &none};
    pam_handle_t* handle = nullptr;
    int status = pam->start(service_.c_str(), user.c_str(), &conversation, &handle);
    if (handle) pam->end(handle, status);
    return status == PAM_SUCCESS;
}

// Early refusals call reply before this function returns; once the window is shown, the reply
// comes later from the main loop.
void PamOwnerAuthenticator::evaluate(const std::string& reason, std::function<void(Outcome)> reply) {
    std::string user;
    if (!canEvaluate(user)) {
        reply(Outcome::cannotEvaluate);
        return;
    }
    // The owner is being asked already; a second request does not stack a second dialog.
    if (open_ && open_->window) {
        reply(Outcome::failure);
        return;
    }
    auto dialog = std::make_shared<Dialog>();
    dialog->reply = std::move(reply);
    dialog->check = check_;
    dialog->user = user;
    open_ = dialog;

    GtkWidget* window = gtk_window_new();
    dialog->window = window;
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), reason.c_str());
    if (GtkWindow* parent = parentWindow()) gtk_window_set_transient_for(GTK_WINDOW(window), parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 16);
    gtk_widget_set_margin_start(box, 20);
    gtk_widget_set_margin_end(box, 20);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-password-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* label = gtk_label_new(reason.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 36);
    gtk_widget_add_css_class(label, "title-4");
    gtk_box_append(GTK_BOX(box), label);
    GtkWidget* name = gtk_label_new(user.c_str());
    gtk_widget_add_css_class(name, "dim-label");
    gtk_box_append(GTK_BOX(box), name);
    dialog->entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(dialog->entry), FALSE);
    gtk_widget_set_name(dialog->entry, "owner-password");
    gtk_box_append(GTK_BOX(box), dialog->entry);
    dialog->message = gtk_label_new("");
    gtk_widget_set_name(dialog->message, "owner-password-message");
    gtk_widget_add_css_class(dialog->message, "error");
    gtk_widget_set_visible(dialog->message, FALSE);
    gtk_box_append(GTK_BOX(box), dialog->message);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    dialog->cancel = gtk_button_new_with_label(cancelButtonTitle);
    dialog->confirm = gtk_button_new_with_label(confirmButtonTitle);
    gtk_widget_set_name(dialog->cancel, "owner-password-cancel");
    gtk_widget_set_name(dialog->confirm, "owner-password-confirm");
    gtk_widget_add_css_class(dialog->confirm, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), dialog->cancel);
    gtk_box_append(GTK_BOX(buttons), dialog->confirm);
    gtk_box_append(GTK_BOX(box), buttons);
    gtk_window_set_child(GTK_WINDOW(window), box);
    gtk_window_set_default_widget(GTK_WINDOW(window), dialog->confirm);

    // The signals share this one heap-allocated weak pointer. Tying it to the window's data keeps
    // it valid as long as the handlers can run, and being weak it does not keep the Dialog alive.
    dialog->self = new std::weak_ptr<Dialog>(dialog);
    g_object_set_data_full(G_OBJECT(window), "ostrel-owner-dialog", dialog->self,
                           [](gpointer p) { delete static_cast<std::weak_ptr<Dialog>*>(p); });

    auto onConfirm = +[](GtkWidget*, gpointer data) {
        auto d = static_cast<std::weak_ptr<Dialog>*>(data)->lock();
        // Enter in the entry and a click on the button both land here, so checking stops a second
        // job from starting while the first runs.
        if (!d || d->checking || !d->window) return;
        d->checking = true;
        gtk_editable_set_editable(GTK_EDITABLE(d->entry), FALSE);
        gtk_widget_set_sensitive(d->confirm, FALSE);
        gtk_widget_set_sensitive(d->cancel, FALSE);
        auto* credentials = new Credentials{d->user, gtk_editable_get_text(GTK_EDITABLE(d->entry))};
        // Only our copy of the password stays; the entry forgets it at once.
        gtk_editable_set_text(GTK_EDITABLE(d->entry), "");
        struct Job {
            std::weak_ptr<Dialog> dialog;
            Check check;
            Credentials* credentials;
            int status = PAM_SYSTEM_ERR;
        };
        // The job takes its own copy of the check and the credentials, so the worker never touches
        // the Dialog.
        auto* job = new Job{d, d->check, credentials};
        GTask* task = g_task_new(
            nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                auto* j = static_cast<Job*>(data);
                if (auto dialog = j->dialog.lock()) dialog->answered(j->status);
                delete j;
            },
            job);
        // The same job is task data for the worker and user data for the completion callback. No
        // destroy function is given, since the callback deletes it.
        g_task_set_task_data(task, job, nullptr);
        g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
            auto* j = static_cast<Job*>(data);
            j->status = j->check(j->credentials->user, j->credentials->password);
            wipe(j->credentials->password);
            delete j->credentials;
            j->credentials = nullptr;
            // Returning the result schedules the callback on the main loop, which may delete the
            // job at once. The wipe and the status must therefore come before it, and the job must
            // not be used after it.
            g_task_return_boolean(t, TRUE);
        });
        g_object_unref(task);
    };
    g_signal_connect(dialog->confirm, "clicked", G_CALLBACK(onConfirm), dialog->self);
    g_signal_connect(dialog->entry, "activate", G_CALLBACK(onConfirm), dialog->self);
    g_signal_connect(dialog->cancel, "clicked", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         if (auto d = static_cast<std::weak_ptr<Dialog>*>(data)->lock(); d && !d->checking)
                             d->finish(Outcome::failure);
                     }),
                     dialog->self);
    // Escape is the cancel button, as in every dialog of the browser.
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(
                         +[](GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer data) -> gboolean {
                             if (key != GDK_KEY_Escape) return FALSE;
                             if (auto d = static_cast<std::weak_ptr<Dialog>*>(data)->lock(); d && !d->checking)
                                 d->finish(Outcome::failure);
                             // Escape is swallowed during a check too, where it has no effect.
                             return TRUE;
                         }),
                     dialog->self);
    gtk_widget_add_controller(window, keys);
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         auto d = static_cast<std::weak_ptr<Dialog>*>(data)->lock();
                         // While PAM checks, the answer is on its way; the window stays until it comes.
                         if (d && d->checking) return TRUE;
                         if (d && d->window) {
                             // Cleared before the reply runs, so a new evaluate() made from it is
                             // accepted and a later finish() does not destroy the window a second
                             // time.
                             d->window = nullptr;  // GTK destroys it after this handler
                             auto done = std::move(d->reply);
                             d->reply = nullptr;
                             if (done) done(Outcome::failure);
                         }
                         return FALSE;
                     }),
                     dialog->self);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(dialog->entry);
}

}  // namespace ostrel::gtk
