/*
 * Builds web views and sets up the sessions, settings and scheme handling behind them. The
 * constructor prepares the default web context and one on-disk session; makeWebView then picks a
 * data store for a new adapter and may give it the process that prelaunchPageProcess started ahead
 * of time. Downloads travel through a router shared by the sessions' signal closures: the view
 * concerned gets the first chance, then the handler set on the factory. Extension scheme requests
 * go to the asking view's handler, are prepared on the main thread, worked on in a worker thread
 * and answered on the main thread again.
 */
#include "platform/gtk/WebKitWebViewFactory.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "platform/gtk/WebKitConversions.h"
#include "platform/gtk/WebKitDownloadAdapter.h"
#include "platform/gtk/RenderingDevice.h"
#include "platform/gtk/WebKitWebViewAdapter.h"

#include <libsoup/soup.h>

namespace ostrel::gtk {

namespace {

constexpr const char* kExtensionScheme = "ostrel-extension";
constexpr guint kSpareRetireSeconds = 3;

// g_bytes_new copies the body, so r may be deleted as soon as this returns. The stream and the
// response length come from the same body, so they agree.
void finishScheme(WebKitURISchemeRequest* request, const URLSchemeResponse& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(r.body.size()));
    webkit_uri_scheme_response_set_status(response, guint(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    // The header map is taken whole: without its own Content-Type a nosniff script would be refused.
    soup_message_headers_replace(headers, "Content-Type", r.mimeType.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Each request goes to the handler of the view that asked; the file is read on a worker thread.
void onExtensionSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* adapter = WebKitWebViewAdapter::fromWebKitWebView(view);
    auto handler = adapter ? adapter->schemeHandler() : nullptr;
    // A view without an adapter, or an adapter without a handler, gets its 404 at once, with no
    // worker involved.
    if (!handler) {
        URLSchemeResponse r;
        r.status = 404;
        r.body = "Resource not found";
        finishScheme(request, r);
        return;
    }
    URLSchemeRequest r;
    r.url = webkit_uri_scheme_request_get_uri(request);
    // The view's address can run ahead of the document shown. With page A committed and a load of
    // B begun, mainFrameURL may be B while documentURL is still A.
    if (const char* uri = webkit_web_view_get_uri(view)) r.mainFrameURL = uri;
    r.documentURL = adapter->committedURL();
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* referer = soup_message_headers_get_one(h, "Referer")) r.referer = referer;
    r.webView = adapter;
    // prepare runs here, on the main thread; only the function it returns goes to the worker. That
    // function must carry its own data, since r is gone when this handler returns, and must leave
    // GTK and WebKit objects alone, since they belong to the main thread.
    auto* job = new std::function<URLSchemeResponse()>(handler->prepare(r));
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Runs in the main context the task was created in. The reference taken when the task
            // was made keeps the request alive until the unref below.
            auto* req = static_cast<WebKitURISchemeRequest*>(data);
            auto* response = static_cast<URLSchemeResponse*>(g_task_propagate_pointer(G_TASK(result), nullptr));
            if (response) finishScheme(req, *response);
            delete response;
            g_object_unref(req);
        },
        g_object_ref(request));
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<std::function<URLSchemeResponse()>*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* work = static_cast<std::function<URLSchemeResponse()>*>(data);
        g_task_return_pointer(t, new URLSchemeResponse((*work)()),
                              [](gpointer p) { delete static_cast<URLSchemeResponse*>(p); });
    });
    // Gives up the creator's reference; the running task holds its own until its callback has
    // returned.
    g_object_unref(task);
}

// The default context is one per process and takes a scheme once, so a second factory must not
// register it again.
void registerExtensionSchemeOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kExtensionScheme, onExtensionSchemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          kExtensionScheme);
}

}  // namespace

WebKitWebViewFactory::WebKitWebViewFactory()
    : WebKitWebViewFactory(paths::applicationSupportDirectory() / "WebKit", paths::cachesDirectory() / "WebKit") {}

WebKitWebViewFactory::WebKitWebViewFactory(const std::filesystem::path& dataDirectory,
                                           const std::filesystem::path& cacheDirectory) {
    // Cookies, storage and caches of every site live here: the user's own eyes only.
    for (const auto& dir : {dataDirectory, cacheDirectory}) {
        fileio::ensureDirectory(dir, fileio::kPrivateDirectoryMode);
        std::error_code ec;
        // Also narrows a directory that existed before with a wider mode. A failure lands in ec
        // and does not throw.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    }

    // Under the C locale WebKit would send "Accept-Language: C".
    static const char* const languages[] = {"zh-CN", "zh", "en", nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
    registerExtensionSchemeOnce();

    auto session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(dataDirectory.c_str(), cacheDirectory.c_str()));
    // The session alone keeps cookies in memory only.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                 (dataDirectory / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    persistentStore_ = std::make_shared<WebKitWebsiteDataStore>(session.get());
    filterStore_ = GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new((dataDirectory / "ContentFilters").c_str()));

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    // The settings object is made only to read the engine's default user agent, the base to which
    // userAgent adds an application name.
    if (const char* agent = webkit_settings_get_user_agent(settings.get())) engineUserAgent_ = agent;

    persistentDownloads_ = SignalConnection(session.get(), routeDownloads(session.get()));
}

