#pragma once
// Makes the app's web views on WebKitGTK: one persistent network session for every normal view, a fresh
// ephemeral session per private view (shared with the popups it opens), one settings object per view.
#include "platform/WebDownload.h"
#include "platform/WebView.h"
#include "platform/gtk/ContentFilterRegistry.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/WebKitWebsiteDataStore.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::gtk {

class WebKitWebViewFactory : public WebViewFactory {
public:
    // Data in applicationSupportDirectory()/WebKit, caches in cachesDirectory()/WebKit.
    WebKitWebViewFactory();
    WebKitWebViewFactory(const std::filesystem::path& dataDirectory, const std::filesystem::path& cacheDirectory);
    ~WebKitWebViewFactory() override;
    WebKitWebViewFactory(const WebKitWebViewFactory&) = delete;
    WebKitWebViewFactory& operator=(const WebKitWebViewFactory&) = delete;

    // The view is a WebKitWebViewAdapter. relatedTo and dataStore must be views and stores of this factory.
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;

    // The session behind every normal view (the cookie store works on its cookie manager).
    WebKitNetworkSession* persistentNetworkSession() const { return persistentStore_->networkSession(); }
    const std::shared_ptr<WebKitWebsiteDataStore>& persistentDataStore() const { return persistentStore_; }

    // Where compiled content filters are saved, and the filters views can install by identifier.
    WebKitUserContentFilterStore* contentFilterStore() const { return filterStore_.get(); }
    ContentFilterRegistry& contentFilters() { return *filters_; }

    // Downloads that no view's delegate takes (webkit_network_session_download_uri, a view without a
    // delegate). Without a handler, or when the handler keeps no reference, they are cancelled.
    using DownloadStartedHandler = std::function<void(std::shared_ptr<WebDownload>)>;
    void setDownloadStartedHandler(DownloadStartedHandler handler);

    // The user agent a view with this application name sends.
    std::string userAgent(const std::string& applicationName) const;

    // Starts the web process that the next normal view will take, so its launch runs beside the
    // rest of the start-up instead of after it. Without a view that takes it, it lives until
    // dropPrelaunchedPageProcess().
    void prelaunchPageProcess();
    void dropPrelaunchedPageProcess();
    bool hasPrelaunchedPageProcess() const { return static_cast<bool>(spare_); }

private:
    struct DownloadRouter {
        DownloadStartedHandler handler;
    };
    gulong routeDownloads(WebKitNetworkSession* session);
    static void onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer router);

    std::shared_ptr<WebKitWebsiteDataStore> persistentStore_;
    std::shared_ptr<ContentFilterRegistry> filters_ = std::make_shared<ContentFilterRegistry>();
    GObjectPtr<WebKitUserContentFilterStore> filterStore_;
    std::shared_ptr<DownloadRouter> router_ = std::make_shared<DownloadRouter>();
    SignalConnection persistentDownloads_;
    std::string engineUserAgent_;
    GObjectPtr<WebKitWebView> spare_;  // a bare view whose load started the process
};

}  // namespace ostrel::gtk
