/*
 * Runs each icon lookup as a chain of callbacks between the main thread and one serial queue.
 * iconData() answers from memory, joins a running Lookup or starts one. readDisk() tries the cache
 * file, tryNextCandidate() and checkCandidate() walk the addresses one at a time, and
 * startSecondPass() repeats the walk with what the page's HTML adds. finish() records the outcome
 * and answers the waiters. The maps and a Lookup's progress have no lock and belong to the main
 * thread. configureShared() must come before the first shared().
 */
#include "core/omnibox/SiteIconStore.h"

#include "core/common/URLPolicy.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/omnibox/SiteIconPolicy.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Neither object is owned here; both have to outlive the shared store, which keeps references to
// them.
HttpClient* gSharedHttp = nullptr;
const ImageDecoder* gSharedDecoder = nullptr;

std::string decodeUTF8Replacing(std::string_view bytes) {
    std::string out;
    // Going through UTF-16 puts U+FFFD in place of malformed bytes. The int32_t cast holds because
    // pageHTML() limits the body to 524,288 bytes.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
    return out;
}

double secondsSince1970(fs::file_time_type time) {
    // The epoch of file_clock is up to the implementation, so the time is moved to the system
    // clock before it is compared with wall time.
    auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

}  // namespace

SiteIconStore::SiteIconStore(HttpClient& http, const ImageDecoder& decoder, std::optional<fs::path> cacheDirectory,
                             Scheduler& scheduler)
    : http_(http), decoder_(decoder), cacheDirectory_(std::move(cacheDirectory)), scheduler_(scheduler) {}

SiteIconStore::~SiteIconStore() {
    // Queued work may still post back; once it has run, nothing posted reaches this store.
    queue_.drain();
    // Expires the weak copies held by HTTP replies still under way, which then return before they
    // touch this store.
    alive_.reset();
}

// Only keeps the pointers. shared() binds them once, at its first call, so calling this again
// later does not change the store already built.
void SiteIconStore::configureShared(HttpClient& http, const ImageDecoder& decoder) {
    gSharedHttp = &http;
    gSharedDecoder = &decoder;
}

SiteIconStore& SiteIconStore::shared() {
    assert(gSharedHttp && gSharedDecoder && "SiteIconStore::configureShared was not called");
    static SiteIconStore store(*gSharedHttp, *gSharedDecoder, paths::cachesDirectory() / cacheFolderName,
                               Scheduler::main());
    return store;
}

void SiteIconStore::postToMain(std::function<void()> work) {
    // The work captures a raw this. Check and work run in one main-thread step, so a store
    // destroyed on that thread cannot vanish between them.
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post([alive, work = std::move(work)] {
        if (alive.expired()) return;
        work();
    });
}

// Answers already at hand are posted too, which keeps a caller's completion from running inside
// iconData() or finish() while they work on the maps.
void SiteIconStore::deliver(DataCompletion completion, std::optional<std::string> bytes) {
    postToMain(
        [completion = std::move(completion), bytes = std::move(bytes)]() mutable { completion(std::move(bytes)); });
}

