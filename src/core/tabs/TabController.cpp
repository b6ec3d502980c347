/*
 * Runs one browser tab's web view: builds it, sends it to addresses, answers its delegate
 * callbacks and copies what it reports into the host's BrowserTab record through update(). make()
 * sets the view up with its channels and scripts, then starts the first navigation once cookies
 * and rule lists allow. From there load() and the policy callback pass state to each other:
 * ownLoadURL_ marks the browser's own request, upgradedHosts_ and upgradeExemptHosts_ steer http
 * upgrades, and lastTargetURL_ with lastNavigationFailed_ tells a reload where to go. Restoring a
 * snapshot adds restore_ and a watchdog, which the finish and failure callbacks settle. Work that
 * finishes later holds a weak pointer and checks webView_ again, since destroy() may come first.
 */
#include "core/tabs/TabController.h"

#include "core/tabs/TabHost.h"
#include "core/settings/BrowserSettings.h"
#include "core/common/URLPolicy.h"
#include "core/downloads/DownloadManager.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/extensions/ExtensionManager.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/Time.h"
#include "core/foundation/Url.h"
#include "core/contentblocking/ContentBlocker.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/pagedialogs/OAuthPolicy.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "core/sessionstorage/WebSessionStorageStore.h"
#include "core/tabs/TabAutoFillChannel.h"
#include "core/tabs/TabPageDialogs.h"
#include "core/tabs/TabServices.h"
#include "platform/WebsiteDataStore.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace ostrel {

