#include "platform/gtk/WebKitWebViewFactory.h"

#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "platform/gtk/WebKitConversions.h"
#include "platform/gtk/WebKitDownloadAdapter.h"
#include "platform/gtk/WebKitWebViewAdapter.h"

namespace ostrel::gtk {

WebKitWebViewFactory::WebKitWebViewFactory()
    : WebKitWebViewFactory(paths::applicationSupportDirectory() / "WebKit", paths::cachesDirectory() / "WebKit") {}

WebKitWebViewFactory::WebKitWebViewFactory(const std::filesystem::path& dataDirectory,
                                           const std::filesystem::path& cacheDirectory) {
    // Cookies, storage and caches of every site live here: the user's own eyes only.
    for (const auto& dir : {dataDirectory, cacheDirectory}) {
        fileio::ensureDirectory(dir, fileio::kPrivateDirectoryMode);
        std::error_code ec;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    }

    // Under the C locale WebKit would send "Accept-Language: C".
    static const char* const languages[] = {"zh-CN", "zh", "en", nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);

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
    if (const char* agent = webkit_settings_get_user_agent(settings.get())) engineUserAgent_ = agent;

    persistentDownloads_ = SignalConnection(session.get(), routeDownloads(session.get()));
}

WebKitWebViewFactory::~WebKitWebViewFactory() {
    // Sessions of views still alive may go on emitting; they then find no handler.
    router_->handler = nullptr;
    persistentDownloads_.disconnect();
}

void WebKitWebViewFactory::setDownloadStartedHandler(DownloadStartedHandler handler) {
    router_->handler = std::move(handler);
}

std::string WebKitWebViewFactory::userAgent(const std::string& applicationName) const {
    return userAgentWithApplicationName(engineUserAgent_, applicationName);
}

gulong WebKitWebViewFactory::routeDownloads(WebKitNetworkSession* session) {
    // Tied to the session's life: an ephemeral session lives as long as the views that use it.
    return g_signal_connect_data(
        session, "download-started", G_CALLBACK(onDownloadStarted), new std::shared_ptr<DownloadRouter>(router_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DownloadRouter>*>(data); }, GConnectFlags(0));
}

void WebKitWebViewFactory::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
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

    WebKitWebViewAdapter::Setup setup;
    setup.settings = settings.get();
    setup.contentFilters = filters_;
    setup.relatedTo = dynamic_cast<WebKitWebViewAdapter*>(configuration.relatedTo);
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
    return std::make_unique<WebKitWebViewAdapter>(std::move(setup));
}

}  // namespace ostrel::gtk
