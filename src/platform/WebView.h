#pragma once
// The web view as the tab logic needs it: the platform layer wraps a WebKitWebView in it, tests use a
// fake that records calls and emits events. Shaped by what a tab does with its page, nothing more.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ConnectionSecurity.h"

namespace ostrel {

class WebsiteDataStore;
class WebDownload;
class WebView;
class URLSchemeHandler;

// Answers a page message sent on a reply channel (the page's postMessage promise); call exactly once.
using ScriptMessageReply = std::function<void(const nlohmann::json& value)>;

enum class UserScriptInjectionTime { atDocumentStart, atDocumentEnd };

// The isolated world the browser's own scripts and channels live in, page scripts out of reach.
// Each world costs every frame a script global of its own, so the views' own helpers use it too.
inline constexpr const char* kBrowserScriptWorld = "ostrel-browser";

struct UserScript {
    std::string name;  // resource name or a label; for debugging and tests
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::atDocumentEnd;
    bool forMainFrameOnly = false;
    // Empty: the page's own world. Otherwise an isolated world the page's scripts cannot reach.
    std::string worldName;
    std::vector<std::string> allowList;  // URL patterns; empty = every page
    std::vector<std::string> blockList;
    bool isStyleSheet = false;  // CSS injected as a user style sheet
};

enum class NavigationPolicy { allow, cancel, download };

enum class RequestCachePolicy { useProtocolCachePolicy, reloadIgnoringLocalAndRemoteCacheData };

struct NavigationAction {
    std::string url;  // the request's URL; empty when it has none
    std::string httpMethod = "GET";
    bool hasHTTPBody = false;
    bool hasTargetFrame = true;  // false: the page asked for a new window
    bool targetIsMainFrame = true;
    bool shouldPerformDownload = false;
    bool isRedirect = false;
    bool isUserGesture = false;
    // Back, forward or reload: an entry this view has already shown.
    bool isHistoryNavigation = false;
    // The address of the page that asks: the document the view (the opener, for a new window) had
    // committed, or the address being redirected. Empty when the view had shown nothing.
    std::string sourceURL;
};

struct NavigationResponse {
    std::string url;
    bool isHTTP = false;
    int statusCode = 0;
    std::string mimeType;
    std::map<std::string, std::string> headers;  // names lower-cased
    bool canShowMIMEType = true;
    bool isForMainFrame = true;
    // The navigation that led here was started by the person (a click, a key), not by the page.
    bool isUserGesture = false;
};

struct NavigationError {
    std::string failingURL;             // empty when unknown
    bool isCancellation = false;        // a load replaced by another, or stopped
    bool isPolicyInterruption = false;  // the browser itself cancelled it (policy or download)
    std::string domain;
    int code = 0;
    std::string message;
};

// The frame a page message came from; the origin is what the engine reports, never the message.
struct ScriptMessageFrame {
    std::string origin;  // scheme://host[:port]
    std::string url;
    bool isMainFrame = true;
};

struct JavaScriptResult {
    bool ok = false;
    nlohmann::json value;  // the result as JSON (strings, numbers, objects, null)
    std::string error;
};

// What a page asked for when it opened a window (window.open); a member the page did not give is absent.
struct WindowFeatures {
    std::optional<double> x{};
    std::optional<double> y{};
    std::optional<double> width{};
    std::optional<double> height{};
    // false: the page asked for the bar hidden; absent counts as visible
    std::optional<bool> menuBarVisibility{};
    std::optional<bool> toolbarsVisibility{};
    std::optional<bool> statusBarVisibility{};
};

// What a file input allows.
struct OpenPanelParameters {
    bool allowsMultipleSelection = false;
    bool allowsDirectories = false;
};

enum class AuthenticationScheme { basic, digest, defaultScheme, other };

// A server (or proxy) asks for credentials.
struct AuthenticationChallenge {
    std::string host;
    int port = 0;
    std::optional<std::string> realm;
    AuthenticationScheme scheme = AuthenticationScheme::other;
    bool isForProxy = false;
    bool isRetry = false;  // an earlier credential was refused
};

enum class AuthenticationDisposition { useCredential, cancel, performDefaultHandling };

struct AuthenticationAnswer {
    AuthenticationDisposition disposition = AuthenticationDisposition::cancel;
    std::string user;  // useCredential only; kept for this session, never stored
    std::string password;
};

// Events from the page; everything arrives on the main thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void webViewEstimatedProgressChanged(double progress) {}
    virtual void webViewTitleChanged(const std::optional<std::string>& title) {}
    virtual void webViewURLChanged(const std::optional<std::string>& url) {}
    virtual void webViewCanGoBackChanged(bool canGoBack) {}
    virtual void webViewCanGoForwardChanged(bool canGoForward) {}
    // After each committed main-frame load.
    virtual void webViewConnectionSecurityChanged(ConnectionSecurity security) {}

