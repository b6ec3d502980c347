// Construction, navigation and the view's signals. Page content (scripts, messages, state) is in
// WebKitWebViewAdapterContent.cpp.
#include "platform/gtk/WebKitWebViewAdapter.h"
#include "core/foundation/StartupTrace.h"
#include "platform/gtk/WebKitContextMenuLocalizer.h"

#include "platform/gtk/WebKitConversions.h"
#include "platform/gtk/WebKitDownloadAdapter.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gtk {

namespace {

// The key under which a web view carries the pointer to its adapter: the constructor sets it, the
// destructor clears it and fromWebKitWebView reads it.
GQuark adapterQuark() {
    // GLib keeps the pointer to a static string without copying it, so the text has to live as
    // long as the process, which a literal does.
    static GQuark quark = g_quark_from_static_string("ostrel-web-view-adapter");
    return quark;
}

// WebKit reports URLs in their normalized form (http://host/ with a path); compare ours the same way.
std::string normalizedURL(const std::string& url) {
    GUri* uri =
        g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
    // Text that does not parse as a URI is compared as it stands.
    if (!uri) return url;
    char* text = g_uri_to_string(uri);
    std::string result = text ? text : url;
    g_free(text);
    g_uri_unref(uri);
    return result;
}

// GTK 4 has no generic "remove from container"; each container takes its child back its own way.
void detachFromParent(GtkWidget* widget) {
    // Does nothing for a widget without a parent, so it can be called twice. The container drops
    // its reference to the child, so the caller must hold one of its own; the adapter does through
    // view_.
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (!parent) return;
    if (GTK_IS_WINDOW(parent)) gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    else if (GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), widget);
    else if (GTK_IS_STACK(parent)) gtk_stack_remove(GTK_STACK(parent), widget);
    else if (GTK_IS_OVERLAY(parent)) {
        // An overlay keeps its main child apart from the widgets laid over it, and each kind is
        // taken out by its own call.
        if (gtk_overlay_get_child(GTK_OVERLAY(parent)) == widget) gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
        else gtk_overlay_remove_overlay(GTK_OVERLAY(parent), widget);
    } else if (GTK_IS_SCROLLED_WINDOW(parent)) gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(parent), nullptr);
    else if (GTK_IS_VIEWPORT(parent)) gtk_viewport_set_child(GTK_VIEWPORT(parent), nullptr);
    else if (GTK_IS_FRAME(parent)) gtk_frame_set_child(GTK_FRAME(parent), nullptr);
    else if (GTK_IS_PANED(parent)) {
        // The widget has a parent of this type, so when it is not the start child it is the end
        // child.
        if (gtk_paned_get_start_child(GTK_PANED(parent)) == widget)
            gtk_paned_set_start_child(GTK_PANED(parent), nullptr);
        else gtk_paned_set_end_child(GTK_PANED(parent), nullptr);
    } else if (GTK_IS_NOTEBOOK(parent)) {
        // Notebook pages are removed by index; -1 means that the widget is not a page of this
        // notebook.
        int page = gtk_notebook_page_num(GTK_NOTEBOOK(parent), widget);
        if (page >= 0) gtk_notebook_remove_page(GTK_NOTEBOOK(parent), page);
    } else if (GTK_IS_GRID(parent)) gtk_grid_remove(GTK_GRID(parent), widget);
    else if (GTK_IS_FIXED(parent)) gtk_fixed_remove(GTK_FIXED(parent), widget);
    else gtk_widget_unparent(widget);
}

std::string withoutQueryAndFragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Runs in every sub-frame, in the browser's world, and tells the view which address a click on a link
// or a form sent there is about to load in that frame. Links aimed at the whole tab ("_top", or
// "_parent" from a frame right below it) and new windows are the main frame's business.
constexpr const char* kFrameReporterChannel = "ostrelFrameNavigation";
// Two seconds in microseconds, the unit of g_get_monotonic_time. A report whose navigation does
// not come, because the page cancelled the click for instance, must not be matched with a later
// main-frame navigation to the same address.
constexpr gint64 kFrameReportLifetime = 2 * G_USEC_PER_SEC;
// Both listeners sit in the capture phase on the document, so they run before handlers on the link
// or form itself, which could stop the event. The click may land on an element inside the link,
// hence the walk up to the nearest a or area with an address. href and action are read as
// properties, which gives absolute URLs.
constexpr const char* kFrameReporterSource = R"JS((function () {
  if (window === window.top) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrelFrameNavigation;
  if (!handler) return;
  var staysInFrame = function (target) {
    var t = String(target || '').toLowerCase();
    if (t === '_top' || t === '_blank') return false;
    if (t === '_parent') return window.parent !== window.top;
    return true;
  };
  document.addEventListener('click', function (event) {
    var node = event.target;
    while (node && !((node.localName === 'a' || node.localName === 'area') && node.href)) node = node.parentElement;
    if (node && staysInFrame(node.target)) handler.postMessage(String(node.href));
  }, true);
  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (form && form.action && staysInFrame(form.target)) handler.postMessage(String(form.action));
  }, true);
})();
)JS";