WebKitWebViewFactory::~WebKitWebViewFactory() {
    // Sessions of views still alive may go on emitting; they then find no handler.
    router_->handler = nullptr;
    persistentDownloads_.disconnect();
}

// A second call while a spare waits does nothing; once makeWebView has taken it, the next call
// makes another. The spare belongs to the persistent session, so only views of that store can use
// it.
void WebKitWebViewFactory::prelaunchPageProcess() {
    if (spare_) return;
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    preferSoftwareDrawingWithoutGpu(settings.get());
    spare_ = GObjectPtr<WebKitWebView>::retain(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", persistentNetworkSession(), "settings",
                                     settings.get(), nullptr)));
    // The engine starts a view's process at its first load.
    webkit_web_view_load_uri(spare_.get(), "about:blank");
}

void WebKitWebViewFactory::dropPrelaunchedPageProcess() { spare_.reset(); }

// The signal closures share one router, so a new handler also serves sessions connected earlier.
void WebKitWebViewFactory::setDownloadStartedHandler(DownloadStartedHandler handler) {
    router_->handler = std::move(handler);
}

std::string WebKitWebViewFactory::userAgent(const std::string& applicationName) const {
    return userAgentWithApplicationName(engineUserAgent_, applicationName);
}

// The closure owns a shared_ptr copy of the router and deletes it when the closure goes, so the
// router outlives the factory if a session does.
gulong WebKitWebViewFactory::routeDownloads(WebKitNetworkSession* session) {
    // Tied to the session's life: an ephemeral session lives as long as the views that use it.
    return g_signal_connect_data(
        session, "download-started", G_CALLBACK(onDownloadStarted), new std::shared_ptr<DownloadRouter>(router_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DownloadRouter>*>(data); }, GConnectFlags(0));
}

void WebKitWebViewFactory::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    // Copied so that the router lasts through the handler call, even if the closure goes
    // meanwhile.
    auto router = *static_cast<std::shared_ptr<DownloadRouter>*>(data);
    // One the browser asked for itself belongs to the one who asked: adopted once, never twice.
    if (WebKitDownloadAdapter::isOwn(download)) return;
    if (auto* view = WebKitWebViewAdapter::fromWebKitWebView(webkit_download_get_web_view(download))) {
        if (view->takeDownload(download)) return;
    }
    auto wrapped = std::make_shared<WebKitDownloadAdapter>(download);
    if (router->handler) router->handler(wrapped);
}

std::unique_ptr<WebView> WebKitWebViewFactory::makeWebView(const WebViewConfiguration& configuration) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), configuration.developerExtrasEnabled);
    webkit_settings_set_enable_javascript(settings.get(), configuration.javaScriptEnabled);
    webkit_settings_set_user_agent(settings.get(), userAgent(configuration.applicationNameForUserAgent).c_str());
    preferSoftwareDrawingWithoutGpu(settings.get());

    WebKitWebViewAdapter::Setup setup;
    setup.settings = settings.get();
    setup.contentFilters = filters_;
    setup.relatedTo = dynamic_cast<WebKitWebViewAdapter*>(configuration.relatedTo);
    // The store is chosen in order: a related view's, the one passed in, a new ephemeral session,
    // the persistent one. A given dataStore therefore wins over usesNonPersistentDataStore.
    // dynamic_cast gives null for null and for other implementations, which then fall through to
    // the next choice.
    if (!setup.relatedTo) {
        auto* shared = dynamic_cast<WebKitWebsiteDataStore*>(configuration.dataStore);
        if (shared) {
            setup.dataStore = shared->shared_from_this();
        } else if (configuration.usesNonPersistentDataStore) {
            auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
            routeDownloads(session.get());
            setup.dataStore = std::make_shared<WebKitWebsiteDataStore>(session.get());
        } else {
            setup.dataStore = persistentStore_;
        }
    }
    // Worked out before setup is moved from, which empties setup.dataStore. Views that share a
    // process share its session, so an ephemeral or foreign store leaves the spare waiting.
    const bool takesSpare = spare_ && !setup.relatedTo && setup.dataStore == persistentStore_;
    if (takesSpare) setup.processOf = spare_.get();
    auto view = std::make_unique<WebKitWebViewAdapter>(std::move(setup));
    // The timer's callback does nothing itself; removing its source unrefs the bare view.
    // Releasing spare_ leaves it empty, so no second view takes this process and
    // prelaunchPageProcess can start another.
    if (takesSpare) {
        // The bare view stays a while: until the new view's first load has its page in the process, the
        // process would end with the last page it holds.
        g_timeout_add_seconds_full(
            G_PRIORITY_LOW, kSpareRetireSeconds, +[](gpointer) { return G_SOURCE_REMOVE; }, spare_.release(),
            g_object_unref);
    }
    if (!configuration.drawsBackground) {
        // Alpha 0 lets what lies behind the widget show where the page paints no background.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view->widget()), &clear);
    }
    return view;
}

}  // namespace ostrel::gtk