namespace {
constexpr const char* kSessionStorageChannel = "ostrelSessionStorage";
constexpr const char* kExtensionBridgeChannel = "ostrelExtensionBridge";
constexpr const char* kAutoFillChannel = "ostrelAutoFill";

// Goes through unsigned char because std::tolower is undefined for negative char values. Hosts are
// lowercased here before they enter or are looked up in the host sets, so "Example.com" and
// "example.com" are one entry.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool isBlank(const std::string& url) { return URLPolicy::isBlankURL(url); }

// "350.0": the offset as a decimal number for window.scrollTo.
std::string decimal(double v) {
    // Fifteen digits keep an offset such as 12345.678 whole; the stream's default of six would
    // print 12345.7. 350 prints as "350", has neither a point nor an exponent, and becomes
    // "350.0", while 0.5 and 1e+20 stay as printed.
    std::ostringstream out;
    out.precision(15);
    out << v;
    std::string s = out.str();
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

// Built in two steps because weak_from_this() works only once a shared_ptr owns the object, so the
// constructor could not start the navigation. The view must be set up before
// startFirstNavigation(), whose load() does nothing without one.
std::shared_ptr<TabController> TabController::make(std::string tabID, TabHost& host,
                                                   std::optional<std::string> initialURL, bool isPrivate,
                                                   std::optional<TabStateSnapshot> restoring, WebViewFactory& factory,
                                                   WebsiteDataStore* sharedPrivateStore) {
    // The address and the snapshot are copied here, not moved, because startFirstNavigation()
    // still needs both.
    std::shared_ptr<TabController> controller(
        new TabController(std::move(tabID), host, initialURL, isPrivate, restoring));
    controller->setupWebView(factory, sharedPrivateStore);
    controller->startFirstNavigation(std::move(initialURL), std::move(restoring));
    return controller;
}

TabController::TabController(std::string tabID, TabHost& host, std::optional<std::string> initialURL, bool isPrivate,
                             const std::optional<TabStateSnapshot>& restoring)
    : tabID_(std::move(tabID)),
      host_(&host),
      services_(host.tabServices()),
      settings_(host.settings()),
      extensions_(host.extensionManager()),
      scheduler_(host.scheduler()),
      isPrivateTab_(isPrivate),
      autoFill_(std::make_unique<TabAutoFillChannel>(*this, services_, scheduler_)),
      pageDialogs_(std::make_unique<TabPageDialogs>(*this, services_)) {
    // Gives lastTargetURL_ a value before any navigation, so that a reload, a snapshot or the
    // restore watchdog has an address even if the view never gets past a blank page. The initial
    // address wins; the snapshot's counts only when it is not blank and can be parsed.
    if (initialURL && !isBlank(*initialURL)) {
        lastTargetURL_ = initialURL;
    } else if (restoring && !isBlank(restoring->url) && Url::parse(restoring->url)) {
        lastTargetURL_ = restoring->url;
    }
}

// An earlier destroy() has already reset webView_, so the teardown runs once. Callbacks still
// waiting can no longer lock their weak pointer by now and end without touching the tab.
TabController::~TabController() {
    if (webView_) destroy();
}

// The way state gets from the controller into the tab's record. Without a host nothing is changed,
// so callers need no check of their own.
void TabController::update(const std::function<void(BrowserTab&)>& mutate) {
    if (host_) host_->updateTab(tabID_, mutate);
}

std::optional<BrowserTab> TabController::record() const {
    if (!host_) return std::nullopt;
    return host_->tab(tabID_);
}

// --- construction ---

void TabController::setupWebView(WebViewFactory& factory, WebsiteDataStore* sharedPrivateStore) {
    WebViewConfiguration config;
    config.applicationNameForUserAgent = safariApplicationNameForUserAgent;
    config.usesNonPersistentDataStore = isPrivateTab_;
    if (isPrivateTab_) config.dataStore = sharedPrivateStore;
    config.developerExtrasEnabled = true;
    config.javaScriptEnabled = true;
    webView_ = factory.makeWebView(config);
    // Without a view the tab object still exists: load(), reload(), the zoom commands and the
    // snapshots test webView_ and return.
    if (!webView_) return;
    // Browser channels live in the browser's isolated world: page scripts cannot post on them.
    if (!isPrivateTab_) webView_->registerScriptMessageChannel(kSessionStorageChannel, InjectedScripts::kBrowserWorld);
    webView_->registerScriptMessageChannel(kAutoFillChannel, InjectedScripts::kBrowserWorld);
    // Extension pages post from the page's own world; the engine checks their origin and page token.
    webView_->registerScriptMessageReplyChannel(kExtensionBridgeChannel, "");
    webView_->setURLSchemeHandler(extensionManager().makeSchemeHandler());
    applyContentProtection(*webView_);
    // The delegate comes last, so no callback reaches the tab before its channels, scheme handler
    // and scripts are in place.
    webView_->setDelegate(this);
}

// Passes the first navigation through up to two waits: cookies for an ordinary tab, then the rule
// lists. A snapshot with restorable state goes before the initial address, which then serves as
// its fallback. With neither, nothing is loaded and the view stays empty.
void TabController::startFirstNavigation(std::optional<std::string> initialURL,
                                         std::optional<TabStateSnapshot> restoring) {
    std::weak_ptr<TabController> weak = weak_from_this();
    auto first = [weak, initialURL, restoring] {
        auto self = weak.lock();
        if (!self) return;
        if (restoring && restoring->hasRestorableState()) {
            self->restore(*restoring, initialURL);
        } else if (initialURL) {
            self->load(*initialURL);
        }
    };
    // The first request goes out under the rule lists: a page must not load its ads while they compile.
    ContentBlocker& blocker = services_.contentBlocker;
    auto underRuleLists = [weak, first, &blocker] {
        auto self = weak.lock();
        if (!self) return;
        // With blocking off, or with the blocker no longer preparing, there is nothing to wait
        // for: setupWebView() has already applied the content protection.
        if (!self->settings().adBlockEnabled.get() || !blocker.isPreparing()) {
            first();
            return;
        }
        // The blocker's callback and the deadline timer both call go, and whichever comes first
        // must be the only one to act, or the first page would load twice. The flag is shared
        // because each of them holds its own copy of the lambda.
        auto once = std::make_shared<bool>(false);
        auto go = [weak, first, once, &blocker] {
            if (*once) return;
            *once = true;
            if (auto again = weak.lock(); again && again->webView_) {
                // The lists put in at setup date from before the preparation ended. They are taken
                // out first so that the new installation does not come on top of them.
                again->webView_->removeAllContentRuleLists();
                blocker.install(*again->webView_);
            }
            first();
        };
        blocker.performWhenPrepared(go);
        // Bounds the wait: if the lists are not ready by the deadline, the first page loads
        // anyway.
        self->scheduler().postAfter(Scheduler::Duration(kRuleListWaitDeadline), go);
    };
    if (isPrivateTab_) {
        underRuleLists();
    } else {
        // The cookie wait encloses the rule list wait, so the deadline of the latter starts to run
        // only when the cookies are ready. A private tab skips this step.
        services_.cookies.performWhenReady(underRuleLists);
    }
}

// Can be repeated at will, since scripts and lists are removed before they are added again. With
// blocking off, the removal alone is what turns it off for the view.
void TabController::applyContentProtection(WebView& view) {
    installUserScripts(view);
    view.removeAllContentRuleLists();
    if (settings().adBlockEnabled.get()) services_.contentBlocker.install(view);
}

// Rebuilds the view's whole script set, as the view offers no replacement of single scripts here.
// It runs at setup, after a settings change and before a navigation when the extensions' stored
// values have moved on. A private tab gets no session storage scripts, matching the channel that
// setupWebView() leaves out for it.
void TabController::installUserScripts(WebView& view) {
    auto& s = settings();
    view.removeAllUserScripts();
    if (!isPrivateTab_) {
        for (const auto& bootstrap : services_.sessionStorage.makeBootstrapUserScripts()) view.addUserScript(bootstrap);
        // The page's own storage calls are seen in its world; the bootstrap hears of them there.
        if (auto notifier = services_.sessionStorage.makeChangeNotifierUserScript()) view.addUserScript(*notifier);
    }
    auto& scripts = services_.scripts;
    if (s.adBlockEnabled.get()) {
        if (auto script = scripts.makeTrackerBlockScript()) view.addUserScript(*script);
    }
    if (s.cosmeticCleanupEnabled.get()) {
        if (auto script = scripts.makeCosmeticCleanupScript()) view.addUserScript(*script);
    }
    if (auto script = scripts.makeAutoFillScript()) view.addUserScript(*script);
    // Read before the scripts are made: if the stored values change meanwhile, the number is
    // already old and the next navigation builds the scripts again. Read afterwards, it would hide
    // that change.
    scriptsStorageGeneration_ = extensionManager().embeddedStorageGeneration();
    for (const auto& script : extensionManager().makeUserScripts(tabID_, isPrivateTab_)) view.addUserScript(script);
    syncExtensionChannels(view);
}

// Each enabled extension posts on its own channel, registered only in its own world.
void TabController::syncExtensionChannels(WebView& view) {
    // Changes only the difference, leaving channels in use untouched. With {a, b} registered and
    // {b, c} wanted, a is unregistered, c is registered and b stays as it is. Name and world are
    // compared together, so a channel that moves to another world is removed from the old one and
    // registered in the new.
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& c : extensionManager().scriptChannels()) wanted.emplace_back(c.name, c.world);
    for (const auto& c : extensionChannels_)
        if (std::find(wanted.begin(), wanted.end(), c) == wanted.end())
            view.unregisterScriptMessageReplyChannel(c.first, c.second);
    for (const auto& c : wanted)
        if (std::find(extensionChannels_.begin(), extensionChannels_.end(), c) == extensionChannels_.end())
            view.registerScriptMessageReplyChannel(c.first, c.second);
    // Must match what the view has registered: the next call compares against it, and destroy()
    // unregisters from it.
    extensionChannels_ = std::move(wanted);
}

void TabController::applyContentProtectionSettings(bool evaluateLiveScripts) {
    if (!webView_) return;
    applyContentProtection(*webView_);
    // User scripts take effect in documents loaded later, so the page already on screen needs its
    // scripts evaluated directly. With cosmetic cleanup off, a different script is run in its
    // place rather than none.
    if (!evaluateLiveScripts || !webView_->url()) return;
    const char* name = settings().cosmeticCleanupEnabled.get() ? "content-cleanup-standard" : "restore-hidden";
    if (auto text = services_.scripts.scriptContent(name)) webView_->evaluateJavaScript(*text, nullptr);
    extensionManager().evaluateEnabledExtensions(*webView_, tabID_, isPrivateTab_);
}

// --- loading and page commands ---

void TabController::cancelRestoration() {
    // Stops a pending restore from interfering with a newer command: otherwise the watchdog could
    // load its fallback over the page just asked for. The fallback address and the known scroll
    // position are kept.
    restoreWatchdog_.cancel();
    restore_.fromSnapshot = false;
    restore_.refreshAfterFinish = false;
}

void TabController::load(const std::string& url) {
    if (!webView_) return;
    cancelRestoration();
    // The remembered offset belongs to the page being left. restore(), which does want it after a
    // load, sets the flag again once load() has returned.
    restore_.scrollAfterLoad = false;
    std::string target = url;
    auto parsed = Url::parse(url);
    // Only plain http addresses are upgraded, and only for hosts that have not sent an upgraded
    // request back to http before. The host is noted when the address really changed, so the
    // policy callback can recognise such a redirect.
    if (settings().alwaysUseSecureConnections.get() && parsed && parsed->lowercasedScheme() == "http" &&
        !upgradeExemptHosts_.count(lower(parsed->host()))) {
        std::string upgraded = URLPolicy::upgradeToHTTPSIfPublicHost(url);
        if (Url::parse(upgraded)) {
            if (upgraded != url) upgradedHosts_.insert(lower(parsed->host()));
            target = upgraded;
        }
    }
    // A blank target is loaded but not remembered, so lastTargetURL_ keeps the last real address
    // for a later reload.
    if (!isBlank(target)) {
        lastTargetURL_ = target;
        lastNavigationFailed_ = false;
    }
    auto t = Url::parse(target);
    // Kept in parsed form because the policy callback compares it with a parsed address too;
    // spelled differently, the same address would not match. The match lets the browser's own
    // request open extension pages and popup-style login addresses in this tab.
    ownLoadURL_ = t ? t->absoluteString() : target;
    if (t && t->isFileURL()) {
        webView_->loadFileURL(target, t->deletingLastPathComponent());
    } else {
        webView_->loadRequest(target, RequestCachePolicy::useProtocolCachePolicy, kRequestTimeout);
    }
}

void TabController::reload() {
    if (!webView_) return;
    cancelRestoration();
    restore_.scrollAfterLoad = restore_.knownScrollY > 0;
    update([](BrowserTab& t) { t.isSnapshotStale = false; });
    std::string current = webView_->url().value_or("");
    auto rec = record();
    std::string target = rec ? rec->url : lastTargetURL_.value_or("");
    // The view's live address goes before the record's, and lastTargetURL_ counts only when there
    // is no record. A blank view therefore reloads what the record says the tab should show.
    if (!current.empty() && !isBlank(current)) target = current;
    if (target.empty() || URLPolicy::isHomeURL(target) || isBlank(target)) {
        webView_->reload();
        return;
    }
    std::string normalized = URLPolicy::upgradeToHTTPSIfPublicHost(target);
    std::string recordURL = rec ? rec->url : std::string();
    if (normalized != target || isBlank(recordURL)) update([&](BrowserTab& t) { t.url = normalized; });
    // The view can repeat its page only if it shows this very address and the last navigation did
    // not fail. A page shown over http whose address was upgraded, or a view left behind by a
    // failed navigation, needs a new load() instead.
    if (normalized == current && !lastNavigationFailed_ && !isBlank(current) && webView_->url()) {
        webView_->reload();
        return;
    }
    if (Url::parse(normalized)) {
        load(normalized);
    } else {
        webView_->reload();
    }
}

// Removes the site's cached data before loading, in two asynchronous steps: the records are
// fetched, then the matching ones removed. Each path that still finds its tab ends in
// finishReloadFromOrigin(), which gets the address and whether it was rewritten, since both are
// settled before the wait.
void TabController::reloadFromOrigin() {
    if (!webView_) return;
    cancelRestoration();
    restore_.scrollAfterLoad = restore_.knownScrollY > 0;
    update([](BrowserTab& t) { t.isSnapshotStale = false; });
    std::string current = webView_->url().value_or("");
    auto rec = record();
    std::string target;
    if (!current.empty() && !isBlank(current)) {
        target = current;
    } else {
        target = rec ? rec->url : lastTargetURL_.value_or("");
    }
    std::string normalized = URLPolicy::upgradeToHTTPSIfPublicHost(target);
    bool rewritten = normalized != target;
    std::string recordURL = rec ? rec->url : std::string();
    if (rewritten || isBlank(recordURL)) update([&](BrowserTab& t) { t.url = normalized; });
    std::string host = lower(URLPolicy::rawHost(normalized));
    // Without a host no cache record can be matched, so the fetch and removal are skipped.
    if (host.empty()) {
        finishReloadFromOrigin(normalized, rewritten);
        return;
    }
    std::vector<WebsiteDataType> types = {WebsiteDataType::diskCache, WebsiteDataType::memoryCache,
                                          WebsiteDataType::fetchCache};
    std::weak_ptr<TabController> weak = weak_from_this();
    webView_->websiteDataStore().fetchDataRecords(types, [weak, types, host, normalized,
                                                          rewritten](std::vector<WebsiteDataRecord> records) {
        auto self = weak.lock();
        if (!self || !self->webView_) return;
        std::vector<WebsiteDataRecord> matching;
        for (auto& r : records) {
            std::string name = lower(r.displayName);
            bool parent = host.size() > name.size() &&
                          host.compare(host.size() - name.size() - 1, std::string::npos, "." + name) == 0;
            bool sub = name.size() > host.size() &&
                       name.compare(name.size() - host.size() - 1, std::string::npos, "." + host) == 0;
            if (name == host || parent || sub) matching.push_back(r);
        }
        if (matching.empty()) {
            self->finishReloadFromOrigin(normalized, rewritten);
            return;
        }
        self->webView_->websiteDataStore().removeData(types, matching, [weak, normalized, rewritten] {
            if (auto again = weak.lock()) again->finishReloadFromOrigin(normalized, rewritten);
        });
    });
}

// Runs after the cache is cleared, perhaps much later, so the view is checked again. An unchanged
// page that loaded well is reloaded by the view itself; a rewritten, failed or blank one gets a
// new request. That request does not go through load(), whose cache policy would allow cached
// answers.
void TabController::finishReloadFromOrigin(const std::string& normalized, bool rewritten) {
    if (!webView_) return;
    std::string current = webView_->url().value_or("");
    if (!rewritten && !lastNavigationFailed_ && webView_->url() && !isBlank(current)) {
        webView_->reloadFromOrigin();
        return;
    }
    if (Url::parse(normalized)) {
        lastTargetURL_ = normalized;
        lastNavigationFailed_ = false;
        webView_->loadRequest(normalized, RequestCachePolicy::reloadIgnoringLocalAndRemoteCacheData, kRequestTimeout);
        return;
    }
    if (webView_->url()) webView_->reloadFromOrigin();
}

void TabController::stopLoading() {
    if (webView_) webView_->stopLoading();
}

// Works in whole tenths, so repeated steps gather no rounding error: 1.0 gives round(11) / 10 =
// 1.1, and 1.25 gives round(13.5) / 10 = 1.4. At 3.0 the result 3.1 is cut back to 3.0.
double TabController::zoomedIn(double zoom) { return std::min(3.0, std::round(zoom * 10 + 1) / 10); }
// The same steps downwards: 1.0 gives round(9) / 10 = 0.9, and 0.5 would give 0.4 but is held at
// 0.5.
double TabController::zoomedOut(double zoom) { return std::max(0.5, std::round(zoom * 10 - 1) / 10); }

void TabController::zoomIn() {
    if (webView_) webView_->setPageZoom(zoomedIn(webView_->pageZoom()));
}
void TabController::zoomOut() {
    if (webView_) webView_->setPageZoom(zoomedOut(webView_->pageZoom()));
}
void TabController::resetZoom() {
    if (webView_) webView_->setPageZoom(1.0);
}
void TabController::goBack() {
    if (webView_) webView_->goBack();
}
void TabController::goForward() {
    if (webView_) webView_->goForward();
}

// Undoes setupWebView() while the view still exists, and a second call returns at once because
// webView_ is reset at the end. The delegate is detached before channels and scripts go, so that
// no callback arrives at a half-dismantled tab.
void TabController::destroy() {
    if (!webView_) return;
    cancelRestoration();
    autoFill_->dismiss();
    webView_->stopLoading();
    webView_->setDelegate(nullptr);
    if (!isPrivateTab_)
        webView_->unregisterScriptMessageChannel(kSessionStorageChannel, InjectedScripts::kBrowserWorld);
    webView_->unregisterScriptMessageChannel(kAutoFillChannel, InjectedScripts::kBrowserWorld);
    webView_->unregisterScriptMessageReplyChannel(kExtensionBridgeChannel, "");
    for (const auto& c : extensionChannels_) webView_->unregisterScriptMessageReplyChannel(c.first, c.second);
    extensionChannels_.clear();
    webView_->setURLSchemeHandler(nullptr);
    // The extension manager is given the raw pointer, so it must hear of the end before
    // webView_.reset() frees the view.
    extensionManager().webViewClosed(webView_.get());
    extensionManager().tabDocumentChanged(tabID_);
    webView_->removeAllUserScripts();
    webView_->removeFromSuperview();
    webView_.reset();
}

// --- observations ---

void TabController::webViewEstimatedProgressChanged(double p) {
    if (!host_) return;
    update([p](BrowserTab& t) {
        bool loading = p < 1.0;
        // Thins out small steps. The distance is measured from the last stored value, so small
        // steps add up: after 0.40 a report of 0.42 is dropped, but 0.44 is stored. The start, the
        // end and a change of the loading state always pass, or the bar could stay short of its
        // end.
        if (loading != t.isLoading || p >= 1.0 || p <= 0.1 || std::fabs(p - t.loadingProgress) >= 0.03) {
            t.loadingProgress = p;
            t.isLoading = loading;
        }
    });
}

void TabController::webViewTitleChanged(const std::optional<std::string>& title) {
    // An empty title leaves the old one in the record, so the tab does not lose its name while a
    // new page has none yet.
    if (!title || title->empty()) return;
    update([&](BrowserTab& t) { t.title = *title; });
}

void TabController::webViewURLChanged(const std::optional<std::string>& url) {
    // A view that has not loaded anything yet reports a blank address; taking it over would wipe
    // the address a restored tab is meant to return to.
    if (!url || isBlank(*url)) return;
    lastTargetURL_ = *url;
    update([&](BrowserTab& t) { t.url = *url; });
}

void TabController::webViewCanGoBackChanged(bool value) {
    update([value](BrowserTab& t) { t.canGoBack = value; });
}

void TabController::webViewCanGoForwardChanged(bool value) {
    update([value](BrowserTab& t) { t.canGoForward = value; });
}

void TabController::webViewConnectionSecurityChanged(ConnectionSecurity security) {
    update([security](BrowserTab& t) { t.connectionSecurity = security; });
}

// --- navigation delegate ---

void TabController::webViewDidStartProvisionalNavigation() {
    autoFill_->dismiss();
    // A new document: per-tab badges and active-tab grants end with the old one.
    extensionManager().tabDocumentChanged(tabID_);
    update([](BrowserTab& t) {
        t.isLoading = true;
        t.loadingProgress = 0.1;
    });
}

void TabController::webViewDocumentBecameIdle(const std::string& url) {
    // A notice from a document the view has already left behind is not this page's.
    if (!webView_ || webView_->url().value_or("") != url) return;
    extensionManager().evaluateIdleExtensions(*webView_, tabID_, isPrivateTab_);
}

void TabController::webViewDidFinishNavigation() {
    if (!webView_) return;
    restoreWatchdog_.cancel();
    // Read before the flag is cleared, because the fallback, the history entry, the hibernation
    // mark and the later refresh below all depend on whether this page came from a snapshot.
    bool wasRestoring = restore_.fromSnapshot;
    restore_.fromSnapshot = false;
    std::string current = webView_->url().value_or("");
    if (isBlank(current)) {
        // A restore that ends on a blank page brought nothing back, so an address is loaded
        // instead: the restore's own fallback, else the last target, else the record's.
        // fallbackTried limits this to one attempt.
        if (wasRestoring && !restore_.fallbackTried) {
            std::optional<std::string> fallback = restore_.fallbackURL ? restore_.fallbackURL : lastTargetURL_;
            if (!fallback) {
                if (auto rec = record(); rec && Url::parse(rec->url)) fallback = rec->url;
            }
            if (fallback && !isBlank(*fallback) && !URLPolicy::isHomeURL(*fallback)) {
                restore_.fallbackTried = true;
                restore_.fallbackURL.reset();
                load(*fallback);
                return;
            }
        }
        // The blank page is final. The record stops loading and, if its own address is blank,
        // takes the last target, so the tab still has something to reload.
        auto target = lastTargetURL_;
        update([&](BrowserTab& t) {
            t.isLoading = false;
            t.loadingProgress = 1.0;
            if (isBlank(t.url) && target && !isBlank(*target)) t.url = *target;
        });
        return;
    }
    // A real page has arrived, so the fallback of an earlier restore is void; kept, it could be
    // loaded by a later failure.
    restore_.fallbackURL.reset();
    restore_.fallbackTried = false;
    lastNavigationFailed_ = false;
    if (webView_->url()) lastTargetURL_ = webView_->url();
    double scroll = restore_.knownScrollY;
    auto title = webView_->title();
    update([&](BrowserTab& t) {
        t.isLoading = false;
        t.loadingProgress = 1.0;
        if (title && !title->empty()) t.title = *title;
        if (!current.empty()) t.url = current;
        // A page from a snapshot ends the hibernation but shows saved content, so the stale mark
        // is left alone. A page loaded in the ordinary way is current and clears it.
        if (wasRestoring) {
            t.isHibernated = false;
        } else {
            t.isSnapshotStale = false;
        }
        if (scroll > 0) t.scrollPositionY = scroll;
    });
    // Bringing a page back is not a new visit, so a restored one adds no history entry. host_
    // needs no check here, because record() returns nothing without a host.
    if (!wasRestoring) {
        if (auto rec = record(); rec && !rec->isPrivate && !rec->isHome()) host_->recordHistory(rec->url, rec->title);
    }
    if (restore_.scrollAfterLoad && restore_.knownScrollY > 0) {
        // Cleared before use, so the position is applied to this one page and not to the next page
        // the user opens.
        restore_.scrollAfterLoad = false;
        restoreScrollPosition(restore_.knownScrollY);
    }
    // The restored page is shown first and refreshed after a short delay. The scroll flag is set
    // again because the reload starts at the top and must return to the known offset when it
    // finishes.
    if (wasRestoring && restore_.refreshAfterFinish) {
        restore_.refreshAfterFinish = false;
        std::weak_ptr<TabController> weak = weak_from_this();
        scheduler().postAfter(Scheduler::Duration(kAutoRefreshDelay), [weak] {
            auto self = weak.lock();
            if (!self || !self->webView_ || !self->webView_->url()) return;
            self->restore_.scrollAfterLoad = true;
            self->webView_->reload();
        });
    }
    resolveSiteIcon();
}

void TabController::restoreScrollPosition(double y) {
    if (y <= 0 || !webView_) return;
    webView_->evaluateJavaScript("window.scrollTo(0, " + decimal(y) + ");", nullptr);
}

void TabController::resolveSiteIcon() {
    auto rec = record();
    if (!rec || rec->isPrivate || rec->isHome()) return;
    auto script = services_.scripts.scriptContent("read-favicon");
    if (!script || !webView_) return;
    std::weak_ptr<TabController> weak = weak_from_this();
    webView_->evaluateJavaScript(*script, [weak](const JavaScriptResult& result) {
        auto self = weak.lock();
        if (!self || !self->host_) return;
        // A failed script or a result that is not a string becomes an empty string, and the host
        // is asked all the same; the missing declaration does not stop the refresh.
        std::string declared = result.ok && result.value.is_string() ? result.value.get<std::string>() : std::string();
        self->host_->refreshSiteIcon(self->tabID_, declared);
    });
}

// Decides who owns the record's address after a failure or a download: a page still on screen
// keeps its own, an empty view does not.
bool TabController::viewShowsPage() const { return webView_ && webView_->url() && !isBlank(*webView_->url()); }

void TabController::webViewDidFailNavigation(const NavigationError& error, bool provisional) {
    // Only a failure before the page was committed counts as a failed restore. Once the document
    // has begun to replace the old one, an error must not send the tab to the fallback address.
    handleNavigationFailure(error, provisional ? restore_.fromSnapshot : false);
}

void TabController::handleNavigationFailure(const NavigationError& error, bool wasRestoring) {
    // A load replaced by another one, or turned into a download, did not fail: the page that
    // follows reports for itself.
    if (error.isCancellation || error.isPolicyInterruption) return;
    restoreWatchdog_.cancel();
    restore_.fromSnapshot = false;
    lastNavigationFailed_ = true;
    // lastTargetURL_ takes the failing address, which after redirects can differ from the one
    // first asked for.
    if (!error.failingURL.empty() && !isBlank(error.failingURL) && Url::parse(error.failingURL)) {
        lastTargetURL_ = error.failingURL;
    }
    // The record keeps the address of the page still shown; only a view that shows nothing takes
    // the failed address, so the next reload retries it.
    const bool showsPage = viewShowsPage();
    auto target = lastTargetURL_;
    update([&](BrowserTab& t) {
        t.isLoading = false;
        if (!showsPage && target && !target->empty() && !isBlank(*target) && t.url != *target) t.url = *target;
    });
    // Tries the fallback once. Both the flag and the emptied address prevent a fallback that fails
    // too from starting another round. It comes after the record update, because load() begins a
    // new navigation with its own state.
    if (wasRestoring && !restore_.fallbackTried && restore_.fallbackURL) {
        restore_.fallbackTried = true;
        auto fallback = *restore_.fallbackURL;
        restore_.fallbackURL.reset();
        load(fallback);
    }
}

bool TabController::pageMayOpen(const NavigationAction& action) const {
    // Going back or forward returns to an entry the tab already had, so it is not judged as a
    // page's request.
    if (action.isHistoryNavigation) return true;
    // The browser's own load passes by address, but only in the main frame and without a redirect,
    // because a redirect's target is chosen by the server. Everything else is judged by its
    // address and the page it comes from.
    if (action.hasTargetFrame && action.targetIsMainFrame && !action.isRedirect && ownLoadURL_) {
        auto url = Url::parse(action.url);
        if (url && url->absoluteString() == *ownLoadURL_) return true;
    }
    return ExtensionSchemeHandler::pageMayNavigate(extensionManager(), action.url, action.sourceURL);
}

// The order of the tests matters: downloads leave first, then forbidden targets, then requests for
// a new window, and only then the main frame's rules. Requests in subframes skip those rules and
// are allowed at the end.
NavigationPolicy TabController::webViewDecidePolicyForNavigationAction(const NavigationAction& action) {
    if (action.shouldPerformDownload) return NavigationPolicy::download;
    // A page never opens an extension's own pages, here or in a new tab: they would run with its API.
    if (!pageMayOpen(action)) return NavigationPolicy::cancel;
    // No target frame means the page asked for a new window, as a link with target="_blank" does.
    // The request is cancelled in this view and opened elsewhere: a login address in a popup if
    // possible, otherwise in a new tab.
    if (!action.hasTargetFrame && !action.url.empty()) {
        if (!isBlank(action.url)) {
            lastTargetURL_ = action.url;
            lastNavigationFailed_ = false;
            bool opened = false;
            if (OAuthPolicy::isOAuthOrLoginURL(action.url)) {
                opened = services_.popups && services_.popups->openPopup(action.url, webView_.get());
            }
            if (!opened && host_) host_->openTabFromPage(tabID_, action.url);
        }
        return NavigationPolicy::cancel;
    }
    if (action.targetIsMainFrame && !action.url.empty() && !isBlank(action.url)) {
        auto url = Url::parse(action.url);
        bool ownLoad = !action.isRedirect && ownLoadURL_ && url && url->absoluteString() == *ownLoadURL_;
        // The mark is good for one main-frame request. Left in place, a later request by the page
        // for the same address would pass as the browser's own. It is cleared before the load()
        // further down, which sets a new one.
        ownLoadURL_.reset();
        std::string query = url && url->query() ? lower(*url->query()) : std::string();
        // A request with "display=popup" in its query, as in "/auth?display=popup", expects a
        // window beside the page, so it must not replace the page. The browser's own load of such
        // an address stays here; otherwise a tab opened for it would pass it on to yet another.
        if (!ownLoad &&
            (query.find("ux_mode=popup") != std::string::npos || query.find("display=popup") != std::string::npos)) {
            bool opened = services_.popups && services_.popups->openPopup(action.url, webView_.get());
            if (!opened && host_) {
                host_->openTabFromPage(tabID_, action.url);
            }
            return NavigationPolicy::cancel;
        }
        if (url && url->lowercasedScheme() == "http" && !url->host().empty()) {
            std::string host = lower(url->host());
            // A server that sends an upgraded request straight back to http would loop forever.
            if (action.isRedirect && upgradedHosts_.count(host)) upgradeExemptHosts_.insert(host);
            // load() sends only an address, so a request with a body, such as a submitted form,
            // would lose its data if it were replaced. An empty method counts as GET.
            bool bodyless = !action.hasHTTPBody && (action.httpMethod.empty() || lower(action.httpMethod) == "get" ||
                                                    lower(action.httpMethod) == "head");
            if (settings().alwaysUseSecureConnections.get() && bodyless && !upgradeExemptHosts_.count(host) &&
                !URLPolicy::isLocalOrIPHost(url->host())) {
                std::string upgraded = URLPolicy::upgradeToHTTPSIfPublicHost(action.url);
                if (Url::parse(upgraded) && upgraded != action.url) {
                    // Noted here because load() records only hosts it upgrades itself, and it now
                    // receives an address already upgraded. If the server then redirects to http,
                    // the test above exempts the host and the http request goes through.
                    upgradedHosts_.insert(host);
                    load(upgraded);
                    return NavigationPolicy::cancel;
                }
            }
        }
        // Reached only for the main frame: the address of an embedded frame must not become the
        // place a reload returns to.
        lastTargetURL_ = action.url;
    }
    // The next document starts with the values stored now, not those of when the scripts were made.
    if (webView_ && scriptsStorageGeneration_ != extensionManager().embeddedStorageGeneration())
        installUserScripts(*webView_);
    return NavigationPolicy::allow;
}

NavigationPolicy TabController::webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) {
    if (!DownloadPolicy::shouldDownloadResponse(response, response.canShowMIMEType)) return NavigationPolicy::allow;
    // A frame of the page that downloads on its own, again and again, could fill the disk.
    if (!response.isForMainFrame && !response.isUserGesture) {
        // The monotonic clock keeps the limit working when the system time is changed.
        double now = scheduler().monotonicNow();
        // A refused download is not recorded, so only those that really started count against the
        // page.
        if (!DownloadPolicy::allowsAutomaticDownload(automaticDownloadStarts_, now)) return NavigationPolicy::cancel;
        automaticDownloadStarts_.push_back(now);
        // Drops the oldest start times first, so the queue never holds more than the limit,
        // however long the tab lives.
        while (automaticDownloadStarts_.size() > DownloadPolicy::automaticDownloadLimit)
            automaticDownloadStarts_.pop_front();
    }
    return NavigationPolicy::download;
}

