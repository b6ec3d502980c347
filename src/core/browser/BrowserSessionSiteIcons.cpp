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

void BrowserSession::refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) {
    auto t = tab(tabID);
    if (!t || t->isPrivate || t->isHome()) return;
    requestSiteIcon(t->url, declaredURL, false);
}

void BrowserSession::refreshSiteIcons() {
    for (const auto& t : tabs.get()) {
        if (!t.isPrivate && !t.isHome()) requestSiteIcon(t.url, "", false);
    }
}

}  // namespace ostrel