// Runs in the main frame, in the browser's world, from the document's end: tells the view once the
// page has loaded and drawn a frame after that, or 200 ms after its end if it is still loading or
// draws nothing (as in a tab in the background).
constexpr const char* kDocumentIdleChannel = "ostrelDocumentIdle";
// A requestAnimationFrame callback runs before its frame is painted, so the zero timeout inside it
// moves the message behind the painting. Whichever of the two paths comes first sets sent, and the
// other then does nothing. The readyState test covers a load event that has already passed.
constexpr const char* kDocumentIdleSource = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrelDocumentIdle;
  if (!handler) return;
  var sent = false;
  var send = function () {
    if (sent) return;
    sent = true;
    handler.postMessage(String(location.href));
  };
  var afterLoad = function () { requestAnimationFrame(function () { setTimeout(send, 0); }); };
  setTimeout(send, 200);
  if (document.readyState === 'complete') afterLoad();
  else window.addEventListener('load', afterLoad, { once: true });
})();
)JS";

// Both callers return TRUE to WebKit after this, which tells it that the decision is being
// handled, so the answer has to be given here.
void applyPolicy(WebKitPolicyDecision* decision, NavigationPolicy policy) {
    switch (policy) {
        case NavigationPolicy::allow: webkit_policy_decision_use(decision); break;
        case NavigationPolicy::cancel: webkit_policy_decision_ignore(decision); break;
        case NavigationPolicy::download: webkit_policy_decision_download(decision); break;
    }
}

}  // namespace

// A view related to another adapter shares that adapter's data store, and setup.dataStore is then
// ignored. Without relatedTo or processOf the store must not be null, since the network session is
// read from it.
WebKitWebViewAdapter::WebKitWebViewAdapter(Setup setup)
    : dataStore_(setup.relatedTo ? setup.relatedTo->dataStore_ : std::move(setup.dataStore)),
      contentFilters_(std::move(setup.contentFilters)),
      contentManager_(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // Later code can rely on a registry being there, even if this one starts out of the caller's
    // reach.
    if (!contentFilters_) contentFilters_ = std::make_shared<ContentFilterRegistry>();
    GObject* object;
    // relatedTo wins over processOf. With processOf alone dataStore_ still comes from the setup
    // while the network session is that of the related view, so the caller has to pass a store
    // that belongs to the same session.
    if (WebKitWebView* related = setup.relatedTo ? setup.relatedTo->webKitWebView() : setup.processOf) {
        // A related view takes its network session from the view it is related to.
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                       contentManager_.get(), "settings", setup.settings, nullptr));
    } else {
        object =
            G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", dataStore_->networkSession(),
                                  "user-content-manager", contentManager_.get(), "settings", setup.settings, nullptr));
    }
    view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(object));  // sinks the floating reference
    // A plain back pointer without ownership; the destructor has to clear it because the GObject
    // can outlive the adapter.
    g_object_set_qdata(G_OBJECT(view_.get()), adapterQuark(), this);
    // Signals and channel listeners are in place before the scripts are installed, and nothing has
    // been loaded yet, so no early message or event is missed.
    connectSignals();
    listenOnBrowserChannel(kFrameReporterChannel, [](WebKitWebViewAdapter& self, const std::string& text) {
        // Runs for a click or submit in a sub-frame and stores the address in the same shortened
        // form that takeSubFrameNavigation looks up.
        auto& list = self.subFrameNavigations_;
        // Keeps at most 16 reports: the 17th pushes out the oldest, so a page that sends many
        // cannot make the list grow.
        if (list.size() >= 16) list.erase(list.begin());
        list.push_back({withoutQueryAndFragment(normalizedURL(text)), g_get_monotonic_time()});
    });
    listenOnBrowserChannel(kDocumentIdleChannel, [](WebKitWebViewAdapter& self, const std::string& url) {
        // The address is the document's own location at the time of sending, so the delegate can
        // tell which document it is about.
        if (auto* d = self.delegate()) d->webViewDocumentBecameIdle(url);
    });
    installBrowserScripts();
}