void TabController::webViewDidBecomeDownload(const std::shared_ptr<WebDownload>& download,
                                             const std::string& fallbackURL) {
    // A view that shows nothing keeps no download's address: a reload, or the next start's restore,
    // would download the file again. A view that shows a page keeps that page's.
    const bool showsPage = viewShowsPage();
    if (!showsPage) lastTargetURL_.reset();
    update([showsPage](BrowserTab& t) {
        t.isLoading = false;
        if (!showsPage && !t.isHome()) t.url = std::string(URLPolicy::aboutBlankURL);
    });
    services_.downloads().handleWebKitDownload(download,
                                               fallbackURL.empty() ? std::nullopt
                                                                   : std::optional<std::string>(fallbackURL),
                                               isPrivateTab_);
}

void TabController::webViewDidReceiveScriptMessageWithReply(const std::string& channel, const nlohmann::json& body,
                                                            const ScriptMessageFrame& frame, ScriptMessageReply reply) {
    // Tests for a prefix, so a channel whose name merely begins with the bridge's name is routed
    // here too. The full name is passed on for the extension manager to tell them apart.
    if (channel.rfind(kExtensionBridgeChannel, 0) == 0) {
        extensionManager().handleScriptMessage(channel, body, webView_.get(), tabID_, std::move(reply));
        return;
    }
    // An unknown channel is answered as well, because a page script waiting for the reply would
    // otherwise never continue.
    reply(nullptr);
}

