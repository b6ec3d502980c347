#pragma once
// The session's site icons: one decoded icon per host, one request per host at a time, and a retry
// with the icon a page declares when the first try found none. Main thread only; decoding runs on
// its own queue.
#include "core/foundation/Published.h"
#include "platform/Scheduler.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class DecodedImage;
class ImageDecoder;
class SiteIconStore;

class SiteIconBook {
public:
    // Icons are decoded to at most this many pixels on their longer side.
    static constexpr double kIconPixels = 128;
    // How many hosts of a requestInTurn() list are looked up at once.
    static constexpr size_t kLookupsInTurn = 4;

    // Without a store no icon is ever fetched (headless use).
    SiteIconBook(SiteIconStore* store, const ImageDecoder* decoder, Scheduler& scheduler);
    ~SiteIconBook();
    SiteIconBook(const SiteIconBook&) = delete;
    SiteIconBook& operator=(const SiteIconBook&) = delete;

    // host -> its decoded icon.
    Published<std::map<std::string, std::shared_ptr<const DecodedImage>>, SiteIconBook> icons;

    // The icon of the address's host, if one is known.
    std::shared_ptr<const DecodedImage> icon(const std::string& address) const;
    // Asks for the host's icon unless it is known or already asked for; a declared icon given while
    // a request runs is tried once that request found nothing.
    void request(const std::string& pageURL, const std::string& declaredURL, bool isPrivate);
    // Asks for the icons of these pages' hosts in their order, a few hosts at a time: hundreds of
    // restored tabs do not send their hosts' fetches out together. request() does not wait for them.
    void requestInTurn(const std::vector<std::string>& pageURLs);
    // Waits for every queued decode (tests, and before the process ends).
    static void drainDecoding();

private:
    struct Deferred {
        std::string pageURL;
        std::string declaredURL;
        bool isPrivate;
    };
    void finish(const std::string& host, std::shared_ptr<const DecodedImage> image);
    void startNextInTurn();

    SiteIconStore* store_;
    const ImageDecoder* decoder_;
    Scheduler& scheduler_;
    std::set<std::string> loadingHosts_;
    std::map<std::string, Deferred> deferred_;
    std::deque<std::string> waitingTurn_;
    std::set<std::string> hostsInTurn_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
