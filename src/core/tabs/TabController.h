#pragma once
// The object behind one live tab: owns its web view, answers the page's navigation and UI events
// and keeps the tab's record in step through its host (TabHost::updateTab). The session owns it and
// ends it with destroy(); anything that may outlive it holds it weakly.
#include "core/common/BrowserTab.h"
#include "core/common/UserAgent.h"
#include "core/tabs/TabStateSnapshot.h"
#include "platform/Scheduler.h"
#include "platform/WebView.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ostrel {

class BrowserSettings;
class ExtensionManager;
class TabAutoFillChannel;
class TabHost;
class TabPageDialogs;
struct TabServices;

class TabController : public WebViewDelegate, public std::enable_shared_from_this<TabController> {
public:
    static constexpr const char* safariApplicationNameForUserAgent = kApplicationNameForUserAgent;
    static constexpr double kRequestTimeout = 60;
    static constexpr double kRestoreWatchdogDelay = 1.2;
    static constexpr double kAutoRefreshDelay = 0.35;
    // How long a tab's first page waits for the ad-block lists still compiling before it loads anyway:
    // the first compile of both lists takes seconds on a slow machine.
    static constexpr double kRuleListWaitDeadline = 10.0;

    // Builds the web view and starts the first navigation (a normal tab waits for the cookies). The
    // host's services serve the tab for as long as it lives.
    static std::shared_ptr<TabController> make(std::string tabID, TabHost& host, std::optional<std::string> initialURL,
                                               bool isPrivate, std::optional<TabStateSnapshot> restoring,
                                               WebViewFactory& factory, WebsiteDataStore* sharedPrivateStore = nullptr);
    ~TabController() override;

    const std::string& tabID() const { return tabID_; }
    WebView* webView() const { return webView_.get(); }
    bool isPrivateTab() const { return isPrivateTab_; }
    bool isRestoringFromSnapshot() const { return restore_.fromSnapshot; }
    const std::optional<std::string>& lastTargetURL() const { return lastTargetURL_; }
    bool lastNavigationFailed() const { return lastNavigationFailed_; }
    double lastKnownScrollPositionY() const { return restore_.knownScrollY; }
    void detachFromSession() { host_ = nullptr; }
    // The owner; none once detached.
    TabHost* host() const { return host_; }
    ExtensionManager& extensionManager() const { return extensions_; }

    // Content protection (user scripts and rule lists) after a settings change.
    void applyContentProtectionSettings(bool evaluateLiveScripts);

    // Loading and page commands.
    void load(const std::string& url);
    void reload();
    void reloadFromOrigin();
    void stopLoading();
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void goBack();
    void goForward();
    void destroy();

    // Snapshots and restore.
    std::optional<TabStateSnapshot> makeSnapshot(std::optional<double> scrollPositionY);
    void captureSnapshotWithScrollPosition(double timeoutSeconds,
                                           std::function<void(std::optional<TabStateSnapshot>)> completion);
    TabRestorePolicy::Strategy restore(const TabStateSnapshot& snapshot, const std::optional<std::string>& fallbackURL);
    void restoreScrollPosition(double y);

    static double zoomedIn(double zoom);
    static double zoomedOut(double zoom);

    // WebViewDelegate
    void webViewEstimatedProgressChanged(double progress) override;
    void webViewTitleChanged(const std::optional<std::string>& title) override;
    void webViewURLChanged(const std::optional<std::string>& url) override;
    void webViewCanGoBackChanged(bool value) override;
    void webViewCanGoForwardChanged(bool value) override;
    void webViewConnectionSecurityChanged(ConnectionSecurity security) override;
    void webViewDidStartProvisionalNavigation() override;
    void webViewDidFinishNavigation() override;
    void webViewDocumentBecameIdle(const std::string& url) override;
    void webViewDidFailNavigation(const NavigationError& error, bool provisional) override;
    NavigationPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) override;
    NavigationPolicy webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) override;
    void webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download,
                                  const std::string& fallbackURL) override;
    void webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                        const ScriptMessageFrame& frame) override;
    void webViewDidReceiveScriptMessageWithReply(const std::string& channel, const nlohmann::json& body,
                                                 const ScriptMessageFrame& frame, ScriptMessageReply reply) override;
    void webViewDidClose() override;
    // Page dialogs and new windows go to the tab's TabPageDialogs.
    WebView* webViewCreateWebView(const NavigationAction& action) override;
    bool webViewRunJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                                   std::function<void()> completion) override;
    bool webViewRunJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                                     std::function<void(bool)> completion) override;
    bool webViewRunJavaScriptPrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                                    const std::optional<std::string>& frameURL,
                                    std::function<void(std::optional<std::string>)> completion) override;
    bool webViewRunOpenPanel(const OpenPanelParameters& parameters,
                             std::function<void(std::optional<std::vector<std::string>>)> completion) override;
    void webViewDidReceiveAuthenticationChallenge(const AuthenticationChallenge& challenge,
                                                  std::function<void(const AuthenticationAnswer&)> completion) override;

    // Dialogs of this tab waiting until its page is the one the window shows.
    size_t waitingPageDialogCount() const;