void TabController::webViewDidReceiveScriptMessage(const std::string& channel, const nlohmann::json& body,
                                                   const ScriptMessageFrame& frame) {
    if (channel == kSessionStorageChannel && !isPrivateTab_) {
        services_.sessionStorage.handleMessage(body, frame);
    } else if (channel == kAutoFillChannel) {
        autoFill_->receiveMessage(body, frame);
    }
}

void TabController::webViewDidClose() {
    // Closing may end this object, so nothing of the tab is used after the call.
    if (host_) host_->closeTab(tabID_);
}

// --- snapshots and restore ---

std::optional<TabStateSnapshot> TabController::makeSnapshot(std::optional<double> scrollPositionY) {
    if (!webView_) return std::nullopt;
    std::string live = webView_->url().value_or("");
    auto rec = record();
    std::string stored = rec ? rec->url : lastTargetURL_.value_or("");
    // The live address is used if the view shows a page, otherwise the stored one. If that is
    // blank too there is nothing to come back to, and no snapshot is made.
    bool liveUsable = !live.empty() && !isBlank(live);
    std::string url = liveUsable ? live : (isBlank(stored) ? std::string() : stored);
    if (url.empty()) return std::nullopt;
    std::optional<RawInteractionState> raw;
    // The view's state is taken only from a page that loaded. After a failure or on a blank view
    // the snapshot carries the address alone, and a restore has to load it.
    if (liveUsable && !lastNavigationFailed_) raw = webView_->interactionState();
    TabStateSnapshot s;
    s.url = url;
    auto title = webView_->title();
    s.title = title ? *title : (rec ? rec->title : std::string());
    s.scrollPositionY = scrollPositionY.value_or(restore_.knownScrollY);
    s.canGoBack = webView_->canGoBack();
    s.canGoForward = webView_->canGoForward();
    // Converted to the reference-date scale, the same one restore() uses for its current time; the
    // age could not be judged across two scales.
    s.capturedAt = timeutil::since1970ToReferenceDate(scheduler().wallNow());
    s.interactionState = InteractionStateCodec::encode(raw);
    s.rawInteractionState = raw;
    return s;
}