    virtual void webViewDidStartProvisionalNavigation() {}
    virtual void webViewDidFinishNavigation() {}
    // The main frame's document at `url` has loaded and drawn its first frame since (or has been
    // loading a while after its end): the time for work that must not hold its first paint.
    virtual void webViewDocumentBecameIdle(const std::string& url) {}
    // provisional: the load failed before anything of the new page was shown
    virtual void webViewDidFailNavigation(const NavigationError& error, bool provisional) {}
    virtual NavigationPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) {
        return NavigationPolicy::allow;
    }
    virtual NavigationPolicy webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) {
        return NavigationPolicy::allow;
    }
    virtual void webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download,
                                          const std::string& fallbackURL) {}
    virtual void webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                                const ScriptMessageFrame& frame) {}
    // A message on a channel registered with a reply; the default answers null at once.
    virtual void webViewDidReceiveScriptMessageWithReply(const std::string& channel, const nlohmann::json& body,
                                                         const ScriptMessageFrame& frame, ScriptMessageReply reply) {
        reply(nullptr);
    }
    // The page wants a new window (window.open, or a target=_blank link whose decision allowed it). Return a
    // view made with WebViewConfiguration::relatedTo = this view to give the page a real window (a popup);
    // the delegate keeps owning it. nullptr: no window; a window.open is then also offered to
    // webViewDecidePolicyForNavigationAction as an action without a target frame.
    virtual WebView* webViewCreateWebView(const NavigationAction& action) { return nullptr; }
    // The page closed its own window (window.close()).
    virtual void webViewDidClose() {}
    // This view, returned by an opener's webViewCreateWebView, is about to be shown; features are what the
    // page asked for. The engine may tell them only now, after the page already has its window object but
    // before the view loads anything.
    virtual void webViewReadyToShow(const WindowFeatures& features) {}

    // JavaScript alert, confirm and prompt. frameURL: the URL of the frame that opened the dialog, nullopt
    // when the engine does not say. Returning true, the delegate answers through completion exactly once,
    // now or later (the page's script waits until then); false leaves the dialog to the engine and the
    // completion is never called. A prompt's nullopt answer is a cancel.
    virtual bool webViewRunJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                                           std::function<void()> completion) {
        return false;
    }
    virtual bool webViewRunJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                                             std::function<void(bool)> completion) {
        return false;
    }
    virtual bool webViewRunJavaScriptPrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                                            const std::optional<std::string>& frameURL,
                                            std::function<void(std::optional<std::string>)> completion) {
        return false;
    }
    // A file input asks for files: paths chosen, or nullopt when cancelled. Same contract as the dialogs.
    virtual bool webViewRunOpenPanel(const OpenPanelParameters& parameters,
                                     std::function<void(std::optional<std::vector<std::string>>)> completion) {
        return false;
    }
    // HTTP authentication; completion exactly once. performDefaultHandling is the engine's own handling when
    // answered before this returns; answered later it cancels.
    virtual void webViewDidReceiveAuthenticationChallenge(const AuthenticationChallenge& challenge,
                                                          std::function<void(const AuthenticationAnswer&)> completion) {
        completion(AuthenticationAnswer{AuthenticationDisposition::performDefaultHandling, {}, {}});
    }
    // The web process ended (crash or memory kill).
    virtual void webViewWebProcessTerminated() {}
};

