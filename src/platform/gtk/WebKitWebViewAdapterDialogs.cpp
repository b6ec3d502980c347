// What a page asks of the browser's own interface: script dialogs, file inputs, HTTP authentication and
// the features of a new window.
#include "platform/gtk/WebKitWebViewAdapter.h"

#include <memory>

namespace ostrel::gtk {

namespace {

// Holds a script dialog until the delegate answers; one answer only, and a dialog whose answer never
// comes is closed (a cancel) when the last holder lets go, so the page's script never waits forever.
class ScriptDialogReply {
public:
    explicit ScriptDialogReply(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~ScriptDialogReply() { webkit_script_dialog_unref(dialog_); }  // closes it if still open
    ScriptDialogReply(const ScriptDialogReply&) = delete;
    ScriptDialogReply& operator=(const ScriptDialogReply&) = delete;

    void close() {
        if (std::exchange(answered_, true)) return;
        webkit_script_dialog_close(dialog_);
    }
    // Reads answered_ but leaves setting it to close(): set here, it would make close() return
    // early and the dialog would stay open. The choice has to be stored before the dialog closes.
    // So confirm(true) stores true, closes and sets the flag, and a later confirm(false) returns
    // at once.
    void confirm(bool confirmed) {
        if (answered_) return;
        webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
        close();
    }
    // Without a text the dialog's own text stays unset and the page's prompt() returns null, as
    // after a cancel. An empty string is different: it is set, and the page receives "".
    void prompt(const std::optional<std::string>& text) {
        if (answered_) return;
        if (text) webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
        close();
    }
    // The engine takes the dialog after all; later answers do nothing.
    void abandon() { answered_ = true; }

private:
    WebKitScriptDialog* dialog_;
    bool answered_ = false;
};

// The same for a file chooser request: cancelled when never answered.
class FileChooserReply {
public:
    explicit FileChooserReply(WebKitFileChooserRequest* request)
        : request_(GObjectPtr<WebKitFileChooserRequest>::retain(request)) {}
    ~FileChooserReply() {
        if (!answered_) webkit_file_chooser_request_cancel(request_.get());
    }
    FileChooserReply(const FileChooserReply&) = delete;
    FileChooserReply& operator=(const FileChooserReply&) = delete;

    // The flag is set before either outcome, so the destructor won't cancel a request that has
    // been answered. No value means cancel. The array borrows the caller's strings and needs its
    // closing NULL, as WebKit gets no length.
    void answer(const std::optional<std::vector<std::string>>& paths) {
        if (std::exchange(answered_, true)) return;
        if (!paths) {
            webkit_file_chooser_request_cancel(request_.get());
            return;
        }
        std::vector<const char*> list;
        for (const auto& p : *paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request_.get(), list.data());
    }
    // Keeps the destructor from cancelling a request that the engine is going to handle itself.
    void abandon() { answered_ = true; }

private:
    GObjectPtr<WebKitFileChooserRequest> request_;
    bool answered_ = false;
};

// And for an authentication request: cancelled when never answered.
class AuthenticationReply {
public:
    explicit AuthenticationReply(WebKitAuthenticationRequest* request)
        : request_(GObjectPtr<WebKitAuthenticationRequest>::retain(request)) {}
    ~AuthenticationReply() {
        if (!answered_) webkit_authentication_request_cancel(request_.get());
    }
    AuthenticationReply(const AuthenticationReply&) = delete;
    AuthenticationReply& operator=(const AuthenticationReply&) = delete;