void TabController::captureSnapshotWithScrollPosition(double timeoutSeconds,
                                                      std::function<void(std::optional<TabStateSnapshot>)> completion) {
    // Taken before the page is asked for its offset, so a complete snapshot with the last known
    // position is at hand if the script fails, gives no number or does not answer in time.
    auto base = makeSnapshot(std::nullopt);
    if (!webView_ || !base) {
        completion(std::nullopt);
        return;
    }
    // Script and timer share this flag, so completion runs once, whichever comes first. A late
    // offset is dropped entirely and does not change knownScrollY.
    auto finished = std::make_shared<bool>(false);
    std::weak_ptr<TabController> weak = weak_from_this();
    auto finish = [finished, weak, base, completion](std::optional<double> offset) {
        if (*finished) return;
        *finished = true;
        if (offset) {
            // The tab may be gone by now; the caller still gets its snapshot, since base is held
            // by the lambda.
            if (auto self = weak.lock()) self->restore_.knownScrollY = *offset;
            completion(base->withScrollPosition(*offset));
        } else {
            completion(base);
        }
    };
    webView_->evaluateJavaScript("window.scrollY || document.documentElement.scrollTop || document.body.scrollTop || 0",
                                 [finish](const JavaScriptResult& r) {
                                     if (r.ok && r.value.is_number()) {
                                         finish(r.value.get<double>());
                                     } else {
                                         finish(std::nullopt);
                                     }
                                 });
    scheduler().postAfter(Scheduler::Duration(timeoutSeconds), [finish] { finish(std::nullopt); });
}

