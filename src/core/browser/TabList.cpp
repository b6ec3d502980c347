/*
 * Keeps the ordered tabs, the id of the active one and a bounded stack of closed tabs that can be
 * reopened. Lookups go by id through a linear search, and edits to single tabs pass through
 * write(). Removing a tab, choosing its successor and remembering it as closed are separate steps:
 * removeAt() and keepOnly() change neither activeTabID nor the closed stack, so the caller has to
 * combine them.
 */
#include "core/browser/TabList.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/Uuid.h"

#include <algorithm>

namespace ostrel {

BrowserTab TabList::makeTab(const std::string& url, bool isPrivate, double now) {
    BrowserTab tab;
    tab.id = makeUUIDString();
    tab.url = url;
    tab.title = url == URLPolicy::homeURL ? (isPrivate ? kPrivateNewTabTitle : kNewTabTitle) : url;
    tab.isPrivate = isPrivate;
    tab.lastActiveTime = now;
    return tab;
}

std::optional<size_t> TabList::indexOf(const std::string& id) const {
    const auto& list = tabs.get();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return std::nullopt;
}

std::optional<BrowserTab> TabList::tab(const std::string& id) const {
    if (auto i = indexOf(id)) return tabs.get()[*i];
    return std::nullopt;
}

std::optional<BrowserTab> TabList::activeTab() const {
    const auto& list = tabs.get();
    // An active id that is not in the list gives nullopt; the first tab stands in only when no id
    // is set.
    if (activeTabID.get()) return tab(*activeTabID.get());
    if (list.empty()) return std::nullopt;
    return list.front();
}

void TabList::reset(std::vector<BrowserTab> list, std::optional<std::string> active) {
    tabs = std::move(list);
    activeTabID = std::move(active);
}

void TabList::append(BrowserTab tab) {
    tabs.modify([&](std::vector<BrowserTab>& list) { list.push_back(std::move(tab)); });
}

// Does not check that the id is in the list; false means only that it was active already.
bool TabList::select(const std::string& id) {
    if (isActive(id)) return false;
    activeTabID = id;
    return true;
}

void TabList::touch(const std::string& id, double now) {
    auto index = indexOf(id);
    // A stamp no more than kActivationStampGrace old is kept, which spares the list a modification
    // on quick switches.
    if (!index || !(now - tabs.get()[*index].lastActiveTime > kActivationStampGrace)) return;
    write(*index, [now](BrowserTab& tab) { tab.lastActiveTime = now; });
}

void TabList::write(size_t index, const std::function<void(BrowserTab&)>& mutate) {
    tabs.modify([&](std::vector<BrowserTab>& list) { mutate(list[index]); });
}

// Runs mutate on a copy and writes it back only when something differs. The index is found
// beforehand, so mutate must not add or remove tabs. A changed url also sets lastActiveTime to
// now, over any value mutate gave it.
std::optional<TabList::Change> TabList::update(const std::string& id, const std::function<void(BrowserTab&)>& mutate,
                                               double now) {
    auto index = indexOf(id);
    if (!index) return std::nullopt;
    const BrowserTab before = tabs.get()[*index];
    BrowserTab after = before;
    mutate(after);
    Change change;
    change.urlChanged = after.url != before.url;
    change.titleChanged = after.title != before.title;
    if (change.urlChanged) after.lastActiveTime = now;
    change.url = after.url;
    if (!(after == before)) write(*index, [&](BrowserTab& t) { t = after; });
    return change;
}

void TabList::removeAt(size_t index) {
    tabs.modify([&](std::vector<BrowserTab>& list) { list.erase(list.begin() + static_cast<long>(index)); });
}

void TabList::keepOnly(const std::string& id) {
    tabs.modify(
        [&](std::vector<BrowserTab>& list) { std::erase_if(list, [&](const BrowserTab& t) { return t.id != id; }); });
}

// Expects the list after the removal, where index holds the tab that followed. With the last of
// three tabs removed, index 2 is clamped to 1, the new last tab.
std::optional<std::string> TabList::successorOfRemoved(size_t index) const {
    const auto& list = tabs.get();
    if (list.empty()) return std::nullopt;
    return list[std::min(index, list.size() - 1)].id;
}

size_t TabList::selectedIndexOrFirst() const { return activeTabID.get() ? indexOf(*activeTabID.get()).value_or(0) : 0; }

std::optional<std::string> TabList::nextID() const {
    const auto& list = tabs.get();
    if (list.size() < 2) return std::nullopt;
    return list[(selectedIndexOrFirst() + 1) % list.size()].id;
}

std::optional<std::string> TabList::previousID() const {
    const auto& list = tabs.get();
    if (list.size() < 2) return std::nullopt;
    // Adding the size first keeps the unsigned index from going below zero: from 0 of 3 tabs, (0 +
    // 3 - 1) % 3 gives 2.
    return list[(selectedIndexOrFirst() + list.size() - 1) % list.size()].id;
}

std::optional<std::string> TabList::lastID() const {
    if (tabs.get().empty()) return std::nullopt;
    return tabs.get().back().id;
}

void TabList::rememberClosed(const std::vector<BrowserTab>& closed) {
    for (const auto& t : closed) {
        if (isReopenable(t)) recentlyClosed_.push_back({t.url, t.title});
    }
    if (recentlyClosed_.size() > kRecentlyClosedCapacity) {
        // The newest entries are at the back, so the surplus is cut from the front.
        recentlyClosed_.erase(recentlyClosed_.begin(),
                              recentlyClosed_.end() - static_cast<long>(kRecentlyClosedCapacity));
    }
    canReopenClosedTab = !recentlyClosed_.empty();
}

std::optional<TabList::ClosedTab> TabList::takeLastClosed() {
    if (recentlyClosed_.empty()) return std::nullopt;
    ClosedTab entry = std::move(recentlyClosed_.back());
    recentlyClosed_.pop_back();
    canReopenClosedTab = !recentlyClosed_.empty();
    return entry;
}

}  // namespace ostrel
