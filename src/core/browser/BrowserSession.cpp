/*
 * Sets up and tears down a browser session. Construction loads the library, restores the saved
 * tabs or opens a home tab, then attaches the observers and the memory-pressure callback, and only
 * then brings the active tab to life. The shared session is built on first use from parts that
 * configureShared must have stored before. Callbacks that may arrive late check a weak alive
 * token, and the destructor unhooks the monitor before it takes the tab controllers down.
 */
#include "core/browser/BrowserSession.h"

#include "core/settings/BrowserSettings.h"
#include "core/common/URLPolicy.h"
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Time.h"
#include "core/library/LibraryStore.h"
#include "core/contentblocking/ContentBlocker.h"
#include "core/cookies/CookieSessionStore.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabServices.h"
#include "core/tabs/TabStateStore.h"

#include <algorithm>

namespace ostrel {

namespace {
// Borrowed pointers: the objects behind them must outlive the shared session.
struct SharedParts {
    TabStateStore* stateStore = nullptr;
    MemoryPressureMonitor* pressureMonitor = nullptr;
    ExtensionManager* extensionManager = nullptr;
    BrowserSessionEnvironment environment;
};
SharedParts gSharedParts;
BrowserSession* gShared = nullptr;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII text would be where char is signed.
std::string lowerASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

void BrowserSession::configureShared(TabStateStore& stateStore, MemoryPressureMonitor& pressureMonitor,
                                     ExtensionManager& extensionManager, BrowserSessionEnvironment environment) {
    // Only stores the parts. Once shared() has built the session, a further call no longer affects
    // it.
    gSharedParts = {&stateStore, &pressureMonitor, &extensionManager, environment};
}

// Lets a caller ask without causing the session to be built.
bool BrowserSession::hasShared() { return gShared != nullptr; }

BrowserSession& BrowserSession::shared() {
    if (!gShared) {
        auto& parts = gSharedParts;
        // Passing nullopt leaves the choice about restoring tabs to the settings. gShared is set
        // after the constructor returns, so hasShared() is still false while it runs.
        static BrowserSession session(*parts.stateStore, *parts.pressureMonitor, *parts.extensionManager, std::nullopt,
                                      parts.environment);
        gShared = &session;
    }
    return *gShared;
}

BrowserSession::BrowserSession(TabStateStore& stateStore, MemoryPressureMonitor& pressureMonitor,
                               ExtensionManager& extensionManager, std::optional<bool> restoresPreviousSession,
                               BrowserSessionEnvironment environment)
    : scheduler_(environment.scheduler ? environment.scheduler : &Scheduler::main()),
      library_(*environment.libraryStore, *scheduler_, environment.bookmarksSaved),
      addressField_(addressFieldRules()),
      siteIconBook_(environment.siteIconStore, environment.imageDecoder, *scheduler_),
      settings_(environment.settings),
      tabServices_(*environment.tabServices),
      extensionManager_(extensionManager),
      stateStore_(stateStore),
      pressureMonitor_(pressureMonitor),
      webViewFactory_(environment.webViewFactory),
      workspace_(environment.workspace) {
    // The work items get their scheduler before the loading and observing below can schedule
    // anything on them.
    sessionPersistenceWork_.setScheduler(*scheduler_);
    siteIconsWork_.setScheduler(*scheduler_);
    omniboxPrewarmWork_.setScheduler(*scheduler_);
    prewarmsOmnibox_ = environment.prewarmsOmnibox;

    std::weak_ptr<bool> alive = alive_;
    // The rules may become ready after the session is gone, hence the alive check.
    tabServices_.contentBlocker.prepare([this, alive] {
        if (!alive.expired()) applyContentProtectionSettingsToAllTabs(false);
    });
    // Comes before a live controller is made for the active tab, so the archived cookies are back
    // before its page needs them.
    tabServices_.cookies.restoreArchivedCookies();
    tabServices_.cookies.startPeriodicFlush();

    defaultDataStore_ = environment.defaultDataStore;
    // Must precede the tab restore, which searches history and bookmarks for the address of a
    // blank tab.
    library_.load();
    library_.announceBookmarks();

    restoreOrStartFresh(restoresPreviousSession);
    if (prewarmsOmnibox_) {
        // Attached after the library is loaded, so the explicit call below schedules the first
        // prewarm.
        omniboxWatches_.emplace_back(bookmarks.observe([this](const auto&) { scheduleOmniboxPrewarm(); }));
        omniboxWatches_.emplace_back(history.observe([this](const auto&) { scheduleOmniboxPrewarm(); }));
        scheduleOmniboxPrewarm();
    }
    // The address field follows the active page through every change of the tab list.
    omniboxWatches_.emplace_back(tabs.observe([this](const auto&) { feedAddressField(); }));
    omniboxWatches_.emplace_back(activeTabID.observe([this](const auto&) { feedAddressField(); }));
    // The tab list was filled before these observers existed, so the field is fed once by hand.
    feedAddressField();

    livePages_.setPressure(pressureMonitor_.currentLevel());
    pressureMonitor_.onChange = [this, alive](MemoryPressureLevel level) {
        if (alive.expired()) return;
        livePages_.setPressure(level);
        enforceMemoryBudget();
    };
    // Of the restored tabs, only the active one is asked to go live here. The budget is enforced
    // afterwards so that this page is counted.
    if (activeTabID.get()) ensureLiveController(*activeTabID.get());
    enforceMemoryBudget();
    refreshSiteIconsAfterFrontPage();
}

BrowserSession::~BrowserSession() {
    *alive_ = false;
    // The monitor is borrowed and can outlive the session, and its callback captures this.
    pressureMonitor_.onChange = nullptr;
    // The map is emptied first, so code that runs during the teardown finds no controller that is
    // half destroyed. Each one is detached before it is destroyed, so it no longer reports to this
    // session.
    auto controllers = std::move(controllers_);
    controllers_.clear();
    for (auto& [id, c] : controllers) {
        c->detachFromSession();
        c->destroy();
    }
    // A separately built session must not clear the pointer to the shared one.
    if (gShared == this) gShared = nullptr;
}

double BrowserSession::now() const { return scheduler_->wallNow(); }

void BrowserSession::restoreOrStartFresh(std::optional<bool> restoresPreviousSession) {
    // An explicit argument wins; otherwise the user's setting decides, except in unit tests, which
    // start fresh.
    bool restore = restoresPreviousSession.has_value()
                       ? *restoresPreviousSession
                       : (!RuntimeEnvironment::isRunningUnitTests() && settings_->restoreSessionOnLaunch.get());
    std::vector<PersistedTabState> saved;
    if (restore && stateStore_.isPersistenceEnabled() && stateStore_.sessionURL()) {
        if (auto loaded = stateStore_.loadTabSession()) saved = std::move(*loaded);
    }
    // Restoring switched off, a failed load and an empty saved list all end here, so there is at
    // least one tab.
    if (saved.empty()) {
        BrowserTab tab = TabList::makeTab(kHomeURL, false, now());
        tabList_.reset({tab}, tab.id);
        return;
    }
    std::vector<BrowserTab> restored;
    for (const auto& entry : saved) {
        std::string address = entry.url;
        // A tab saved with a blank address is looked up by its title; without a match it becomes a
        // home tab.
        if (URLPolicy::isBlankURL(entry.url)) {
            address = recoverURLForBlankTab(entry.title, history.get(), bookmarks.get()).value_or(kHomeURL);
        }
        address = URLPolicy::upgradeToHTTPSIfPublicHost(address);
        // The snapshot was stored for the old address. A recovered or upgraded address makes it
        // stale, so it is dropped.
        if (address != entry.url) stateStore_.removeSnapshot(entry.id);
        BrowserTab tab;
        tab.id = entry.id;
        tab.url = address;
        // Web tabs come back hibernated and keep their saved title, even an empty one; a home tab
        // without a title gets the default.
        bool isWeb = !address.empty() && address != kHomeURL;
        tab.title = isWeb || !entry.title.empty() ? entry.title : std::string(kNewTabTitle);
        tab.isHibernated = isWeb;
        // Saved times count from the reference date, while the tab list uses seconds since 1970.
        tab.lastActiveTime = timeutil::referenceDateToSince1970(entry.lastActiveTime);
        restored.push_back(tab);
    }
    // The first tab is the fallback when no entry is marked active. If several are, the first
    // marked one decides, since the loop stops there.
    std::string active = restored.front().id;
    for (const auto& entry : saved) {
        if (!entry.isActive) continue;
        if (std::any_of(restored.begin(), restored.end(), [&](const BrowserTab& t) { return t.id == entry.id; })) {
            active = entry.id;
        }
        break;
    }
    tabList_.reset(std::move(restored), active);
}

std::optional<std::string> BrowserSession::recoverURLForBlankTab(const std::string& title,
                                                                 const std::vector<HistoryEntry>& history,
                                                                 const std::vector<BookmarkEntry>& bookmarks) {
    std::string wanted(text::trimWhitespaceAndNewlines(title));
    // An empty title or a new-tab title says nothing about the page and could match an unrelated
    // entry.
    if (wanted.empty() || wanted == kNewTabTitle || wanted == kPrivateNewTabTitle) return std::nullopt;
    std::string key = lowerASCII(wanted);
    auto matches = [&](const std::string& url, const std::string& candidateTitle) {
        if (URLPolicy::isBlankURL(url) || URLPolicy::isHomeURL(url)) return false;
        // The whole title must match, apart from case and outer spaces: "  Weather " matches
        // "weather" but not "Weather today".
        return lowerASCII(std::string(text::trimWhitespaceAndNewlines(candidateTitle))) == key;
    };
    // History is searched before bookmarks and the first match in list order wins, so duplicate
    // titles resolve to the earliest entry.
    for (const auto& h : history) {
        if (matches(h.url, h.title)) return h.url;
    }
    for (const auto& b : bookmarks) {
        if (matches(b.url, b.title)) return b.url;
    }
    return std::nullopt;
}

}  // namespace ostrel
