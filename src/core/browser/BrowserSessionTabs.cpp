// BrowserSession: creating, selecting, closing and reopening tabs, and the one road by which a
// tab's record changes.
#include "core/browser/BrowserSession.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/Uuid.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"

#include <algorithm>

namespace ostrel {

std::optional<size_t> BrowserSession::indexOfTab(const std::string& id) const {
    const auto& list = tabs.get();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return std::nullopt;
}

std::optional<BrowserTab> BrowserSession::activeTab() const {
    const auto& list = tabs.get();
    if (activeTabID.get()) {
        if (auto i = indexOfTab(*activeTabID.get())) return list[*i];
        return std::nullopt;
    }
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<BrowserTab> BrowserSession::tab(const std::string& id) const {
    if (auto i = indexOfTab(id)) return tabs.get()[*i];
    return std::nullopt;
}

TabController* BrowserSession::controller(const std::string& id) const {
    auto it = controllers_.find(id);
    return it == controllers_.end() ? nullptr : it->second.get();
}

void BrowserSession::writeTab(size_t index, const std::function<void(BrowserTab&)>& mutate) {
    tabs.modify([&](std::vector<BrowserTab>& list) { mutate(list[index]); });
}

BrowserTab BrowserSession::createTab(const std::string& url, bool isPrivate, bool select) {
    BrowserTab tab;
    tab.id = makeUUIDString();
    tab.url = url;
    tab.title = url == kHomeURL ? (isPrivate ? kPrivateNewTabTitle : kNewTabTitle) : url;
    tab.isPrivate = isPrivate;
    tab.lastActiveTime = now();
    tabs.modify([&](std::vector<BrowserTab>& list) { list.push_back(tab); });
    if (select) {
        selectTab(tab.id);
    } else {
        enforceMemoryBudget();
    }
    return tab;
}

BrowserTab BrowserSession::createTabOpenedBy(const std::string& openerTabID, const std::string& url) {
    auto opener = tab(openerTabID);
    bool isPrivate = opener && opener->isPrivate;
    if (!isPrivate) return createTab(url, false, true);
    // Known before the tab is selected, which builds its page.
    BrowserTab created;
    created.id = makeUUIDString();
    privateOpeners_[created.id] = openerTabID;
    created.url = url;
    created.title = url == kHomeURL ? kPrivateNewTabTitle : url;
    created.isPrivate = true;
    created.lastActiveTime = now();
    tabs.modify([&](std::vector<BrowserTab>& list) { list.push_back(created); });
    selectTab(created.id);
    return created;
}

void BrowserSession::selectTab(const std::string& id) {
    auto index = indexOfTab(id);
    if (!index) return;
    std::string url = tabs.get()[*index].url;
    bool wasActive = activeTabID.get() == id;
    if (!wasActive) activeTabID = id;
    // Text the user is typing stays, whichever tab comes forward (a page may open one at any time).
    omnibox_.followPage(URLPolicy::displayAddress(url));
    dismissOmniboxSuggestions();
    ensureLiveController(id);
    if (!wasActive) {
        if (auto again = indexOfTab(id); again && now() - tabs.get()[*again].lastActiveTime > 1.0) {
            double t = now();
            writeTab(*again, [t](BrowserTab& tab) { tab.lastActiveTime = t; });
        }
    }
    enforceMemoryBudget();
}

void BrowserSession::teardownController(const std::string& id) {
    auto it = controllers_.find(id);
    if (it == controllers_.end()) return;
    auto controller = std::move(it->second);
    controllers_.erase(it);
    controller->destroy();
}

void BrowserSession::closeTab(const std::string& id) {
    auto index = indexOfTab(id);
    if (!index) return;
    BrowserTab closed = tabs.get()[*index];
    if (!closed.isPrivate && !closed.isHome()) {
        recentlyClosedTabs_.push_back({closed.url, closed.title});
        while (recentlyClosedTabs_.size() > kRecentlyClosedCapacity) recentlyClosedTabs_.erase(recentlyClosedTabs_.begin());
        canReopenClosedTab = true;
    }
    pendingHibernations_.erase(id);
    privateOpeners_.erase(id);
    teardownController(id);
    stateStore_.removeSnapshot(id);
    tabs.modify([&](std::vector<BrowserTab>& list) { list.erase(list.begin() + static_cast<long>(*index)); });
    if (activeTabID.get() == id) {
        if (!tabs.get().empty()) {
            size_t next = std::min(*index, tabs.get().size() - 1);
            selectTab(tabs.get()[next].id);
        } else {
            createTab(kHomeURL, false, true);
        }
    } else {
        enforceMemoryBudget();
    }
    scheduleSessionPersistence();
}

std::optional<BrowserTab> BrowserSession::reopenLastClosedTab() {
    if (recentlyClosedTabs_.empty()) return std::nullopt;
    ClosedTab entry = recentlyClosedTabs_.back();
    recentlyClosedTabs_.pop_back();
    canReopenClosedTab = !recentlyClosedTabs_.empty();
    BrowserTab created = createTab(entry.url, false, true);
    if (!entry.title.empty()) {
        updateTab(created.id, [&](BrowserTab& t) { t.title = entry.title; });
        created.title = entry.title;
    }
    return created;
}

void BrowserSession::closeOtherTabs(const std::optional<std::string>& keeping) {
    auto kept = keeping ? keeping : activeTabID.get();
    if (!kept || !indexOfTab(*kept)) return;
    std::vector<std::string> others;
    for (const auto& t : tabs.get()) {
        if (t.id != *kept) others.push_back(t.id);
    }
    if (others.empty()) return;
    for (const auto& id : others) {
        if (auto t = tab(id); t && !t->isPrivate && !t->isHome()) recentlyClosedTabs_.push_back({t->url, t->title});
        pendingHibernations_.erase(id);
        teardownController(id);
        stateStore_.removeSnapshot(id);
    }
    while (recentlyClosedTabs_.size() > kRecentlyClosedCapacity) recentlyClosedTabs_.erase(recentlyClosedTabs_.begin());
    canReopenClosedTab = !recentlyClosedTabs_.empty();
    tabs.modify([&](std::vector<BrowserTab>& list) {
        std::erase_if(list, [&](const BrowserTab& t) { return t.id != *kept; });
    });
    selectTab(*kept);
    scheduleSessionPersistence();
}

void BrowserSession::selectNextTab() {
    const auto& list = tabs.get();
    if (list.size() < 2) return;
    size_t i = activeTabID.get() ? indexOfTab(*activeTabID.get()).value_or(0) : 0;
    selectTab(list[(i + 1) % list.size()].id);
}

void BrowserSession::selectPreviousTab() {
    const auto& list = tabs.get();
    if (list.size() < 2) return;
    size_t i = activeTabID.get() ? indexOfTab(*activeTabID.get()).value_or(0) : 0;
    selectTab(list[(i + list.size() - 1) % list.size()].id);
}

void BrowserSession::selectLastTab() {
    if (!tabs.get().empty()) selectTab(tabs.get().back().id);
}

void BrowserSession::updateTabImpl(const std::string& id, const std::function<void(BrowserTab&)>& mutate) {
    auto index = indexOfTab(id);
    if (!index) return;
    const BrowserTab before = tabs.get()[*index];
    BrowserTab after = before;
    mutate(after);
    bool urlChanged = after.url != before.url;
    if (urlChanged) after.lastActiveTime = now();
    if (!(after == before)) writeTab(*index, [&](BrowserTab& t) { t = after; });
    // The address field follows the page only when the address really changed and nobody is typing.
    if (activeTabID.get() == id && urlChanged) syncOmniboxTextFromTab(after.url);
    if (urlChanged) {
        if (controllers_.count(id)) stateStore_.removeSnapshot(id);
        scheduleSessionPersistence();
        return;
    }
    if (after.title != before.title) scheduleSessionPersistence();
}

void BrowserSession::syncOmniboxTextFromTab(const std::string& url) {
    omnibox_.followPage(URLPolicy::displayAddress(url));
}

}  // namespace ostrel
