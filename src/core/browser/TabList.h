#pragma once
// The session's tabs as it publishes them: their order, which one is selected (the one shown), and
// the recently closed ones that can be reopened. It keeps the list's own rules (a new tab's record,
// which tab follows a closed one, wrapping to the next or previous tab, the reopen stack); the
// session decides when they apply and looks after the pages. Main thread only.
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class TabList {
public:
    static constexpr size_t kRecentlyClosedCapacity = 20;
    // Selecting a tab again within this many seconds of its last stamp leaves the stamp alone.
    static constexpr double kActivationStampGrace = 1.0;

    Published<std::vector<BrowserTab>, TabList> tabs;
    Published<std::optional<std::string>, TabList> activeTabID;
    Published<bool, TabList> canReopenClosedTab{false};

    struct ClosedTab {
        std::string url;
        std::string title;
    };

    // A new tab's record with a fresh id: the start page is titled as a new (private) tab, any other
    // address by itself until its page reports a title.
    static BrowserTab makeTab(const std::string& url, bool isPrivate, double now);
    // Private tabs and start pages leave nothing to reopen.
    static bool isReopenable(const BrowserTab& tab) { return !tab.isPrivate && !tab.isHome(); }

    std::optional<size_t> indexOf(const std::string& id) const;
    std::optional<BrowserTab> tab(const std::string& id) const;
    // The selected tab; with none selected, the first one.
    std::optional<BrowserTab> activeTab() const;
    bool isActive(const std::string& id) const { return activeTabID.get() == id; }

    // Replaces the whole list and the selection (a fresh start or a restored session).
    void reset(std::vector<BrowserTab> list, std::optional<std::string> active);
    void append(BrowserTab tab);
    // Marks the tab as the one shown; false when it already was. The caller checks that it exists.
    bool select(const std::string& id);
    // Stamps the tab as just used, unless it was stamped moments ago.
    void touch(const std::string& id, double now);
    // Changes the record at the index and announces the list.
    void write(size_t index, const std::function<void(BrowserTab&)>& mutate);

    // How a record changed through update().
    struct Change {
        bool urlChanged = false;
        bool titleChanged = false;
        std::string url;
    };
    // Changes a tab's record, stamping it when its address changes; the list is announced only when
    // the record really differs. Nothing when no tab has the id.
    std::optional<Change> update(const std::string& id, const std::function<void(BrowserTab&)>& mutate, double now);

    void removeAt(size_t index);
    // Removes every tab but the one with the id.
    void keepOnly(const std::string& id);
    // Which tab is shown once the selected one at the index has gone: the one that moved into its
    // place, or the new last one; nothing when the list is empty.
    std::optional<std::string> successorOfRemoved(size_t index) const;
    // The neighbours of the selected tab, wrapping around; nothing with fewer than two tabs.
    std::optional<std::string> nextID() const;
    std::optional<std::string> previousID() const;
    std::optional<std::string> lastID() const;

    // Puts the reopenable ones of the closed tabs on the reopen stack, oldest dropped past the
    // capacity, and announces whether anything can be reopened.
    void rememberClosed(const std::vector<BrowserTab>& closed);
    // The most recently closed tab, taken off the stack.
    std::optional<ClosedTab> takeLastClosed();

private:
    size_t selectedIndexOrFirst() const;

    std::vector<ClosedTab> recentlyClosed_;
};

}  // namespace ostrel