// Connects the handler first and registers the channel after it, so no message can arrive while
// nobody listens. The handler gets the adapter and the message as text.
void WebKitWebViewAdapter::listenOnBrowserChannel(const char* channel, BrowserMessageHandler handle) {
    // Allocated per channel and deleted by the closure's destroy function when the connection
    // goes. It holds a bare adapter pointer, which is why the destructor drops the connections
    // before the members are torn down.
    struct Listener {
        WebKitWebViewAdapter* adapter;
        BrowserMessageHandler handle;
    };
    // The channel name is the signal's detail, so this handler hears that channel's messages and
    // not those of the others on the same content manager.
    gulong id = g_signal_connect_data(
        contentManager_.get(), ("script-message-received::" + std::string(channel)).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            // The browser's scripts send their addresses through String(), so a value of another
            // type is not one of theirs and is dropped.
            if (!jsc_value_is_string(value)) return;
            auto* listener = static_cast<Listener*>(data);
            char* text = jsc_value_to_string(value);
            const std::string message = text ? text : "";
            g_free(text);
            listener->handle(*listener->adapter, message);
        }),
        new Listener{this, handle}, +[](gpointer data, GClosure*) { delete static_cast<Listener*>(data); },
        GConnectFlags(0));
    connections_.emplace_back(contentManager_.get(), id);
    // Registering in the browser's script world keeps the handler out of the page's own
    // window.webkit.messageHandlers.
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), channel, kBrowserScriptWorld);
}

void WebKitWebViewAdapter::installBrowserScripts() {
    // Injected at document start, so the listeners exist before the frame has content to click.
    // The script goes into the top frame too and leaves at once there.
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kFrameReporterSource, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBrowserScriptWorld, nullptr,
                                         nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), script);
    // The content manager holds its own reference to the script, so ours can go.
    webkit_user_script_unref(script);
    WebKitUserScript* idle = webkit_user_script_new_for_world(kDocumentIdleSource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                              kBrowserScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), idle);
    webkit_user_script_unref(idle);
}

// Answers whether a sub-frame has announced this address, and uses the announcement up. Expired
// entries are thrown out on the same pass. A report made at 10.0 s matches a navigation at 11.5 s,
// but at 12.5 s it is 2.5 s old and gone.
bool WebKitWebViewAdapter::takeSubFrameNavigation(const std::string& uri) {
    const gint64 now = g_get_monotonic_time();
    const std::string address = withoutQueryAndFragment(normalizedURL(uri));
    bool found = false;
    std::vector<FrameNavigation> kept;
    for (auto& entry : subFrameNavigations_) {
        if (now - entry.reportedAt > kFrameReportLifetime) continue;
        // One navigation takes one report. If the same link was clicked twice, the second entry is
        // kept for the second navigation.
        if (!found && entry.address == address) {
            found = true;
            continue;
        }
        kept.push_back(std::move(entry));
    }
    subFrameNavigations_ = std::move(kept);
    return found;
}

WebKitWebViewAdapter::~WebKitWebViewAdapter() {
    *alive_ = false;
    // The three timers carry a bare pointer to this object and would fire into freed memory if
    // they were left running.
    cancelTimeout();
    if (finishGuardSource_) g_source_remove(finishGuardSource_);
    if (openingFeaturesSource_) g_source_remove(openingFeaturesSource_);
    // From here on WebKit's signals no longer reach the adapter, so the steps below cannot call
    // back into an object that is half gone.
    connections_.clear();
    channels_.clear();
    replyChannels_.clear();
    // Asynchronous calls started with this cancellable end early with a cancellation error.
    g_cancellable_cancel(cancellable_.get());
    // fromWebKitWebView gives nullptr for this view from now on, although the view itself lives
    // until the idle turn below.
    g_object_set_qdata(G_OBJECT(view_.get()), adapterQuark(), nullptr);
    // Until its last reference goes the page may still try to navigate (a new window dropped before it
    // loaded): nobody wants that page any more.
    g_signal_connect(view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                         // Responses are left to WebKit's default handling; navigations and new
                         // windows are refused.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    // A view nobody drives any more must not stay on screen.
    detachFromParent(widget());
    // The last reference goes on an idle turn: the adapter may be ended from inside one of the view's own
    // signal emissions.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer view) -> gboolean {
            // Drops the reference that view_.release() handed over; the smart pointer no longer
            // counts it.
            g_object_unref(view);
            return G_SOURCE_REMOVE;
        },
        view_.release(), nullptr);
}

// Gives nullptr for a null view, for a view that no adapter made and for one whose adapter has
// already been destroyed.
WebKitWebViewAdapter* WebKitWebViewAdapter::fromWebKitWebView(WebKitWebView* view) {
    if (!view) return nullptr;
    return static_cast<WebKitWebViewAdapter*>(g_object_get_qdata(G_OBJECT(view), adapterQuark()));
}

