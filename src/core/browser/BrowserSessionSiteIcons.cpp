// BrowserSession: one decoded icon per host, one request per host at a time, and the retry with the
// icon a page declares.
#include "core/browser/BrowserSession.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/SerialQueue.h"
#include "core/omnibox/SiteIconImage.h"
#include "core/omnibox/SiteIconStore.h"

namespace ostrel {

namespace {
constexpr double kSiteIconPixels = 128;

// Decoding stays off the main thread.
SerialQueue& decodeQueue() {
    static SerialQueue queue("com.tamsvik.ostrelbrowser.site-icon-decode");
    return queue;
}
}  // namespace

void BrowserSession::drainSiteIconDecoding() { decodeQueue().drain(); }

std::shared_ptr<const DecodedImage> BrowserSession::siteIcon(const std::string& address) const {
    std::string host = URLPolicy::rawHost(address);
    if (host.empty()) return nullptr;
    auto it = siteIcons.get().find(host);
    return it == siteIcons.get().end() ? nullptr : it->second;
}

std::shared_ptr<const DecodedImage> BrowserSession::siteIcon(const BrowserTab& tab) const {
    if (tab.isPrivate) return nullptr;
    return siteIcon(tab.url);
}

void BrowserSession::requestSiteIcon(const std::string& pageURL, const std::string& declaredURL, bool isPrivate) {
    std::string host = URLPolicy::rawHost(pageURL);
    if (host.empty() || !siteIconStore_) return;
    if (siteIcons.get().count(host)) return;
    if (siteIconLoadingHosts_.count(host)) {
        if (!declaredURL.empty()) deferredSiteIconRequests_[host] = {pageURL, declaredURL, isPrivate};
        return;
    }
    siteIconLoadingHosts_.insert(host);
    std::weak_ptr<bool> alive = alive_;
    std::optional<std::string> declared = declaredURL.empty() ? std::nullopt : std::optional(declaredURL);
    const ImageDecoder* decoder = imageDecoder_;
    Scheduler* scheduler = scheduler_;
    siteIconStore_->iconData(pageURL, declared, isPrivate,
                             [this, alive, host, decoder, scheduler](std::optional<std::string> bytes) {
        auto finish = [this, alive, host](std::shared_ptr<const DecodedImage> image) {
            if (alive.expired()) return;
            siteIconLoadingHosts_.erase(host);
            if (image) {
                siteIcons.modify([&](auto& icons) { icons[host] = image; });
                deferredSiteIconRequests_.erase(host);
                return;
            }
            auto it = deferredSiteIconRequests_.find(host);
            if (it == deferredSiteIconRequests_.end()) return;
            auto retry = it->second;
            deferredSiteIconRequests_.erase(it);
            requestSiteIcon(retry.pageURL, retry.declaredURL, retry.isPrivate);
        };
        if (!bytes || !decoder) {
            finish(nullptr);
            return;
        }
        decodeQueue().async([bytes = std::move(*bytes), decoder, scheduler, finish] {
            auto image = SiteIconImage::decode(bytes, kSiteIconPixels, *decoder);
            scheduler->post([finish, image] { finish(image); });
        });
    });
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