class WebView {
public:
    virtual ~WebView() = default;

    virtual void setDelegate(WebViewDelegate* delegate) = 0;

    // nullopt when the view shows nothing yet.
    virtual std::optional<std::string> url() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual double estimatedProgress() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    virtual ConnectionSecurity connectionSecurity() const = 0;

    virtual void loadRequest(const std::string& url, RequestCachePolicy cachePolicy, double timeoutSeconds) = 0;
    virtual void loadFileURL(const std::string& url, const std::string& readAccessURL) = 0;
    virtual void reload() = 0;
    virtual void reloadFromOrigin() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    virtual double pageZoom() const = 0;
    virtual void setPageZoom(double zoom) = 0;

    // Runs script in the page (the page's world when worldName is empty) and reports its value.
    virtual void evaluateJavaScript(const std::string& script, std::function<void(const JavaScriptResult&)> completion,
                                    const std::string& worldName = {}) = 0;

    virtual void addUserScript(const UserScript& script) = 0;
    virtual void removeAllUserScripts() = 0;
    virtual void addContentRuleList(const std::string& identifier) = 0;
    virtual void removeAllContentRuleLists() = 0;
    // Page messages on this channel reach the delegate; worldName as for user scripts.
    virtual void registerScriptMessageChannel(const std::string& name, const std::string& worldName) = 0;
    virtual void unregisterScriptMessageChannel(const std::string& name, const std::string& worldName) = 0;
    // Channels whose postMessage returns a promise the delegate settles.
    virtual void registerScriptMessageReplyChannel(const std::string& name, const std::string& worldName) {}
    virtual void unregisterScriptMessageReplyChannel(const std::string& name, const std::string& worldName) {}
    // Runs body as an async function (it may await and return) and reports the settled value.
    virtual void callAsyncJavaScript(const std::string& body, std::function<void(const JavaScriptResult&)> completion,
                                     const std::string& worldName = {}) {
        evaluateJavaScript("(function(){" + body + "})()", std::move(completion), worldName);
    }
    // Serves the "ostrel-extension" scheme for this view; nullptr removes it.
    virtual void setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler) {}

    // The engine's opaque back-forward state. Restoring it rebuilds the back-forward list and loads its
    // current entry; false (and nothing changed) when the bytes are not such a state.
    virtual std::optional<std::vector<uint8_t>> interactionState() const = 0;
    virtual bool restoreInteractionState(const std::vector<uint8_t>& state) = 0;

    virtual WebsiteDataStore& websiteDataStore() = 0;

    // Takes the view out of whatever container shows it.
    virtual void removeFromSuperview() = 0;
    // Ends the view's web process at once (used when a page is put to sleep).
    virtual void terminateWebProcess() {}
    // Downloads the address in this view's context (its cookies). The download goes to completion
    // only, never to the delegate's webViewDidBecomeDownload; nullptr when the view cannot download.
    virtual void startDownload(const std::string& url, std::function<void(std::shared_ptr<WebDownload>)> completion) {
        completion(nullptr);
    }
};

struct WebViewConfiguration {
    bool usesNonPersistentDataStore = false;  // private tabs: nothing on disk, nothing shared
    // Share this view's store instead (a private tab's popup keeps its opener's data).
    WebsiteDataStore* dataStore = nullptr;
    std::string applicationNameForUserAgent;
    bool developerExtrasEnabled = true;
    bool javaScriptEnabled = true;
    // false: the view paints nothing behind the page (a popup over its popover's own background).
    bool drawsBackground = true;
    // A view the page asked for (window.open) is created related to its opener.
    WebView* relatedTo = nullptr;
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    virtual std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace ostrel