// Every handler gets the bare adapter pointer as its data. That holds because each connection is
// recorded in connections_, which the destructor clears first.
void WebKitWebViewAdapter::connectSignals() {
    WebKitWebView* v = view_.get();
    auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
        connections_.emplace_back(instance, g_signal_connect(instance, signal, callback, this));
    };
    connect(v, "load-changed", G_CALLBACK(onLoadChanged));
    connect(v, "load-failed", G_CALLBACK(onLoadFailed));
    connect(v, "decide-policy", G_CALLBACK(onDecidePolicy));
    connect(v, "create", G_CALLBACK(onCreate));
    connect(v, "close", G_CALLBACK(onClose));
    connect(v, "ready-to-show", G_CALLBACK(onReadyToShow));
    connect(v, "script-dialog", G_CALLBACK(onScriptDialog));
    connect(v, "run-file-chooser", G_CALLBACK(onRunFileChooser));
    connect(v, "authenticate", G_CALLBACK(onAuthenticate));
    connect(v, "web-process-terminated", G_CALLBACK(onWebProcessTerminated));
    connect(v, "context-menu",
            G_CALLBACK(+[](WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
                localizeContextMenu(menu);
                localizeContextMenuWhenShown(GTK_WIDGET(view));
                return FALSE;  // show it
            }));
    // One handler serves the three properties and tells them apart by the property's name.
    connect(v, "notify::estimated-load-progress", G_CALLBACK(onNotify));
    connect(v, "notify::title", G_CALLBACK(onNotify));
    connect(v, "notify::uri", G_CALLBACK(onNotify));
    // The history list is an object of its own and emits its own signal, which is why the helper
    // takes the instance as a parameter.
    connect(webkit_web_view_get_back_forward_list(v), "changed", G_CALLBACK(onBackForwardChanged));
}

// --- state ---

std::optional<std::string> WebKitWebViewAdapter::url() const {
    // WebKit gives null or an empty string before anything has been loaded; both become nullopt.
    const char* uri = webkit_web_view_get_uri(view_.get());
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

std::optional<std::string> WebKitWebViewAdapter::title() const {
    const char* t = webkit_web_view_get_title(view_.get());
    // WebKit's own title comes first. documentTitle_, which finishWhenTitleKnown read from the
    // page, fills in while WebKit has none. With neither, an empty title stays an empty string and
    // a null one becomes nullopt.
    if ((!t || !*t) && documentTitle_) return documentTitle_;
    if (!t) return std::nullopt;
    return std::string(t);
}

double WebKitWebViewAdapter::estimatedProgress() const {
    return webkit_web_view_get_estimated_load_progress(view_.get());
}
bool WebKitWebViewAdapter::canGoBack() const { return webkit_web_view_can_go_back(view_.get()); }
bool WebKitWebViewAdapter::canGoForward() const { return webkit_web_view_can_go_forward(view_.get()); }
bool WebKitWebViewAdapter::isLoading() const { return webkit_web_view_is_loading(view_.get()); }

ConnectionSecurity WebKitWebViewAdapter::connectionSecurity() const {
    // Filled in with a borrowed pointer, so it is not released here.
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
    // No information (plain http, files, nothing committed yet) means no encryption.
    if (!webkit_web_view_get_tls_info(view_.get(), &certificate, &errors) || !certificate) {
        return ConnectionSecurity::none;
    }
    // A single error flag is enough to leave the secure state.
    return errors == 0 ? ConnectionSecurity::secure : ConnectionSecurity::certificateErrors;
}
double WebKitWebViewAdapter::pageZoom() const { return webkit_web_view_get_zoom_level(view_.get()); }
void WebKitWebViewAdapter::setPageZoom(double zoom) { webkit_web_view_set_zoom_level(view_.get(), zoom); }

// --- loading ---

void WebKitWebViewAdapter::loadRequest(const std::string& url, RequestCachePolicy cachePolicy, double timeoutSeconds) {
    // The timer of an earlier request must not stop the load that begins here.
    cancelTimeout();
    auto request = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(url.c_str()));
    if (cachePolicy == RequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData) {
        // The main resource goes to the server again whatever the caches hold.
        if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
            soup_message_headers_replace(headers, "Pragma", "no-cache");
        }
    }
    // Noted before the load starts, because inferMainFrame compares the coming navigation with it
    // to recognize the browser's own request.
    ownNavigationURL_ = normalizedURL(url);
    startup_trace::markOnce("first-load-request");
    webkit_web_view_load_request(view_.get(), request.get());
    // The time runs until the page commits, finishes or fails; onLoadChanged and onLoadFailed stop
    // the timer.
    startTimeout(timeoutSeconds);
}

