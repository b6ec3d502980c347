// BrowserSession: opening addresses in the active tab and the commands on its page.
#include "core/browser/BrowserSession.h"

#include "core/settings/BrowserSettings.h"
#include "core/common/URLPolicy.h"
#include "core/extensions/ExtensionManager.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/TextTrim.h"
#include "core/foundation/Url.h"
#include "core/library/LibraryPolicy.h"
#include "core/library/LibraryStore.h"
#include "core/memory/MemoryBudgetPolicy.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabStateStore.h"
#include "platform/WebView.h"
#include "platform/Workspace.h"

#include <algorithm>

namespace ostrel {

void BrowserSession::navigate(const std::string& text) {
    dismissOmniboxSuggestions();
    std::string address = URLPolicy::normalizeAddress(text, settings_->searchEngine.get());
    if (address == URLPolicy::extensionsURL) {
        openExtensionManager();
        return;
    }
    if (!activeTabID.get()) return;
    std::string id = *activeTabID.get();
    auto index = indexOfTab(id);
    if (!index) return;
    const BrowserTab before = tabs.get()[*index];
    const bool home = address == kHomeURL;
    const bool loads = !home && Url::parse(address).has_value();
    // One write of the record, so the tab list is announced once per navigation.
    writeTab(*index, [&](BrowserTab& t) {
        t.url = address;
        t.isHibernated = false;
        t.isSnapshotStale = false;
        if (home) {
            // The start page has no page of its own to go back in: Back returns to the page left.
            if (!before.isHome()) {
                t.canGoBack = true;
                t.canGoForward = false;
            }
            t.title = t.isPrivate ? kPrivateNewTabTitle : kNewTabTitle;
        } else if (loads && before.isHome()) {
            // Until the page names itself, the tab is its address, as a tab opened on one is: a page
            // without a title would otherwise keep the start page's.
            t.title = address;
        }
        if (home || loads) t.scrollPositionY = 0;
    });

    if (home) {
        if (!before.isHome()) backFromHome_[id] = before.url;
        livePages_.forget(id);
        teardownController(id);
        stateStore_.removeSnapshot(id);
        publishMemoryStats();
        return;
    }
    backFromHome_.erase(id);
    if (!loads) return;
    stateStore_.removeSnapshot(id);
    requestSiteIcon(address, "", tabs.get()[*index].isPrivate);
    if (auto it = controllers_.find(id); it != controllers_.end()) {
        it->second->load(address);
    } else if (auto c = makeController(id, address, tabs.get()[*index].isPrivate, std::nullopt)) {
        controllers_[id] = std::move(c);
    }
    enforceMemoryBudget();
}

// Opens an address handed in from outside, in the active tab if that shows the start page and
// otherwise in a new tab. The same trimmed text arriving again within the repeat window is
// ignored.
void BrowserSession::openExternalURL(const std::string& text) {
    std::string trimmed(text::trimWhitespaceAndNewlines(text));
    if (trimmed.empty()) return;
    // A monotonic clock, so setting the wall clock back cannot swallow an address.
    double t = scheduler_->monotonicNow();
    if (lastExternalURL_ && lastExternalURL_->url == trimmed &&
        t - lastExternalURL_->monotonicTime < kExternalURLRepeatWindow) {
        return;
    }
    // Only accepted addresses are recorded, so ignored repeats do not stretch the window. With a
    // window of length W, an address accepted at 0 is dropped at 0.6 W but opens again at 1.2 W.
    lastExternalURL_ = ExternalURL{trimmed, t};
    if (!RuntimeEnvironment::isRunningUnitTests() && workspace_) workspace_->activateMainWindow();
    if (auto active = activeTab(); active && active->isHome()) {
        navigate(trimmed);
        return;
    }
    // Handed-in text is an address like a typed one: "example.org" opens https://example.org.
    std::string address = URLPolicy::normalizeAddress(trimmed, settings_->searchEngine.get());
    createTab(address, false, true);
}

void BrowserSession::openExternalURLs(const std::vector<std::string>& texts) {
    auto first = std::find_if(texts.begin(), texts.end(),
                              [](const std::string& t) { return !text::trimWhitespaceAndNewlines(t).empty(); });
    if (first == texts.end()) return;
    // The first non-blank text takes the full single-address path, including the repeat check. The
    // remaining ones skip that check and each get a tab.
    openExternalURL(*first);
    std::vector<std::string> background;
    for (auto it = std::next(first); it != texts.end(); ++it) {
        std::string trimmed(text::trimWhitespaceAndNewlines(*it));
        if (trimmed.empty()) continue;
        background.push_back(
            createTab(URLPolicy::normalizeAddress(trimmed, settings_->searchEngine.get()), false, false).id);
    }
    if (background.empty()) return;
    // One decision for the whole batch: the pages the budget keeps load in the background while
    // live pages stay under the ceiling; every other tab sleeps and loads when it is selected.
    auto plan = livePages_.plan(tabs.get(), activeTabID.get(), liveLimits());
    for (const auto& id : background) {
        // The controller count is read anew in each round, since ensureLiveController may have
        // just added a page that counts towards the ceiling.
        if (LivePageBudget::loadsInBackground(plan, id, controllers_.size())) {
            ensureLiveController(id);
        } else {
            updateTab(id, [](BrowserTab& t) { t.isHibernated = true; });
        }
    }
    enforceMemoryBudget();
}

void BrowserSession::openExtensionManager() {
    // The other managers and popovers are closed first so that they do not stay open beside the
    // extension manager.
    isShowingLibraryManager = false;
    isShowingBookmarkManager = false;
    isShowingOmniboxBookmarkPopover = false;
    extensionManager_.setShowingToolbarPuzzlePopover(false);
    extensionManager_.setShowingExtensionManager(true);
}

void BrowserSession::toggleSettings() { isShowingSettings = !isShowingSettings.get(); }

void BrowserSession::reloadActiveTab() {
    // The snapshot shows the page before the reload, so it is discarded even if no controller is
    // active.
    if (activeTabID.get()) stateStore_.removeSnapshot(*activeTabID.get());
    if (auto* c = activeController.get()) c->reload();
}

void BrowserSession::reloadActiveTabFromOrigin() {
    if (activeTabID.get()) stateStore_.removeSnapshot(*activeTabID.get());
    if (auto* c = activeController.get()) c->reloadFromOrigin();
}

void BrowserSession::stopLoadingActiveTab() {
    if (auto* c = activeController.get()) c->stopLoading();
    // The loading mark is cleared here directly, which also covers a tab without a live page.
    if (activeTabID.get()) updateTab(*activeTabID.get(), [](BrowserTab& t) { t.isLoading = false; });
}

void BrowserSession::goHomeActiveTab() { navigate(kHomeURL); }

void BrowserSession::zoomInActiveTab() {
    if (auto* c = activeController.get()) c->zoomIn();
}
void BrowserSession::zoomOutActiveTab() {
    if (auto* c = activeController.get()) c->zoomOut();
}
void BrowserSession::resetZoomActiveTab() {
    if (auto* c = activeController.get()) c->resetZoom();
}

void BrowserSession::copyActiveTabURL() {
    auto active = activeTab();
    if (!active || active->isHome() || !workspace_) return;
    workspace_->copyTextToClipboard(active->url);
}

void BrowserSession::goBackActiveTab() {
    // On the start page, Back means the page that was left. Its controller was torn down on the
    // way here, so navigate loads the address afresh; with no remembered page nothing happens.
    if (auto tab = activeTab(); tab && tab->isHome()) {
        if (auto it = backFromHome_.find(tab->id); it != backFromHome_.end()) {
            // Copied because navigate erases the map entry, and a reference to it would dangle.
            std::string page = it->second;
            navigate(page);
        }
        return;
    }
    if (auto* c = activeController.get()) c->goBack();
}
void BrowserSession::goForwardActiveTab() {
    if (auto* c = activeController.get()) c->goForward();
}

}  // namespace ostrel
