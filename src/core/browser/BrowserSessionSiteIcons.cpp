// BrowserSession: which tabs' hosts get icons; the bookkeeping is SiteIconBook's.
#include "core/browser/BrowserSession.h"

#include "core/common/URLPolicy.h"

namespace ostrel {

void BrowserSession::drainSiteIconDecoding() { SiteIconBook::drainDecoding(); }

std::shared_ptr<const DecodedImage> BrowserSession::siteIcon(const std::string& address) const {
    return siteIconBook_.icon(address);
}

std::shared_ptr<const DecodedImage> BrowserSession::siteIcon(const BrowserTab& tab) const {
    if (tab.isPrivate) return nullptr;
    return siteIcon(tab.url);
}

void BrowserSession::requestSiteIcon(const std::string& pageURL, const std::string& declaredURL, bool isPrivate) {
    siteIconBook_.request(pageURL, declaredURL, isPrivate);
}

// An unknown tab id, a private tab and a tab on the home page are passed over. What gets through
// is an ordinary page, which is why the privacy flag handed on can be a plain false.
void BrowserSession::refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) {
    auto t = tab(tabID);
    if (!t || t->isPrivate || t->isHome()) return;
    requestSiteIcon(t->url, declaredURL, false);
}

void BrowserSession::refreshSiteIcons() {
    // Outward from the active tab: the tabs in view of the strip come first.
    const auto& list = tabs.get();
    const size_t n = list.size();
    // With no active tab, or an active id that is no longer in the list, the walk starts at index
    // 0.
    const size_t active = activeTabID.get() ? indexOfTab(*activeTabID.get()).value_or(0) : 0;
    std::vector<std::string> pages;
    pages.reserve(n);
    auto add = [&](size_t i) {
        if (!list[i].isPrivate && !list[i].isHome()) pages.push_back(list[i].url);
    };
    // With five tabs and index 1 active the order is 1, 2, 0, 3, 4. Testing d > 0 keeps the active
    // tab from being added twice, and d <= active keeps the unsigned subtraction from wrapping.
    for (size_t d = 0; d < n; ++d) {
        if (active + d < n) add(active + d);
        if (d > 0 && d <= active) add(active - d);
    }
    siteIconBook_.requestInTurn(pages);
}

void BrowserSession::refreshSiteIconsAfterFrontPage() {
    auto front = activeTab();
    if (!front || front->isHome() || !controllers_.count(front->id)) return refreshSiteIcons();
    siteIconsFrontTab_ = front->id;
    std::weak_ptr<bool> alive = alive_;
    siteIconsWork_.schedule(Scheduler::Duration(kSiteIconsFrontPageWait), [this, alive] {
        if (alive.expired()) return;
        siteIconsFrontTab_.reset();
        refreshSiteIcons();
    });
}

// Called by updateTabImpl while siteIconsFrontTab_ names this tab. It acts on the step from
// loading to not loading; an update that comes before loading was seen, such as a new title,
// starts nothing.
void BrowserSession::noteFrontPageForSiteIcons(const std::string& id) {
    auto t = tab(id);
    if (!t) return;
    if (t->isLoading) {
        siteIconsFrontLoading_ = true;
        return;
    }
    if (!siteIconsFrontLoading_) return;
    // Loaded or failed: its first frames come next, then the icons.
    siteIconsFrontTab_.reset();
    std::weak_ptr<bool> alive = alive_;
    siteIconsWork_.schedule(Scheduler::Duration(kSiteIconsAfterFrontPage), [this, alive] {
        if (!alive.expired()) refreshSiteIcons();
    });
}

}  // namespace ostrel