void WebKitWebViewAdapter::loadFileURL(const std::string& url, const std::string& /*readAccessURL*/) {
    // A local file gets no time limit, but a timer left from an earlier request still has to go.
    cancelTimeout();
    ownNavigationURL_ = normalizedURL(url);
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

void WebKitWebViewAdapter::reload() { webkit_web_view_reload(view_.get()); }
void WebKitWebViewAdapter::reloadFromOrigin() { webkit_web_view_reload_bypass_cache(view_.get()); }

void WebKitWebViewAdapter::stopLoading() {
    // With the timer gone, a stop asked for here is reported as a cancellation and not as a
    // timeout.
    cancelTimeout();
    webkit_web_view_stop_loading(view_.get());
}

void WebKitWebViewAdapter::goBack() { webkit_web_view_go_back(view_.get()); }
void WebKitWebViewAdapter::goForward() { webkit_web_view_go_forward(view_.get()); }

void WebKitWebViewAdapter::removeFromSuperview() { detachFromParent(widget()); }
void WebKitWebViewAdapter::terminateWebProcess() { webkit_web_view_terminate_web_process(view_.get()); }

void WebKitWebViewAdapter::startTimeout(double seconds) {
    timedOut_ = false;
    // The negated comparison also catches NaN, which would pass a test for seconds <= 0. Zero,
    // negative and infinite values mean no limit.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    // Rounds up to whole milliseconds: 1.5 s gives 1500, and 0.0004 s gives 1 instead of 0.
    timeoutSource_ = g_timeout_add(static_cast<guint>(std::ceil(seconds * 1000)), onTimeout, this);
}

void WebKitWebViewAdapter::cancelTimeout() {
    if (timeoutSource_) g_source_remove(timeoutSource_);
    // Zero stands for no timer, so a second call does not remove a source that is already gone.
    timeoutSource_ = 0;
}

gboolean WebKitWebViewAdapter::onTimeout(gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    // GLib removes this source through the return value. The id is cleared first because stopping
    // the load can lead to onLoadFailed, whose cancelTimeout would otherwise remove the source as
    // well.
    self->timeoutSource_ = 0;
    // Set before the stop, since the load fails as a plain cancellation and onLoadFailed needs the
    // mark to turn it into a timeout.
    self->timedOut_ = true;
    webkit_web_view_stop_loading(self->view_.get());
    return G_SOURCE_REMOVE;
}

void WebKitWebViewAdapter::startDownload(const std::string& url,
                                         std::function<void(std::shared_ptr<WebDownload>)> completion) {
    // WebKit announces the download on its session while this call runs; it is ours, not the page's.
    startingOwnDownload_ = true;
    // takeDownload fills this in if the session announces the download during the call; an adapter
    // left from before must not be mistaken for it.
    ownDownload_.reset();
    WebKitDownload* download = webkit_web_view_download_uri(view_.get(), url.c_str());
    startingOwnDownload_ = false;
    std::shared_ptr<WebDownload> wrapped = std::move(ownDownload_);
    if (download) {
        // The mark tells the session's download-started route to leave this one alone if it is
        // announced after the flag has been lowered.
        WebKitDownloadAdapter::markOwn(download);
        // The download was not announced during the call, so it is wrapped here. Otherwise the
        // adapter made by takeDownload is used, and there is one adapter for one download.
        if (!wrapped) wrapped = std::make_shared<WebKitDownloadAdapter>(download);
        // The call returned a reference of ours; the adapter holds its own.
        g_object_unref(download);
    }
    // Runs before this method returns, with nullptr when no download came about.
    completion(wrapped);
}

// Returns true when the download has found an owner: startDownload, or the delegate. False means
// that there is no delegate and the caller keeps the download.
bool WebKitWebViewAdapter::takeDownload(WebKitDownload* download) {
    if (startingOwnDownload_) {
        ownDownload_ = std::make_shared<WebKitDownloadAdapter>(download);
        return true;
    }
    // The address for which onDecidePolicy last answered "download". It is used up here, so a
    // later download does not inherit it; without one the download's own request address serves.
    std::string fallback;
    if (downloadDecisionURL_) fallback = *downloadDecisionURL_;
    downloadDecisionURL_.reset();
    if (!delegate()) return false;
    auto wrapped = std::make_shared<WebKitDownloadAdapter>(download);
    if (fallback.empty()) fallback = wrapped->originalRequestURL();
    delegate()->webViewDidBecomeDownload(wrapped, fallback);
    return true;
}

// --- signals ---

void WebKitWebViewAdapter::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A load runs from started through committed to finished, and a failure arrives through
    // onLoadFailed before the finish. The flags reset at the start are read by the failure, title
    // and frame logic of that same load.
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (event == WEBKIT_LOAD_FINISHED) startup_trace::markOnce("first-load-finished");
    switch (event) {
        case WEBKIT_LOAD_STARTED: {
            // A finish still waiting for its title goes first, so the order of events stays WebKit's.
            auto alive = self->alive_;
            // The delegate hears of the old page's end here and may destroy the adapter while it
            // does, so the token is tested before another member is touched.
            self->deliverPendingFinish();
            if (!*alive) return;
            // Makes an answer to an earlier document.title question recognizable as outdated in
            // finishWhenTitleKnown.
            ++self->loadGeneration_;
            self->documentTitle_.reset();
            self->loadCommitted_ = false;
            self->loadFailed_ = false;
            self->interruptedByDownload_ = false;
            self->mainLoadPending_ = true;
            self->ownNavigationURL_.reset();
            if (self->delegate()) self->delegate()->webViewDidStartProvisionalNavigation();
            break;
        }
        case WEBKIT_LOAD_REDIRECTED: break;
        case WEBKIT_LOAD_COMMITTED:
            // Kept apart from url(), which already changes when the next navigation starts;
            // navigationSourceURL needs the document that is still shown.
            self->committedURL_ = self->url().value_or("");
            self->documentTitle_.reset();
            self->loadCommitted_ = true;
            self->mainLoadPending_ = false;
            // The time limit covers the wait for the page to commit; a slow rest of the page is
            // not cut off.
            self->cancelTimeout();
            if (self->delegate()) self->delegate()->webViewConnectionSecurityChanged(self->connectionSecurity());
            break;
        case WEBKIT_LOAD_FINISHED:
            self->mainLoadPending_ = false;
            self->cancelTimeout();
            // WebKit finishes a failed load too; the failure was the answer.
            if (!self->loadFailed_ && self->delegate()) self->finishWhenTitleKnown();
            break;
    }
}