    // Every disposition except useCredential cancels here, performDefaultHandling included, so
    // onAuthenticate has to catch that one earlier if WebKit is to carry on by itself.
    void answer(const AuthenticationAnswer& a) {
        if (std::exchange(answered_, true)) return;
        if (a.disposition != AuthenticationDisposition::useCredential) {
            webkit_authentication_request_cancel(request_.get());
            return;
        }
        WebKitCredential* credential =
            webkit_credential_new(a.user.c_str(), a.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request_.get(), credential);
        webkit_credential_free(credential);
    }
    bool answered() const { return answered_; }
    void abandon() { answered_ = true; }

private:
    GObjectPtr<WebKitAuthenticationRequest> request_;
    bool answered_ = false;
};

// Schemes without a counterpart in the switch, such as NTLM, are reported as other.
AuthenticationScheme schemeOf(WebKitAuthenticationScheme scheme) {
    switch (scheme) {
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return AuthenticationScheme::basic;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return AuthenticationScheme::digest;
        case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT: return AuthenticationScheme::defaultScheme;
        default: return AuthenticationScheme::other;
    }
}

// Keeps NULL apart from an empty string, so a realm given as "" still counts as given.
std::optional<std::string> optionalText(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

}  // namespace

// Passes on only what stands out from the starting values and leaves the rest unset. A geometry of
// x 0, y 40, width 800 and height 0 gives y 40 and width 800, with x and height unset. A bar is
// reported as hidden or not at all, never as visible.
WindowFeatures WebKitWebViewAdapter::currentWindowFeatures() const {
    WindowFeatures features;
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view_.get());
    if (!properties) return features;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.x) features.x = geometry.x;
    if (geometry.y) features.y = geometry.y;
    if (geometry.width > 0) features.width = geometry.width;
    if (geometry.height > 0) features.height = geometry.height;
    // The properties start visible; only the page's features hide a bar.
    if (!webkit_window_properties_get_menubar_visible(properties)) features.menuBarVisibility = false;
    if (!webkit_window_properties_get_toolbar_visible(properties)) features.toolbarsVisibility = false;
    if (!webkit_window_properties_get_statusbar_visible(properties)) features.statusBarVisibility = false;
    return features;
}

// Does nothing while an earlier turn is still pending. The source holds a bare pointer to the
// adapter, so it must not be left to fire after the adapter is gone.
void WebKitWebViewAdapter::captureOpeningFeatures() {
    if (openingFeaturesSource_) return;
    // WebKit copies the page's features into the properties right after "create" returns, and the page
    // sets its window frame only through a later message: the first high-priority turn sits between.
    openingFeaturesSource_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<WebKitWebViewAdapter*>(data);
            // GLib drops the source when this returns, so the id is cleared first. Otherwise
            // onReadyToShow would try to remove a source that no longer exists. A reading made
            // earlier is kept, not replaced.
            self->openingFeaturesSource_ = 0;
            if (!self->openingFeatures_) self->openingFeatures_ = self->currentWindowFeatures();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Prefers the features stored by captureOpeningFeatures. If its turn has not come yet, the source
// is removed so that it can't fire afterwards, and the properties are read on the spot instead.
void WebKitWebViewAdapter::onReadyToShow(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (self->openingFeaturesSource_) {
        g_source_remove(self->openingFeaturesSource_);
        self->openingFeaturesSource_ = 0;
    }
    WindowFeatures features = self->openingFeatures_.value_or(self->currentWindowFeatures());
    if (self->delegate()) self->delegate()->webViewReadyToShow(features);
}

// FALSE leaves the dialog to WebKit; TRUE means that the delegate took it and answers through the
// callback, during the signal or later. The callback shares ownership of reply, which keeps the
// dialog referenced after this function returns. If the delegate drops the callback unanswered,
// the last release closes the dialog.
gboolean WebKitWebViewAdapter::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (!self->delegate()) return FALSE;
    std::string message = webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    auto reply = std::make_shared<ScriptDialogReply>(dialog);
    bool taken = false;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            taken = self->delegate()->webViewRunJavaScriptAlert(message, std::nullopt, [reply] { reply->close(); });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            taken = self->delegate()->webViewRunJavaScriptConfirm(message, std::nullopt, [reply](bool confirmed) {
                reply->confirm(confirmed);
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            auto defaultText = optionalText(webkit_script_dialog_prompt_get_default_text(dialog));
            taken = self->delegate()->webViewRunJavaScriptPrompt(message, defaultText, std::nullopt,
                                                                 [reply](std::optional<std::string> text) {
                                                                     reply->prompt(text);
                                                                 });
            break;
        }
        default: break;  // "leave this page?" stays the engine's
    }
    // Covers a delegate that declines but keeps the callback: a late answer finds answered_ set
    // and can't reach into a dialog that WebKit is now handling.
    if (!taken) reply->abandon();
    return taken ? TRUE : FALSE;
}

// Follows the same contract as onScriptDialog, with no value from the delegate meaning that the
// user cancelled.
gboolean WebKitWebViewAdapter::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (!self->delegate()) return FALSE;
    OpenPanelParameters parameters;
    parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
    auto reply = std::make_shared<FileChooserReply>(request);
    bool taken =
        self->delegate()->webViewRunOpenPanel(parameters, [reply](std::optional<std::vector<std::string>> paths) {
            reply->answer(paths);
        });
    // Without this, reply would cancel the request on leaving scope, while the FALSE below asks
    // WebKit to open its own chooser for it.
    if (!taken) reply->abandon();
    return taken ? TRUE : FALSE;
}

gboolean WebKitWebViewAdapter::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (!self->delegate()) return FALSE;
    AuthenticationChallenge challenge;
    challenge.host =
        webkit_authentication_request_get_host(request) ? webkit_authentication_request_get_host(request) : "";
    challenge.port = static_cast<int>(webkit_authentication_request_get_port(request));
    challenge.realm = optionalText(webkit_authentication_request_get_realm(request));
    challenge.scheme = schemeOf(webkit_authentication_request_get_scheme(request));
    challenge.isForProxy = webkit_authentication_request_is_for_proxy(request);
    challenge.isRetry = webkit_authentication_request_is_retry(request);

    auto reply = std::make_shared<AuthenticationReply>(request);
    // Default handling is WebKit's only while the signal runs: the answer is then FALSE.
    struct Call {
        bool inSignal = true;
        bool defaultHandling = false;
    };
    // On the heap because the delegate may keep the callback longer than this function runs.
    auto call = std::make_shared<Call>();
    self->delegate()->webViewDidReceiveAuthenticationChallenge(challenge, [reply,
                                                                           call](const AuthenticationAnswer& answer) {
        if (reply->answered()) return;
        // Default handling chosen during the signal abandons the reply and makes the function
        // return FALSE, so WebKit goes on by itself. Chosen later, inSignal is false and TRUE has
        // already been returned, so the answer falls through to reply->answer, which cancels the
        // request.
        if (answer.disposition == AuthenticationDisposition::performDefaultHandling && call->inSignal) {
            call->defaultHandling = true;
            reply->abandon();
            return;
        }
        reply->answer(answer);
    });
    // If the delegate has already dropped the callback unanswered, reply is the last holder and
    // cancels the request as this function returns TRUE.
    call->inSignal = false;
    return call->defaultHandling ? FALSE : TRUE;
}

}  // namespace ostrel::gtk
