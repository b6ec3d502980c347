/*
 * Looks up site icons by the host of a page address and keeps the decoded images in icons. A
 * request goes to the store, its bytes are decoded on a shared serial queue, and the image returns
 * through the scheduler to finish(), which records it or starts the deferred retry. loadingHosts_
 * keeps a host from being asked for twice at once, while hostsInTurn_ counts the slots taken by
 * requestInTurn(), which finish() frees and refills.
 */
#include "core/browser/SiteIconBook.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/SerialQueue.h"
#include "core/omnibox/SiteIconImage.h"
#include "core/omnibox/SiteIconStore.h"

namespace ostrel {

namespace {
// Decoding stays off the main thread.
SerialQueue& decodeQueue() {
    static SerialQueue queue("com.tamsvik.ostrelbrowser.site-icon-decode");
    return queue;
}
}  // namespace

SiteIconBook::SiteIconBook(SiteIconStore* store, const ImageDecoder* decoder, Scheduler& scheduler)
    : store_(store), decoder_(decoder), scheduler_(scheduler) {}

SiteIconBook::~SiteIconBook() { *alive_ = false; }

void SiteIconBook::drainDecoding() { decodeQueue().drain(); }

std::shared_ptr<const DecodedImage> SiteIconBook::icon(const std::string& address) const {
    std::string host = URLPolicy::rawHost(address);
    if (host.empty()) return nullptr;
    auto it = icons.get().find(host);
    return it == icons.get().end() ? nullptr : it->second;
}

void SiteIconBook::request(const std::string& pageURL, const std::string& declaredURL, bool isPrivate) {
    std::string host = URLPolicy::rawHost(pageURL);
    if (host.empty() || !store_) return;
    if (icons.get().count(host)) return;
    if (loadingHosts_.count(host)) {
        // The latest declared icon replaces an earlier one, so at most one retry per host is
        // waiting.
        if (!declaredURL.empty()) deferred_[host] = {pageURL, declaredURL, isPrivate};
        return;
    }
    loadingHosts_.insert(host);
    // alive_ is the only strong reference, so this expires with the book and a late answer never
    // reaches finish().
    std::weak_ptr<bool> alive = alive_;
    std::optional<std::string> declared = declaredURL.empty() ? std::nullopt : std::optional(declaredURL);
    const ImageDecoder* decoder = decoder_;
    Scheduler* scheduler = &scheduler_;
    store_->iconData(pageURL, declared, isPrivate,
                     [this, alive, host, decoder, scheduler](std::optional<std::string> bytes) {
                         auto done = [this, alive, host](std::shared_ptr<const DecodedImage> image) {
                             if (!alive.expired()) finish(host, std::move(image));
                         };
                         if (!bytes || !decoder) {
                             done(nullptr);
                             return;
                         }
                         // The job takes decoder and scheduler as plain pointers and leaves the
                         // book alone, which may be gone by then; both must outlive the queued
                         // decode.
                         decodeQueue().async([bytes = std::move(*bytes), decoder, scheduler, done] {
                             auto image = SiteIconImage::decode(bytes, kIconPixels, *decoder);
                             scheduler->post([done, image] { done(image); });
                         });
                     });
}

void SiteIconBook::requestInTurn(const std::vector<std::string>& pageURLs) {
    if (!store_) return;
    waitingTurn_.insert(waitingTurn_.end(), pageURLs.begin(), pageURLs.end());
    startNextInTurn();
}

void SiteIconBook::startNextInTurn() {
    while (hostsInTurn_.size() < kLookupsInTurn && !waitingTurn_.empty()) {
        std::string pageURL = std::move(waitingTurn_.front());
        waitingTurn_.pop_front();
        std::string host = URLPolicy::rawHost(pageURL);
        // Skipped pages take no slot, so the loop goes on to the next address.
        if (host.empty() || icons.get().count(host) || loadingHosts_.count(host)) continue;
        hostsInTurn_.insert(host);
        request(pageURL, "", false);
    }
}

void SiteIconBook::finish(const std::string& host, std::shared_ptr<const DecodedImage> image) {
    // Must precede the retry below: request() would otherwise find the host still loading and
    // defer it again.
    loadingHosts_.erase(host);
    bool wasInTurn = hostsInTurn_.erase(host) > 0;
    if (image) {
        icons.modify([&](auto& all) { all[host] = image; });
        deferred_.erase(host);
    } else if (auto it = deferred_.find(host); it != deferred_.end()) {
        auto retry = it->second;
        // Erased before the retry, so a declared icon that also fails is not tried endlessly.
        deferred_.erase(it);
        request(retry.pageURL, retry.declaredURL, retry.isPrivate);
    }
    if (wasInTurn) startNextInTurn();
}

}  // namespace ostrel