gboolean WebKitWebViewAdapter::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                            gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    self->loadFailed_ = true;
    self->mainLoadPending_ = false;
    // The mark is read and cleared together, so it applies to this failure and not to the next
    // one.
    bool timedOut = self->timedOut_;
    self->timedOut_ = false;
    self->cancelTimeout();
    // interruptedByDownload_ was set when the answer to a main-frame response was "download";
    // WebKit then ends the load with an error that stems from that choice.
    NavigationError failure = navigationErrorFrom(uri, error, self->interruptedByDownload_);
    // A stop by our own timer reaches WebKit as a cancellation and is rewritten as a timeout.
    // Another error that happens to arrive after the timer fired keeps its own domain and code.
    if (timedOut && failure.isCancellation) {
        failure.isCancellation = false;
        failure.domain = g_quark_to_string(G_IO_ERROR);
        failure.code = G_IO_ERROR_TIMED_OUT;
        failure.message = "The request timed out.";
    }
    // The second argument is true when the load failed before it committed, so the old document is
    // still in place.
    if (self->delegate()) self->delegate()->webViewDidFailNavigation(failure, !self->loadCommitted_);
    return TRUE;  // no built-in error page: the view keeps what it showed
}

// Say the page /a is shown, a link to /b is clicked and the server redirects to /c: the source of
// the first navigation is /a, that of the redirect is /b.
std::string WebKitWebViewAdapter::navigationSourceURL(bool isRedirect) const {
    // The shown address changes as soon as a navigation starts; who asks is the document still there,
    // or, for a redirect, the address that redirected.
    return isRedirect ? url().value_or("") : committedURL_;
}

// Works out from indirect signs whether a navigation belongs to the main frame; the first sign
// that fits decides. It uses up the noted own address or a sub-frame report, so it must run once
// per decision.
bool WebKitWebViewAdapter::inferMainFrame(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // The browser's own load request is for the main frame. The note is cleared so that a later
    // frame with the same address does not pass for it.
    if (ownNavigationURL_ && uri && normalizedURL(uri) == *ownNavigationURL_) {
        ownNavigationURL_.reset();
        return true;
    }
    // These types are taken as main-frame navigations before the sub-frame reports are looked at.
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return true;
        default: break;
    }
    // A frame below the top said it is about to load this address itself.
    if (uri && takeSubFrameNavigation(uri)) return false;
    // A gesture that no sub-frame has reported is taken as the main frame's. This has to come
    // after the report check, because a click inside a frame is a gesture too.
    if (webkit_navigation_action_is_user_gesture(action)) return true;
    // Sub-frames only load once the page has committed, so a redirect before that is the page's own.
    return webkit_navigation_action_is_redirect(action) && mainLoadPending_;
}

