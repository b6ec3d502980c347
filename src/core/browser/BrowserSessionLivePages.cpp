// BrowserSession: building pages, applying the live-page budget (putting tabs to sleep and waking
// them), and saving the tab session.
#include "core/browser/BrowserSession.h"

#include "core/settings/BrowserSettings.h"
#include "core/common/URLPolicy.h"
#include "core/foundation/Time.h"
#include "core/foundation/Url.h"
#include "core/library/LibraryPolicy.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"
#include "platform/WebView.h"

namespace ostrel {

namespace {
// Seconds a page gets to report its scroll position, both when one tab goes to sleep and when the
// whole session is captured.
constexpr double kHibernationScrollTimeout = 0.25;

// Decides whether a stored snapshot still describes the tab. Addresses are compared in normalised
// form, and a mismatch counts only when both sides normalise to something. The snapshot may lag
// the tab's last activity by up to two seconds: captured at 100 with activity at 101.5 it is kept,
// with activity at 103 it is refused because 102 is less than 103.
bool isSnapshotUsable(const TabStateSnapshot& snapshot, const BrowserTab& tab) {
    if (URLPolicy::isBlankURL(snapshot.url)) return false;
    std::string a = LibraryPolicy::normalizeComparableURL(snapshot.url);
    std::string b = LibraryPolicy::normalizeComparableURL(tab.url);
    if (!a.empty() && !b.empty() && a != b) return false;
    // Snapshots count seconds from the reference date while tabs count from 1970, so one must be
    // converted before the two can be compared.
    double capturedAt1970 = timeutil::referenceDateToSince1970(snapshot.capturedAt);
    return !(capturedAt1970 + 2.0 < tab.lastActiveTime);
}
}  // namespace

std::shared_ptr<TabController> BrowserSession::makeController(const std::string& tabID,
                                                              const std::optional<std::string>& initialURL,
                                                              bool isPrivate,
                                                              const std::optional<TabStateSnapshot>& restoring) {
    // Callers must test the result, since without a factory there is no controller to return.
    if (!webViewFactory_) return nullptr;
    WebsiteDataStore* shared = nullptr;
    // A private tab opened from another private tab shares that page's data store, provided the
    // opener still has a web view. Otherwise shared stays null.
    if (auto it = privateOpeners_.find(tabID); it != privateOpeners_.end()) {
        auto* opener = controller(it->second);
        if (isPrivate && opener && opener->webView()) shared = &opener->webView()->websiteDataStore();
        // The link is used once, even when no store could be shared, so building this tab's page
        // again later will not look for the opener.
        privateOpeners_.erase(it);
    }
    return TabController::make(tabID, controllerHost_, initialURL, isPrivate, restoring, *webViewFactory_, shared);
}

// Gives a tab its page, restoring from a stored snapshot when that still fits. The start page and
// unknown ids are left alone, and a tab that already has a controller keeps it.
void BrowserSession::ensureLiveController(const std::string& id) {
    auto t = tab(id);
    if (!t || t->isHome()) return;
    livePages_.forget(id);
    if (controllers_.count(id)) {
        // A tab can be marked hibernated and still own its controller while enforceMemoryBudget
        // waits for its snapshot. Clearing the flag is then all that waking takes.
        if (t->isHibernated) updateTab(id, [](BrowserTab& tab) { tab.isHibernated = false; });
        livePages_.noteWake(true, t->isHibernated, false);
        return;
    }
    bool wasAsleep = t->isHibernated;
    std::optional<TabStateSnapshot> usable;
    if (auto stored = stateStore_.snapshot(id)) {
        if (isSnapshotUsable(*stored, *t)) usable = stored;
        // The stored copy is dropped whether or not it was usable: once the page is live it would
        // only grow older.
        stateStore_.removeSnapshot(id);
    }
    livePages_.noteWake(false, wasAsleep, usable.has_value());
    std::optional<std::string> initialURL;
    if (Url::parse(t->url)) initialURL = t->url;
    auto controller = makeController(id, initialURL, t->isPrivate, usable);
    if (controller) controllers_[id] = controller;
    // The restore policy gets the current time on the same scale as the snapshot's capturedAt.
    double nowRef = timeutil::since1970ToReferenceDate(now());
    auto strategy = TabRestorePolicy::decide(false, usable, nowRef);
    bool restorable = usable && usable->hasRestorableState();
    updateTab(id, [&](BrowserTab& tab) {
        tab.isHibernated = false;
        tab.isSnapshotStale = strategy == TabRestorePolicy::Strategy::restoreStateMarkedStale;
        // Title, back and forward flags and scroll position come from the snapshot only if it can
        // restore the page. Otherwise the tab keeps what it had.
        if (restorable) {
            if (!usable->title.empty()) tab.title = usable->title;
            tab.canGoBack = usable->canGoBack;
            tab.canGoForward = usable->canGoForward;
            tab.scrollPositionY = usable->scrollPositionY;
        }
    });
}

// Brings the set of live pages in line with the limits. It may start an asynchronous capture for a
// tab, so a page told to sleep can still be in controllers_ when this returns.
void BrowserSession::enforceMemoryBudget() {
    // The active tab gets its page first, so the sleep orders are worked out with that page
    // already counted as live.
    if (activeTabID.get() && !controllers_.count(*activeTabID.get())) ensureLiveController(*activeTabID.get());
    auto orders = livePages_.sleepOrders(tabs.get(), activeTabID.get(), liveLimits(),
                                         [this](const std::string& id) { return controllers_.count(id) != 0; });
    for (const auto& [tabID, how] : orders) {
        const std::string& id = tabID;  // a lambda below captures it, which clang 14 refuses for a binding
        if (how == LivePageBudget::Sleep::captureThenRelease) {
            auto it = controllers_.find(id);
            if (it == controllers_.end() || !livePages_.beginSleep(id)) continue;
            auto controller = it->second;
            // The tab is shown as asleep at once, although its controller stays registered until
            // the capture answers.
            updateTab(id, [](BrowserTab& tab) { tab.isHibernated = true; });
            publishMemoryStats();
            std::weak_ptr<bool> alive = alive_;
            // A weak reference lets the page go away while the capture is pending, and lets the
            // callback recognise whether the registered controller is still the same one.
            std::weak_ptr<TabController> weakController = controller;
            controller->captureSnapshotWithScrollPosition(
                kHibernationScrollTimeout, [this, alive, weakController, id](std::optional<TabStateSnapshot> snapshot) {
                    if (alive.expired()) return;
                    livePages_.forget(id);
                    // A capture that yields nothing does not stop the release below; the tab just
                    // has no new state to wake from.
                    if (snapshot) {
                        stateStore_.store(*snapshot, id, true, false);
                        updateTab(id, [&](BrowserTab& tab) {
                            tab.scrollPositionY = snapshot->scrollPositionY;
                            if (!snapshot->title.empty()) tab.title = snapshot->title;
                        });
                    }
                    auto c = weakController.lock();
                    auto it = controllers_.find(id);
                    // Things may have changed during the wait. If the user selected the tab 0.1
                    // seconds into the capture, or its controller was replaced, the page now in
                    // use must not be destroyed.
                    if (c && it != controllers_.end() && it->second == c && activeTabID.get() != id) {
                        // The entry leaves the map before destroy runs, so a lookup made meanwhile
                        // cannot find a page being torn down. The local c keeps the object alive
                        // until then.
                        controllers_.erase(it);
                        c->destroy();
                        updateTab(id, [](BrowserTab& tab) {
                            tab.isHibernated = true;
                            tab.isLoading = false;
                        });
                    }
                    publishMemoryStats();
                });
        } else {
            // This kind of order changes only the tab's record; no capture is made and no
            // controller is released.
            updateTab(id, [](BrowserTab& tab) { tab.isHibernated = true; });
        }
    }
    publishMemoryStats();
}

LivePageBudget::Limits BrowserSession::liveLimits() const {
    return {settings_->tabHibernationEnabled.get(), settings_->liveWebViewBudget.get()};
}

// Call this after controllers_ or the active tab changes. It recounts the live pages, points
// activeController at the right page and schedules a save.
void BrowserSession::publishMemoryStats() {
    std::vector<std::string> pages;
    pages.reserve(controllers_.size());
    for (const auto& [id, c] : controllers_) pages.push_back(id);
    livePages_.countLivePages(pages);
    TabController* active = nullptr;
    if (activeTabID.get()) {
        if (auto it = controllers_.find(*activeTabID.get()); it != controllers_.end()) active = it->second.get();
    }
    // activeController is a bare pointer to an object owned by controllers_, so it has to be
    // worked out again once an entry is removed.
    if (activeController.get() != active) activeController = active;
    scheduleSessionPersistence();
}

void BrowserSession::applyContentProtectionSettingsToAllTabs(bool evaluateLiveScripts) {
    for (auto& [id, c] : controllers_) c->applyContentProtectionSettings(evaluateLiveScripts);
}

// --- tab-session persistence ---

void BrowserSession::scheduleSessionPersistence() {
    // Placed before the persistence test so that suggestions are prepared even when sessions are
    // not saved.
    scheduleOmniboxPrewarm();  // the open tabs are candidates too
    if (!stateStore_.isPersistenceEnabled()) return;
    std::weak_ptr<bool> alive = alive_;
    const auto maxWait = Scheduler::Duration(DelayedWork::kSaveMaxWait);
    // A burst of changes ends in one save, and maxWait keeps a steady stream of changes from
    // postponing it forever.
    sessionPersistenceWork_.debounce(Scheduler::Duration(kSessionSaveDelay), maxWait, [this, alive] {
        if (!alive.expired()) persistSession(false);
    });
}

// Private tabs are left out of the saved lines, yet their ids go into allIDs, so the store can
// tell a private open tab from a closed one when pruning.
void BrowserSession::persistSession(bool synchronously) {
    std::vector<PersistedTabState> lines;
    std::set<std::string> savedIDs, allIDs;
    for (const auto& t : tabs.get()) {
        allIDs.insert(t.id);
        if (t.isPrivate) continue;
        PersistedTabState line;
        line.id = t.id;
        line.url = t.url;
        line.title = t.title;
        line.isActive = activeTabID.get() == t.id;
        line.lastActiveTime = timeutil::since1970ToReferenceDate(t.lastActiveTime);
        lines.push_back(line);
        savedIDs.insert(t.id);
    }
    stateStore_.saveTabSession(lines, synchronously);
    stateStore_.pruneSnapshots(savedIDs, allIDs);
}

// A light capture of the active tab alone: it does not wait for a scroll position, and the other
// tabs are saved from their records.
void BrowserSession::captureSessionOnResignActive() {
    if (activeTabID.get()) {
        std::string id = *activeTabID.get();
        auto it = controllers_.find(id);
        auto t = tab(id);
        if (it != controllers_.end() && t && !t->isPrivate && !t->isHome()) {
            auto& c = it->second;
            if (auto* view = c->webView()) {
                auto url = view->url().value_or("");
                auto title = view->title().value_or("");
                auto index = indexOfTab(id);
                // An empty or blank address from the view does not replace the recorded one, which
                // would otherwise be lost from the saved session.
                if (!url.empty() && !URLPolicy::isBlankURL(url) && url != t->url) {
                    writeTab(*index, [&](BrowserTab& tab) { tab.url = url; });
                }
                if (!title.empty() && title != t->title) writeTab(*index, [&](BrowserTab& tab) { tab.title = title; });
            }
            if (auto snapshot = c->makeSnapshot(std::nullopt)) stateStore_.store(*snapshot, id, true, false);
        }
    }
    persistSession(false);
}

// Works in passes: refresh the records from the live pages, collect snapshots, store them, then
// save the tab list. Private tabs and start pages are skipped.
void BrowserSession::captureSessionForTermination(bool synchronously) {
    struct Capture {
        std::string id;
        std::optional<TabStateSnapshot> snapshot;
        bool done = false;
    };
    // Shared ownership, because a late page may answer after the wait below has ended and this
    // function has returned.
    auto captures = std::make_shared<std::vector<Capture>>();
    for (auto& [id, c] : controllers_) {
        auto index = indexOfTab(id);
        if (!index) continue;
        const BrowserTab t = tabs.get()[*index];
        if (t.isPrivate || t.isHome()) continue;
        if (auto* view = c->webView()) {
            auto url = view->url().value_or("");
            auto title = view->title().value_or("");
            if (!url.empty() && !URLPolicy::isBlankURL(url)) writeTab(*index, [&](BrowserTab& tab) { tab.url = url; });
            if (!title.empty()) writeTab(*index, [&](BrowserTab& tab) { tab.title = title; });
        }
        captures->push_back({id, std::nullopt, false});
    }
    // Every page is asked where it is scrolled to, so a restart brings it back there; the pages get
    // one short wait together, and a page that does not answer keeps its last known position.
    for (size_t i = 0; i < captures->size(); ++i) {
        auto* c = controllers_[(*captures)[i].id].get();
        if (synchronously) {
            c->captureSnapshotWithScrollPosition(kHibernationScrollTimeout,
                                                 [captures, i](std::optional<TabStateSnapshot> s) {
                                                     (*captures)[i].snapshot = std::move(s);
                                                     (*captures)[i].done = true;
                                                 });
        } else {
            (*captures)[i].snapshot = c->makeSnapshot(std::nullopt);
            (*captures)[i].done = true;
        }
    }
    if (synchronously) {
        // The wait ends as soon as all captures are done, or after 0.25 + 0.05 = 0.30 seconds in
        // total, however many pages there are.
        scheduler_->runUntil(
            [captures] {
                for (auto& c : *captures) {
                    if (!c.done) return false;
                }
                return true;
            },
            Scheduler::Duration(kHibernationScrollTimeout + 0.05));
    }
    for (auto& capture : *captures) {
        // The position is looked up again because work run during the wait may have closed or
        // moved tabs.
        auto index = indexOfTab(capture.id);
        if (!index) continue;
        auto snapshot = capture.done ? capture.snapshot : std::nullopt;
        if (!capture.done) {
            if (auto* c = controller(capture.id)) snapshot = c->makeSnapshot(std::nullopt);
        }
        if (!snapshot) continue;
        double at = timeutil::referenceDateToSince1970(snapshot->capturedAt);
        writeTab(*index, [&](BrowserTab& tab) {
            // Setting the last activity to the capture time lets isSnapshotUsable accept this
            // snapshot after a restart, as the capture is then never older than the activity.
            tab.lastActiveTime = at;
            tab.scrollPositionY = snapshot->scrollPositionY;
        });
        stateStore_.store(*snapshot, capture.id, true, synchronously);
    }
    // Comes last so that the saved lines contain the addresses, titles and times written above.
    persistSession(synchronously);
}

}  // namespace ostrel