void SiteIconStore::iconData(const std::string& pageURL, const std::optional<std::string>& declaredURL, bool isPrivate,
                             DataCompletion completion) {
    std::string host = URLPolicy::rawHost(pageURL);
    if (host.empty()) return deliver(std::move(completion), std::nullopt);
    if (auto found = resolved_.find(host); found != resolved_.end()) {
        return deliver(std::move(completion), found->second);
    }
    if (auto running = lookups_.find(host); running != lookups_.end()) {
        // finish() reads this flag at the end, so a public caller that joins a private lookup in
        // time still gets the icon written to disk. The flag is never turned off again.
        running->second->persists |= !isPrivate;
        running->second->waiters.push_back({pageURL, declaredURL, isPrivate, std::move(completion)});
        return;
    }
    bool hasDeclared = declaredURL && !declaredURL->empty();
    if (hasDeclared) {
        // A declared icon is a new address to try, so it lifts the host's earlier failure. Without
        // one, that failure answers at once until the mark is removed.
        unavailableHosts_.erase(host);
    } else if (unavailableHosts_.count(host)) {
        return deliver(std::move(completion), std::nullopt);
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->pageURL = pageURL;
    lookup->declaredURL = declaredURL;
    lookup->persists = !isPrivate;
    lookup->waiters.push_back({pageURL, declaredURL, isPrivate, std::move(completion)});
    // Registered before the disk read starts, so that further calls for the host join this lookup.
    lookups_[host] = lookup;
    readDisk(lookup);
}

// Running lookups are left alone and still record their outcome here when they end.
void SiteIconStore::clearMemoryCache() {
    resolved_.clear();
    unavailableHosts_.clear();
}

void SiteIconStore::readDisk(const LookupPtr& lookup) {
    // The clock is read here, before the hop, and the queue works with the copied value.
    double now = scheduler_.wallNow();
    queue_.async([this, lookup, now] {
        auto bytes = cachedData(lookup->host, now);
        postToMain([this, lookup, bytes = std::move(bytes)]() mutable {
            // Passing false keeps a disk hit from being written back; a rewrite would renew the
            // file's time and the icon would not grow stale.
            if (bytes) return finish(lookup, std::move(bytes), false);
            // Without HTML this gives at most four addresses: the declared icon and the three root
            // paths. firstPass stays unchanged so that startSecondPass() can tell what was tried.
            lookup->firstPass = SiteIconPolicy::candidates(lookup->pageURL, lookup->declaredURL, std::nullopt);
            lookup->pending = lookup->firstPass;
            lookup->next = 0;
            tryNextCandidate(lookup);
        });
    });
}

void SiteIconStore::tryNextCandidate(const LookupPtr& lookup) {
    if (lookup->next < lookup->pending.size()) {
        // The index moves on before the request goes out, so a failed reply continues with the
        // following address.
        Url url = lookup->pending[lookup->next++];
        fetch(url, SiteIconPolicy::maximumIconBytes, [this, lookup](std::optional<std::string> bytes) {
            if (!bytes) return tryNextCandidate(lookup);
            checkCandidate(lookup, std::move(*bytes));
        });
        return;
    }
    // The flag allows one page read per lookup. Without it an exhausted second pass would fetch
    // the page again and again.
    if (!lookup->readPage) {
        lookup->readPage = true;
        pageHTML(lookup->pageURL, [this, lookup](std::optional<std::string> html) { startSecondPass(lookup, html); });
        return;
    }
    // Marked before finish(), because finish() may call iconData() for a waiter with a declared
    // icon, which lifts the mark again. In the reverse order the mark would stay during that
    // retry.
    unavailableHosts_.insert(lookup->host);
    finish(lookup, std::nullopt, false);
}

void SiteIconStore::startSecondPass(const LookupPtr& lookup, const std::optional<std::string>& html) {
    // With no HTML the list stays empty, and tryNextCandidate() goes straight on to record the
    // failure.
    lookup->pending.clear();
    lookup->next = 0;
    if (html) {
        for (auto& url : SiteIconPolicy::candidates(lookup->pageURL, lookup->declaredURL, html)) {
            // The second list holds the first pass again, behind the page's own icons. Leaving out
            // what was tried means at most the eight metadata addresses remain.
            bool tried = std::any_of(lookup->firstPass.begin(), lookup->firstPass.end(),
                                     [&](const Url& earlier) { return earlier == url; });
            if (!tried) lookup->pending.push_back(std::move(url));
        }
    }
    tryNextCandidate(lookup);
}

void SiteIconStore::checkCandidate(const LookupPtr& lookup, std::string bytes) {
    // The check may decode a whole image, so it runs on the queue; the verdict returns to the main
    // thread because both ways on change the lookup or the maps.
    queue_.async([this, lookup, bytes = std::move(bytes)]() mutable {
        bool accepted = isSupportedImage(bytes);
        postToMain([this, lookup, accepted, bytes = std::move(bytes)]() mutable {
            if (accepted) return finish(lookup, std::move(bytes), true);
            tryNextCandidate(lookup);
        });
    });
}

void SiteIconStore::finish(const LookupPtr& lookup, std::optional<std::string> bytes, bool fromNetwork) {
    // Removed before the waiters are served, so a retry below starts a new lookup instead of
    // joining this finished one. The pointer test spares a different lookup for the same host.
    if (auto it = lookups_.find(lookup->host); it != lookups_.end() && it->second == lookup) lookups_.erase(it);
    if (bytes) {
        resolved_[lookup->host] = *bytes;  // memory first, then the disk file
        if (fromNetwork && lookup->persists) {
            queue_.async([this, bytes = *bytes, host = lookup->host] { persist(bytes, host); });
        }
    }
    auto waiters = std::move(lookup->waiters);
    for (std::size_t k = 0; k < waiters.size(); ++k) {
        auto& waiter = waiters[k];
        bool declares = waiter.declaredURL && !waiter.declaredURL->empty();
        // The first waiter's declared icon was part of this lookup, so it is answered, which makes
        // every retry round shorter. If A without an icon and B and C with one all fail, A gets
        // nullopt, B starts a new lookup and C joins it; should that fail too, B is answered and C
        // starts its own.
        if (!bytes && k > 0 && declares) {
            // A caller that joined with the page's declared icon gets its own try with it.
            iconData(waiter.pageURL, waiter.declaredURL, waiter.isPrivate, std::move(waiter.completion));
            continue;
        }
        deliver(std::move(waiter.completion), bytes);
    }
}

void SiteIconStore::pageHTML(const std::string& pageURL, DataCompletion completion) {
    auto page = SiteIconPolicy::webURL(pageURL);
    if (!page) return deliver(std::move(completion), std::nullopt);
    const std::string& text = page->absoluteString();
    HttpRequest request;
    // "/item?id=7#top" is requested as "/item". With neither sign present, find_first_of gives
    // npos and substr keeps the whole text.
    request.url = text.substr(0, text.find_first_of("?#"));
    request.headers = {{"Accept", std::string(pageAccept)}, {"User-Agent", std::string(userAgent)}};
    request.maximumBytes = SiteIconPolicy::maximumPageBytes;
    request.timeout = Scheduler::Duration(resourceTimeout);
    fetch(std::move(request), [completion = std::move(completion)](std::optional<std::string> body) {
        if (!body) return completion(std::nullopt);
        completion(decodeUTF8Replacing(*body));
    });
}

void SiteIconStore::fetch(const Url& url, std::size_t maximumBytes, DataCompletion completion) {
    HttpRequest request;
    request.url = url.absoluteString();
    request.headers = {{"Accept", std::string(iconAccept)}, {"User-Agent", std::string(userAgent)}};
    request.maximumBytes = maximumBytes;
    request.timeout = Scheduler::Duration(resourceTimeout);
    fetch(std::move(request), std::move(completion));
}

void SiteIconStore::fetch(HttpRequest request, DataCompletion completion) {
    // Copied first, because the request is moved into get() and the reply still needs the limit.
    std::size_t limit = request.maximumBytes;
    std::weak_ptr<bool> alive = alive_;
    // The completion runs directly in the client's callback, without a post, and in a lookup goes
    // on to change main-thread state, so replies have to arrive on that thread.
    http_.get(std::move(request), [alive, limit, completion = std::move(completion)](HttpResponse response) {
        if (alive.expired()) return;
        // An empty 2xx reply, such as a 204, counts as a failure and sends a lookup on to its next
        // candidate.
        bool ok = response.error == HttpError::none && response.statusCode >= 200 && response.statusCode <= 299 &&
                  !response.body.empty() && response.body.size() <= limit;
        if (!ok) return completion(std::nullopt);
        completion(std::move(response.body));
    });
}

std::optional<fs::path> SiteIconStore::cacheURL(const std::string& host) const {
    if (!cacheDirectory_) return std::nullopt;
    fileio::ensureDirectory(*cacheDirectory_);  // a failure shows up as a failed read or write
    std::string name = SiteIconPolicy::cacheFileName(host);
    if (name.empty()) return std::nullopt;
    return *cacheDirectory_ / name;
}

std::optional<std::string> SiteIconStore::cachedData(const std::string& host) const {
    return cachedData(host, scheduler_.wallNow());
}

std::optional<std::string> SiteIconStore::cachedData(const std::string& host, double now) const {
    auto path = cacheURL(host);
    if (!path) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*path, error)) return std::nullopt;
    auto size = fs::file_size(*path, error);
    if (error) return std::nullopt;
    auto modified = fs::last_write_time(*path, error);
    if (error) return std::nullopt;
    if (!SiteIconPolicy::isCacheFresh(secondsSince1970(modified), now)) return std::nullopt;
    // The size on disk is tested before reading, so an oversized file is not loaded. The test
    // after the read covers a file that changed in between.
    if (size < 1 || size > SiteIconPolicy::maximumIconBytes) return std::nullopt;
    auto bytes = fileio::readFile(*path);
    if (!bytes || bytes->empty() || bytes->size() > SiteIconPolicy::maximumIconBytes) return std::nullopt;
    if (!isSupportedImage(*bytes)) return std::nullopt;
    return bytes;
}