gboolean WebKitWebViewAdapter::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    // The delegate may close the tab while it answers. The copy of the token outlives the adapter
    // and tells whether its members may still be touched.
    auto alive = self->alive_;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            // For a new window inferMainFrame is not run, so the noted address and the frame
            // reports stay for the navigation they belong to.
            bool mainFrame = !newWindow && self->inferMainFrame(action);
            NavigationAction converted = navigationActionFrom(action, !newWindow, mainFrame);
            converted.sourceURL = self->navigationSourceURL(converted.isRedirect);
            if (!self->delegate()) return FALSE;  // WebKit's default: use
            if (converted.isUserGesture && !converted.url.empty()) {
                // Remembers the last eight addresses opened by a gesture. A response carries no
                // gesture information of its own, so the response case below looks its address up
                // here.
                self->gestureURLs_.push_back(normalizedURL(converted.url));
                if (self->gestureURLs_.size() > 8) self->gestureURLs_.erase(self->gestureURLs_.begin());
            }
            NavigationPolicy policy = self->delegate()->webViewDecidePolicyForNavigationAction(converted);
            if (*alive) {
                // onCreate compares the window it is asked for with this address to see that the
                // delegate has already allowed it.
                if (newWindow && policy == NavigationPolicy::allow) self->allowedNewWindowURL_ = converted.url;
                // takeDownload hands this address to the delegate together with the download that
                // follows.
                if (policy == NavigationPolicy::download) self->downloadDecisionURL_ = converted.url;
            }
            // Outside the alive test on purpose: WebKit waits for an answer even if the adapter is
            // gone, and the decision does not depend on it.
            applyPolicy(decision, policy);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            NavigationResponse response = navigationResponseFrom(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            if (!self->delegate()) return FALSE;
            {
                std::string normalized = normalizedURL(response.url);
                auto& g = self->gestureURLs_;
                // The whole normalized address has to match, query included, unlike the shortened
                // comparison for sub-frames. After a redirect the final address counts as a
                // gesture only if that address was recorded as well.
                response.isUserGesture = std::find(g.begin(), g.end(), normalized) != g.end();
            }
            NavigationPolicy policy = self->delegate()->webViewDecidePolicyForNavigationResponse(response);
            if (*alive && policy == NavigationPolicy::download) {
                self->downloadDecisionURL_ = response.url;
                // The page's own load now ends with an error; the flag lets onLoadFailed see it as
                // a result of the download. A sub-frame's download leaves the main load alone.
                if (response.isForMainFrame) self->interruptedByDownload_ = true;
            }
            applyPolicy(decision, policy);
            return TRUE;
        }
        default: return FALSE;
    }
}

GtkWidget* WebKitWebViewAdapter::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    // The new window has no target frame in this view, so the action is neither a main-frame nor a
    // sub-frame navigation here.
    NavigationAction converted = navigationActionFrom(action, /*hasTargetFrame=*/false, false);
    converted.sourceURL = self->navigationSourceURL(false);
    // A target=_blank link has already been decided as a new-window action; a window.open has not.
    bool alreadyDecided = self->allowedNewWindowURL_ && *self->allowedNewWindowURL_ == converted.url;
    // The permission counts for one window; a later window.open to the same address has to be
    // judged anew.
    self->allowedNewWindowURL_.reset();
    if (!self->delegate()) return nullptr;
    auto alive = self->alive_;
    // The token is copied before this call because the delegate may destroy this adapter while it
    // creates the other view.
    if (WebView* created = self->delegate()->webViewCreateWebView(converted)) {
        // Only a view of ours that is related to this one can be handed to WebKit.
        if (auto* adapter = dynamic_cast<WebKitWebViewAdapter*>(created)) {
            adapter->captureOpeningFeatures();
            return adapter->widget();
        }
        // Returning nullptr makes WebKit open no window; a view of another type has no widget that
        // WebKit could use.
        return nullptr;
    }
    // The delegate made no view. For a window.open this is its one chance to see the address as a
    // navigation, and it may handle it elsewhere. The answer is not applied, as there is no
    // decision object here; a link already decided is not asked about twice.
    if (*alive && !alreadyDecided && self->delegate())
        self->delegate()->webViewDecidePolicyForNavigationAction(converted);
    return nullptr;
}