TabRestorePolicy::Strategy TabController::restore(const TabStateSnapshot& snapshot,
                                                  const std::optional<std::string>& fallbackURL) {
    using Strategy = TabRestorePolicy::Strategy;
    if (!webView_) return Strategy::reload;
    double now = timeutil::since1970ToReferenceDate(scheduler().wallNow());
    Strategy strategy = TabRestorePolicy::decide(false, snapshot, now);
    // These fields are set before anything is loaded, because the finish and failure callbacks
    // read them to choose between fallback, scrolling and refresh.
    restore_.knownScrollY = snapshot.scrollPositionY;
    restore_.scrollAfterLoad = snapshot.scrollPositionY > 0;
    restore_.fallbackURL = fallbackURL;
    restore_.fallbackTried = false;
    restore_.refreshAfterFinish = strategy == Strategy::restoreStateThenRefresh;
    if (strategy == Strategy::restoreStateThenRefresh) {
        // If an address is known, this strategy loads it directly instead of restoring the saved
        // state. Without one it goes on to the saved state below.
        std::optional<std::string> address = fallbackURL;
        if (!address && Url::parse(snapshot.url)) address = snapshot.url;
        if (address) {
            load(*address);
            // load() has just cleared the flag, so it is set again to bring the page back to the
            // snapshot's offset.
            restore_.scrollAfterLoad = snapshot.scrollPositionY > 0;
            return Strategy::restoreStateThenRefresh;
        }
    }
    if (TabRestorePolicy::restoresFromSnapshot(strategy)) {
        // The saved state may be missing or refused by the view; then the code falls through to
        // the fallback address. fromSnapshot is set only after the view has accepted the state, so
        // that a plain load is not treated as a restore.
        if (auto state = snapshot.restorableInteractionState(); state && webView_->restoreInteractionState(*state)) {
            restore_.fromSnapshot = true;
            scheduleRestoreWatchdog();
            return strategy;
        }
    }
    if (fallbackURL) load(*fallbackURL);
    return Strategy::reload;
}