void SiteIconStore::persist(std::string_view bytes, const std::string& host) const {
    // Writing gives the file a new modification time, from which cachedData() counts the icon's
    // age.
    auto path = cacheURL(host);
    if (!path) return;
    fileio::writeFileAtomically(*path, bytes);  // a failed write only costs a later fetch
}

bool SiteIconStore::isSupportedImage(std::string_view bytes) const {
    if (bytes.empty()) return false;
    // A size from the header settles the matter without a decode: 16x16 passes, 8x64 fails on its
    // shorter side and 4096x4096 on its longer one.
    if (auto size = decoder_.pixelSize(bytes); size && size->width > 0 && size->height > 0) {
        return std::min(size->width, size->height) >= minimumIconPixels &&
               std::max(size->width, size->height) <= maximumIconPixels;
    }
    // Bytes the header probe cannot size may still decode; the decode stays bounded all the same.
    auto image = decoder_.decode(bytes, maximumIconPixels);
    // Only the lower limit is left to test, since the decode was bounded to 2048. Scaling can push
    // the short side under it: 8192x40 becomes 2048x10 and is refused.
    return image && image->width() >= minimumIconPixels && image->height() >= minimumIconPixels;
}

// Covers the queue alone; results it has posted to the main thread still run afterwards.
void SiteIconStore::drainDiskQueue() { queue_.drain(); }

}  // namespace ostrel
