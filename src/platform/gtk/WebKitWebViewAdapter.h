#pragma once
// One WebKitWebView behind the platform WebView interface. Made by WebKitWebViewFactory.
//
// Where WebKitGTK differs from what the interface describes:
// - Navigation actions carry no frame. targetIsMainFrame is inferred: true for loads this adapter started,
//   back/forward, reloads, user gestures and redirects of a main-frame load not yet committed; false for
//   the rest (iframe loads, scripted navigations without a gesture), so an iframe's own loads are not taken
//   for the page's. A link the user clicks inside an iframe still counts as the main frame.
// - hasHTTPBody is inferred from the method (POST, PUT); shouldPerformDownload is never set.
// - Script messages carry no frame: the frame reported is the view's main frame at delivery.
// - WebKit sends a page's title a moment after the load finished; the finish is held back until the
//   title is known (WebKit's own, or read from the document; at most 0.25 s), so title() at finish is the
//   page's.
// - WebKit's own error pages are suppressed: after a failure the view keeps what it showed.
// - A request timeout covers the time until the page commits; a load stopped by it fails with
//   G_IO_ERROR_TIMED_OUT (not as a cancellation).
// - Window features are not known when "create" fires: they reach the new view's delegate with
//   webViewReadyToShow ("ready-to-show"), before the new view loads anything. They are read from the
//   new view's window properties on the first turn after "create", before the page sets its window
//   frame (which would fill in a size the page never asked for). Geometry members are reported only
//   when non-zero (WebKitGTK cannot tell 0 from not given).
// - Script dialogs carry no frame: frameURL is always nullopt. File inputs never say whether they
//   allow directories. An authentication answered with default handling after the signal returned
//   is cancelled.
// - A view whose adapter is gone answers every further navigation with "ignore", so a window the
//   delegate dropped never loads its page.
#include "platform/URLSchemeHandler.h"
#include "platform/WebView.h"
#include "platform/gtk/ContentFilterRegistry.h"
#include "platform/gtk/GLibScheduler.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/WebKitWebsiteDataStore.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gtk {

class WebKitWebViewAdapter : public WebView {
public:
    struct Setup {
        std::shared_ptr<WebKitWebsiteDataStore> dataStore;  // ignored when relatedTo is set (its store is used)
        WebKitSettings* settings = nullptr;                 // borrowed; the view keeps its own reference
        std::shared_ptr<ContentFilterRegistry> contentFilters;
        WebKitWebViewAdapter* relatedTo = nullptr;  // shares its web process and network session
        // A bare view of dataStore's session whose web process this one takes (relatedTo unset).
        WebKitWebView* processOf = nullptr;
    };

    explicit WebKitWebViewAdapter(Setup setup);
    ~WebKitWebViewAdapter() override;
    WebKitWebViewAdapter(const WebKitWebViewAdapter&) = delete;
    WebKitWebViewAdapter& operator=(const WebKitWebViewAdapter&) = delete;

    // The widget the UI places; the adapter keeps its own reference, so unparenting does not destroy it.
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* webKitWebView() const { return view_.get(); }
    // The adapter wrapping a view, or nullptr.
    static WebKitWebViewAdapter* fromWebKitWebView(WebKitWebView* view);

    // A download WebKit started for this view; the delegate gets it (one the browser asked for with
    // startDownload goes to the one who asked). False when nobody takes it.
    bool takeDownload(WebKitDownload* download);
    void startDownload(const std::string& url, std::function<void(std::shared_ptr<WebDownload>)> completion) override;

    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }

    std::optional<std::string> url() const override;
    std::optional<std::string> title() const override;
    double estimatedProgress() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override;
    ConnectionSecurity connectionSecurity() const override;

    void loadRequest(const std::string& url, RequestCachePolicy cachePolicy, double timeoutSeconds) override;
    // WebKitGTK reads file URLs directly and has no per-load read-access grant; readAccessURL is not used.
    void loadFileURL(const std::string& url, const std::string& readAccessURL) override;
    void reload() override;
    void reloadFromOrigin() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;

    double pageZoom() const override;
    void setPageZoom(double zoom) override;

    void evaluateJavaScript(const std::string& script, std::function<void(const JavaScriptResult&)> completion,
                            const std::string& worldName = {}) override;

    void addUserScript(const UserScript& script) override;
    void removeAllUserScripts() override;
    // Only lists already compiled and registered in the ContentFilterRegistry can be installed.
    void addContentRuleList(const std::string& identifier) override;
    void removeAllContentRuleLists() override;
    void registerScriptMessageChannel(const std::string& name, const std::string& worldName) override;
    void unregisterScriptMessageChannel(const std::string& name, const std::string& worldName) override;
    void registerScriptMessageReplyChannel(const std::string& name, const std::string& worldName) override;
    void unregisterScriptMessageReplyChannel(const std::string& name, const std::string& worldName) override;
    void callAsyncJavaScript(const std::string& body, std::function<void(const JavaScriptResult&)> completion,
                             const std::string& worldName = {}) override;
    void setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler) override {
        schemeHandler_ = std::move(handler);
    }
    const std::shared_ptr<URLSchemeHandler>& schemeHandler() const { return schemeHandler_; }
    const std::string& committedURL() const { return committedURL_; }

    std::optional<std::vector<uint8_t>> interactionState() const override;
    bool restoreInteractionState(const std::vector<uint8_t>& state) override;

    WebsiteDataStore& websiteDataStore() override { return *dataStore_; }
    const std::shared_ptr<WebKitWebsiteDataStore>& sharedDataStore() const { return dataStore_; }

    void removeFromSuperview() override;
    void terminateWebProcess() override;