void TabController::scheduleRestoreWatchdog() {
    std::weak_ptr<TabController> weak = weak_from_this();
    restoreWatchdog_.setScheduler(scheduler());
    // Covers a view that accepts the state but reports neither a finish nor a failure. Those
    // callbacks and any new load cancel the timer and clear fromSnapshot, so when it fires with
    // the flag set the restore is still open.
    restoreWatchdog_.schedule(Scheduler::Duration(kRestoreWatchdogDelay), [weak] {
        auto self = weak.lock();
        if (!self || !self->restore_.fromSnapshot) return;
        self->restore_.fromSnapshot = false;
        if (self->webView_) {
            auto url = self->webView_->url();
            // The page is there and merely slow, so it is left to finish; loading the fallback
            // would throw it away.
            if (url && !isBlank(*url)) return;
        }
        auto fallback = self->restore_.fallbackURL ? self->restore_.fallbackURL : self->lastTargetURL_;
        if (!fallback) return;
        self->restore_.fallbackURL.reset();
        self->load(*fallback);
    });
}

// --- page dialogs and new windows ---

WebView* TabController::webViewCreateWebView(const NavigationAction& action) {
    return pageDialogs_->createWebView(action);
}

bool TabController::webViewRunJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                                              std::function<void()> completion) {
    // The completion is moved on, so from here it belongs to pageDialogs_ and must not be called
    // in this method. The confirm, prompt, file and authentication callbacks below follow the same
    // rule.
    pageDialogs_->runJavaScriptAlert(message, frameURL, std::move(completion));
    return true;
}

bool TabController::webViewRunJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                                                std::function<void(bool)> completion) {
    pageDialogs_->runJavaScriptConfirm(message, frameURL, std::move(completion));
    return true;
}

bool TabController::webViewRunJavaScriptPrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                                               const std::optional<std::string>& frameURL,
                                               std::function<void(std::optional<std::string>)> completion) {
    pageDialogs_->runJavaScriptPrompt(prompt, defaultText, frameURL, std::move(completion));
    return true;
}

bool TabController::webViewRunOpenPanel(const OpenPanelParameters& parameters,
                                        std::function<void(std::optional<std::vector<std::string>>)> completion) {
    pageDialogs_->runOpenPanel(parameters, std::move(completion));
    return true;
}

void TabController::webViewDidReceiveAuthenticationChallenge(
    const AuthenticationChallenge& challenge, std::function<void(const AuthenticationAnswer&)> completion) {
    pageDialogs_->receiveAuthenticationChallenge(challenge, std::move(completion));
}

size_t TabController::waitingPageDialogCount() const { return pageDialogs_->waitingCount(); }

}  // namespace ostrel