// Holds the finish back until there is a title, so that the delegate can read one when it hears of
// the end. Three events can release it: WebKit's title notification, the document's answer or the
// 250 ms guard. With a title after 40 ms the finish goes out then; with no answer at all it goes
// out after 250 ms.
void WebKitWebViewAdapter::finishWhenTitleKnown() {
    std::optional<std::string> known = title();
    // Set before the early exit too, because deliverPendingFinish does nothing unless a finish is
    // pending.
    finishPending_ = true;
    if (known && !known->empty()) {
        deliverPendingFinish();
        return;
    }
    // Read it from the document (in the browser's world, out of the page's reach); WebKit's own title
    // may still overtake the answer.
    finishGuardSource_ = g_timeout_add(250, onFinishGuard, this);
    // The answer may come after another load has started or the adapter has ended, so the callback
    // takes along the load's number and a weak token to notice both.
    uint64_t generation = loadGeneration_;
    std::weak_ptr<bool> alive = alive_;
    evaluateJavaScript(
        "document.title",
        [this, generation, alive](const JavaScriptResult& result) {
            auto token = alive.lock();
            // The token is tested before loadGeneration_ and finishPending_ are read, since those
            // belong to the adapter. A finish that was already delivered needs no answer any more.
            if (!token || !*token || generation != loadGeneration_ || !finishPending_) return;
            const char* own = webkit_web_view_get_title(view_.get());
            // The page's answer counts if it is a string with text and WebKit still has no title
            // of its own.
            if (result.ok && result.value.is_string() && !result.value.get<std::string>().empty() && (!own || !*own)) {
                // Stored before the delegate is told, so title() gives the same text during the
                // call.
                documentTitle_ = result.value.get<std::string>();
                if (delegate()) delegate()->webViewTitleChanged(documentTitle_);
                if (!*token) return;
            }
            deliverPendingFinish();
        },
        kBrowserScriptWorld);
}

gboolean WebKitWebViewAdapter::onFinishGuard(gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    // The return value ends this source; with the id still set, deliverPendingFinish would remove
    // it a second time.
    self->finishGuardSource_ = 0;
    self->deliverPendingFinish();
    return G_SOURCE_REMOVE;
}

// Can be reached from several paths for one load, but reports the finish once: the first caller
// clears the flag and the others return.
void WebKitWebViewAdapter::deliverPendingFinish() {
    if (finishGuardSource_) g_source_remove(finishGuardSource_);
    finishGuardSource_ = 0;
    if (!finishPending_) return;
    // Cleared before the delegate is called, which may start a new load and come back here through
    // onLoadChanged.
    finishPending_ = false;
    if (delegate()) delegate()->webViewDidFinishNavigation();
}

void WebKitWebViewAdapter::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (self->delegate()) self->delegate()->webViewDidClose();
}

void WebKitWebViewAdapter::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                  gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    // Our own terminateWebProcess() is not news to the delegate.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (self->delegate()) self->delegate()->webViewWebProcessTerminated();
}

void WebKitWebViewAdapter::onNotify(GObject*, GParamSpec* pspec, gpointer data) {
    auto* self = static_cast<WebKitWebViewAdapter*>(data);
    if (!self->delegate()) return;
    const char* name = g_param_spec_get_name(pspec);
    if (g_str_equal(name, "estimated-load-progress"))
        self->delegate()->webViewEstimatedProgressChanged(self->estimatedProgress());
    else if (g_str_equal(name, "title")) {
        // The title callback may destroy the adapter, and the pending finish is checked after it.
        auto alive = self->alive_;
        self->documentTitle_.reset();  // WebKit's own title from now on
        self->delegate()->webViewTitleChanged(self->title());
        // The title a held-back finish was waiting for.
        if (*alive && self->finishPending_ && !self->title().value_or("").empty()) self->deliverPendingFinish();
    } else if (g_str_equal(name, "uri")) self->delegate()->webViewURLChanged(self->url());
}

void WebKitWebViewAdapter::onBackForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                                gpointer data) {
    // The signal says that the list changed, not whether back or forward became possible, so both
    // are asked for again.
    static_cast<WebKitWebViewAdapter*>(data)->publishHistoryFlags();
}

// Reports a flag only when it differs from the last one reported. Going from the first page to a
// second changes back from false to true and leaves forward at false, so one call goes out.
void WebKitWebViewAdapter::publishHistoryFlags() {
    bool back = canGoBack();
    bool forward = canGoForward();
    bool backChanged = back != lastCanGoBack_;
    bool forwardChanged = forward != lastCanGoForward_;
    // Both new values are stored before the delegate hears of either, so a nested call does not
    // report the same change again.
    lastCanGoBack_ = back;
    lastCanGoForward_ = forward;
    // The first callback may destroy the adapter; the token keeps the second one from reading its
    // members.
    auto alive = alive_;
    if (backChanged && delegate()) delegate()->webViewCanGoBackChanged(back);
    if (*alive && forwardChanged && delegate()) delegate()->webViewCanGoForwardChanged(forward);
}

}  // namespace ostrel::gtk