private:
    // One registered channel name; the worlds it is registered in share the one detailed signal.
    struct Channel {
        WebKitWebViewAdapter* owner = nullptr;
        std::string name;
        std::set<std::string> worlds;
        SignalConnection connection;
    };

    void connectSignals();
    void startTimeout(double seconds);
    void cancelTimeout();
    void publishHistoryFlags();
    bool inferMainFrame(WebKitNavigationAction* action);
    std::string navigationSourceURL(bool isRedirect) const;
    void deliverScriptMessage(const std::string& channel, JSCValue* value);
    void deliverScriptMessageWithReply(const std::string& channel, JSCValue* value, WebKitScriptMessageReply* reply);
    void finishWhenTitleKnown();
    void deliverPendingFinish();

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static void onReadyToShow(WebKitWebView*, gpointer self);
    // What the page asked for when it opened this view, read before anything else changes it.
    void captureOpeningFeatures();
    WindowFeatures currentWindowFeatures() const;
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onNotify(GObject*, GParamSpec* pspec, gpointer self);
    static void onBackForwardChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
    static gboolean onTimeout(gpointer self);
    static gboolean onFinishGuard(gpointer self);

    // The delegate hears nothing while a termination step waits on the main loop: page events then
    // must not change the model being written.
    WebViewDelegate* delegate() const { return isInQuietWait() ? nullptr : delegate_; }

    WebViewDelegate* delegate_ = nullptr;
    std::shared_ptr<WebKitWebsiteDataStore> dataStore_;
    std::shared_ptr<ContentFilterRegistry> contentFilters_;
    GObjectPtr<WebKitUserContentManager> contentManager_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GCancellable> cancellable_;
    std::vector<SignalConnection> connections_;
    std::map<std::string, std::unique_ptr<Channel>> channels_;  // by channel name
    std::map<std::string, std::unique_ptr<Channel>> replyChannels_;
    std::shared_ptr<URLSchemeHandler> schemeHandler_;
    // Cleared on destruction; a handler whose delegate call ended the adapter checks it before going on.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // The main-frame load in progress.
    bool loadCommitted_ = false;
    bool loadFailed_ = false;
    bool mainLoadPending_ = false;
    bool interruptedByDownload_ = false;
    std::string committedURL_;                     // the document's address as of its commit
    std::optional<std::string> ownNavigationURL_;  // normalized URL of the load this adapter asked for
    // Links followed and forms sent inside sub-frames, as the frames themselves report them just before
    // the engine asks about the navigation: the engine's navigation action does not say which frame.
    struct FrameNavigation {
        std::string address;  // without query and fragment
        gint64 reportedAt;    // monotonic microseconds
    };
    std::vector<FrameNavigation> subFrameNavigations_;
    void installBrowserScripts();
    // Messages of the browser's world on `channel` that are strings go to `handle`.
    using BrowserMessageHandler = void (*)(WebKitWebViewAdapter& self, const std::string& message);
    void listenOnBrowserChannel(const char* channel, BrowserMessageHandler handle);
    bool takeSubFrameNavigation(const std::string& uri);
    std::optional<std::string> allowedNewWindowURL_;  // a new-window action the delegate allowed
    std::optional<std::string> downloadDecisionURL_;  // the URL our last 'download' answer was for
    std::vector<std::string> gestureURLs_;            // normalized URLs of the latest navigations the person started
    bool startingOwnDownload_ = false;                // inside webkit_web_view_download_uri
    std::shared_ptr<WebDownload> ownDownload_;        // what download-started handed over meanwhile
    uint64_t loadGeneration_ = 0;
    bool finishPending_ = false;
    std::optional<std::string> documentTitle_;  // read from the page while WebKit's own title is not there yet
    guint finishGuardSource_ = 0;               // a page too busy to answer does not hold its finish for long
    guint timeoutSource_ = 0;
    bool timedOut_ = false;

    std::optional<WindowFeatures> openingFeatures_;
    guint openingFeaturesSource_ = 0;

    bool lastCanGoBack_ = false;
    bool lastCanGoForward_ = false;
};

}  // namespace ostrel::gtk