private:
    TabController(std::string tabID, TabHost& host, std::optional<std::string> initialURL, bool isPrivate,
                  const std::optional<TabStateSnapshot>& restoring);
    void setupWebView(WebViewFactory& factory, WebsiteDataStore* sharedPrivateStore);
    void startFirstNavigation(std::optional<std::string> initialURL, std::optional<TabStateSnapshot> restoring);
    void applyContentProtection(WebView& view);
    void installUserScripts(WebView& view);
    uint64_t scriptsStorageGeneration_ = 0;
    void syncExtensionChannels(WebView& view);
    std::vector<std::pair<std::string, std::string>> extensionChannels_;  // (channel, world)
    void cancelRestoration();
    void scheduleRestoreWatchdog();
    void handleNavigationFailure(const NavigationError& error, bool wasRestoring);
    // The view shows a page of its own, not nothing or a blank one.
    bool viewShowsPage() const;
    void resolveSiteIcon();
    void finishReloadFromOrigin(const std::string& normalized, bool rewritten);
    BrowserSettings& settings() const { return settings_; }
    // Its own loads and history go ahead; what the page asks for is held to the extension-page rule.
    bool pageMayOpen(const NavigationAction& action) const;
    Scheduler& scheduler() const { return scheduler_; }
    void update(const std::function<void(BrowserTab&)>& mutate);
    std::optional<BrowserTab> record() const;

    std::string tabID_;
    std::unique_ptr<WebView> webView_;
    TabHost* host_;  // the owner; never outlives it
    // The host's, kept so a detached tab still has them.
    const TabServices& services_;
    BrowserSettings& settings_;
    ExtensionManager& extensions_;
    Scheduler& scheduler_;
    // Where bringing back a saved page stands, in one place: every load, reload and finish reads and
    // clears it together.
    struct RestoreState {
        bool fromSnapshot = false;               // the engine is replaying saved state now
        std::optional<std::string> fallbackURL;  // loaded if the replay shows nothing
        bool fallbackTried = false;              // at most one fallback per restore
        bool refreshAfterFinish = false;         // an old snapshot: reload once it is shown
        bool scrollAfterLoad = false;            // scroll to knownScrollY when the next load ends
        double knownScrollY = 0;
    };
    RestoreState restore_;
    std::optional<std::string> lastTargetURL_;
    // What load() last asked for, until the engine's first decision on the main frame: the browser's
    // own loads are never turned into sign-in popups (a popup's fallback tab would open another).
    std::optional<std::string> ownLoadURL_;
    bool lastNavigationFailed_ = false;
    DelayedWork restoreWatchdog_;
    bool isPrivateTab_;
    // Hosts this tab upgraded to https whose server sent the browser back to http: upgrading them
    // again would loop, so they stay on http in this tab.
    std::set<std::string> upgradedHosts_;
    std::set<std::string> upgradeExemptHosts_;
    // When the page's frames last started downloads by themselves (monotonic seconds).
    std::deque<double> automaticDownloadStarts_;

    // Declared last, so they go first, while the rest of the tab still stands.
    std::unique_ptr<TabAutoFillChannel> autoFill_;
    std::unique_ptr<TabPageDialogs> pageDialogs_;
};

}  // namespace ostrel
