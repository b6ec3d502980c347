// BrowserSession: creating, selecting, closing and reopening tabs, and the one road by which a
// tab's record changes.
#include "core/browser/BrowserSession.h"

#include "core/common/URLPolicy.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"

#include <algorithm>

namespace ostrel {

std::optional<BrowserTab> BrowserSession::activeTab() const { return tabList_.activeTab(); }

std::optional<BrowserTab> BrowserSession::tab(const std::string& id) const { return tabList_.tab(id); }

TabController* BrowserSession::controller(const std::string& id) const {
    auto it = controllers_.find(id);
    return it == controllers_.end() ? nullptr : it->second.get();
}

// The record returned is the copy made before selection, so what selecting changes in the list's
// own record, such as its last-used time, does not show in it. A caller needing the current state
// asks tab() with the id.
BrowserTab BrowserSession::createTab(const std::string& url, bool isPrivate, bool select) {
    BrowserTab tab = TabList::makeTab(url, isPrivate, now());
    tabList_.append(tab);
    if (select) {
        selectTab(tab.id);
    } else {
        enforceMemoryBudget();
    }
    return tab;
}

// The new tab takes over its opener's privacy. An opener that is no longer in the list counts as
// not private, so the result is then an ordinary tab.
BrowserTab BrowserSession::createTabOpenedBy(const std::string& openerTabID, const std::string& url) {
    auto opener = tab(openerTabID);
    bool isPrivate = opener && opener->isPrivate;
    if (!isPrivate) return createTab(url, false, true);
    // Known before the tab is selected, which builds its page.
    BrowserTab created = TabList::makeTab(url, true, now());
    privateOpeners_[created.id] = openerTabID;
    tabList_.append(created);
    selectTab(created.id);
    return created;
}

// An unknown id changes nothing. The selection is made before the live page is ensured, and the
// memory budget comes last, so that it is weighed with this tab already active and its page
// counted.
void BrowserSession::selectTab(const std::string& id) {
    auto index = indexOfTab(id);
    if (!index) return;
    const bool newlySelected = tabList_.select(id);
    // Also for the tab already active: an idle field shows its address again.
    feedAddressField();
    dismissOmniboxSuggestions();
    ensureLiveController(id);
    if (newlySelected) tabList_.touch(id, now());
    enforceMemoryBudget();
}

void BrowserSession::teardownController(const std::string& id) {
    auto it = controllers_.find(id);
    if (it == controllers_.end()) return;
    // Moved out of the map before destroy(), so that a lookup made while the page shuts down finds
    // no controller for this id. The local keeps the object alive until destroy() has returned.
    auto controller = std::move(it->second);
    controllers_.erase(it);
    // Nobody may reach a page that is going away through the published pointer, even while the
    // tab list announces the removal.
    if (activeController.get() == controller.get()) activeController = nullptr;
    controller->destroy();
}

void BrowserSession::closeTab(const std::string& id) {
    auto index = indexOfTab(id);
    if (!index) return;
    BrowserTab closed = tabs.get()[*index];
    if (TabList::isReopenable(closed)) tabList_.rememberClosed({closed});
    livePages_.forget(id);
    privateOpeners_.erase(id);
    backFromHome_.erase(id);
    teardownController(id);
    stateStore_.removeSnapshot(id);
    tabList_.removeAt(*index);
    if (tabList_.isActive(id)) {
        // The neighbour is asked for by the index the closed tab had, after the removal. When
        // there is none, a new home tab takes its place, so closing the last tab does not leave
        // the session without one.
        if (auto next = tabList_.successorOfRemoved(*index)) {
            selectTab(*next);
        } else {
            createTab(kHomeURL, false, true);
        }
    } else {
        enforceMemoryBudget();
    }
    scheduleSessionPersistence();
}

// The address and title come back, but in a new tab with a new record, and an ordinary one. The
// title is set twice: through updateTab for the list's record, and on the copy that is returned.
std::optional<BrowserTab> BrowserSession::reopenLastClosedTab() {
    auto entry = tabList_.takeLastClosed();
    if (!entry) return std::nullopt;
    BrowserTab created = createTab(entry->url, false, true);
    if (!entry->title.empty()) {
        updateTab(created.id, [&](BrowserTab& t) { t.title = entry->title; });
        created.title = entry->title;
    }
    return created;
}

void BrowserSession::closeOtherTabs(const std::optional<std::string>& keeping) {
    auto kept = keeping ? keeping : activeTabID.get();
    // Checked before anything is torn down: an id that is not in the list would otherwise cost the
    // user every tab.
    if (!kept || !indexOfTab(*kept)) return;
    std::vector<std::string> others;
    for (const auto& t : tabs.get()) {
        if (t.id != *kept) others.push_back(t.id);
    }
    if (others.empty()) return;
    std::vector<BrowserTab> closed;
    for (const auto& id : others) {
        // The records are copied while the list still has them, because keepOnly below drops them.
        if (auto t = tab(id)) closed.push_back(*t);
        livePages_.forget(id);
        teardownController(id);
        stateStore_.removeSnapshot(id);
    }
    tabList_.rememberClosed(closed);
    tabList_.keepOnly(*kept);
    selectTab(*kept);
    scheduleSessionPersistence();
}

void BrowserSession::selectNextTab() {
    if (auto id = tabList_.nextID()) selectTab(*id);
}

void BrowserSession::selectPreviousTab() {
    if (auto id = tabList_.previousID()) selectTab(*id);
}

void BrowserSession::selectLastTab() {
    if (auto id = tabList_.lastID()) selectTab(*id);
}

// When the list reports no change, nothing follows. The site-icon check stands ahead of the
// address branch because that branch returns early. A new address drops the snapshot of a tab with
// a live page, since it shows the page just left, and saves the session; a new title only saves.
// Other changes, such as the loading flag, schedule no save.
void BrowserSession::updateTabImpl(const std::string& id, const std::function<void(BrowserTab&)>& mutate) {
    auto change = tabList_.update(id, mutate, now());
    if (!change) return;
    if (siteIconsFrontTab_ && *siteIconsFrontTab_ == id) noteFrontPageForSiteIcons(id);
    if (change->urlChanged) {
        if (controllers_.count(id)) stateStore_.removeSnapshot(id);
        scheduleSessionPersistence();
        return;
    }
    if (change->titleChanged) scheduleSessionPersistence();
}

}  // namespace ostrel
