/*
 * Runs chains of HTTP requests in which each answer decides the next step. The day list asks the
 * account service first and falls back to two archive requests, one after the other, merged by
 * date. An image download walks a list of addresses until the receiver takes a body or the list
 * ends. Every callback holds a weak reference to alive_ and checks it before using the feed, so
 * destroying the feed ends a chain without calling back.
 */
#include "core/startpage/DailyWallpaperFeed.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isSuccess(const HttpResponse& r) {
    return r.error == HttpError::none && r.statusCode >= 200 && r.statusCode < 300;
}

// An equal fallback is left out, so a failed address is not asked a second time. With neither
// address the list is empty and download goes straight to exhausted.
std::vector<std::string> candidates(std::optional<std::string> first, std::optional<std::string> fallback) {
    std::vector<std::string> out;
    if (first) out.push_back(*first);
    if (fallback && (out.empty() || out.front() != *fallback)) out.push_back(*fallback);
    return out;
}

}  // namespace

// The client is not owned and must outlive the feed's use of it. It may be null, so callers ask
// isAvailable before they start a request.
DailyWallpaperFeed::DailyWallpaperFeed(HttpClient* http, std::string accountServiceBase, std::string archiveOrigin,
                                       std::function<std::string()> today)
    : http_(http),
      accountServiceBase_(std::move(accountServiceBase)),
      archiveOrigin_(std::move(archiveOrigin)),
      today_(std::move(today)) {}

std::string DailyWallpaperFeed::wallpaperListURL() const { return accountServiceBase_ + bingfeed::kWallpaperListPath; }

// Any batch other than 0 gives the second path.
std::string DailyWallpaperFeed::archiveBatchURL(int batch) const {
    return archiveOrigin_ + (batch == 0 ? bingfeed::kArchiveBatch0Path : bingfeed::kArchiveBatch1Path);
}

std::vector<std::string> DailyWallpaperFeed::imageCandidates(const BingWallpaperItem& day) const {
    return candidates(day.resolvedImageURL(accountServiceBase_), day.fallbackBingImageURL());
}

std::vector<std::string> DailyWallpaperFeed::thumbnailCandidates(const BingWallpaperItem& day) const {
    return candidates(day.resolvedThumbnailURL(accountServiceBase_), day.fallbackBingThumbnailURL());
}

// --- the days ---

void DailyWallpaperFeed::fetchDays(std::function<void(std::vector<BingWallpaperItem>)> done) {
    HttpRequest request;
    request.url = wallpaperListURL();
    request.headers = {{"Accept", "application/json"}};
    request.timeout = Scheduler::Duration(10.0);
    request.maximumBytes = kMaxFeedBytes;
    std::weak_ptr<bool> weak = alive_;
    http_->get(std::move(request), [this, weak, done](HttpResponse r) {
        // The check must come before any member is used, because this dangles once the feed is
        // gone.
        if (!weak.lock()) return;
        auto items =
            isSuccess(r) ? bingfeed::parseServerWallpapersJSON(r.body, today_()) : std::vector<BingWallpaperItem>{};
        // A failed request, an unreadable body and a list with no usable day all end up at the
        // archive.
        if (!items.empty()) {
            done(std::move(items));
            return;
        }
        // The shared vector carries the days from the first batch's callback to the second's.
        fetchArchiveBatch(0, std::make_shared<std::vector<BingWallpaperItem>>(), done);
    });
}

void DailyWallpaperFeed::fetchArchiveBatch(int batch, std::shared_ptr<std::vector<BingWallpaperItem>> collected,
                                           std::function<void(std::vector<BingWallpaperItem>)> done) {
    HttpRequest request;
    request.url = archiveBatchURL(batch);
    request.timeout = Scheduler::Duration(15.0);
    request.maximumBytes = kMaxFeedBytes;
    std::weak_ptr<bool> weak = alive_;
    http_->get(std::move(request), [this, weak, batch, collected, done](HttpResponse r) {
        if (!weak.lock()) return;
        // The status code is not looked at here; a body that is not the expected JSON simply adds
        // no days.
        if (r.error == HttpError::none) {
            for (auto& item : bingfeed::parseBingArchiveJSON(r.body, archiveOrigin_, today_())) {
                // When both batches hold a day, the copy from batch 0 stays.
                const bool taken = std::any_of(collected->begin(), collected->end(),
                                               [&](const auto& c) { return c.date == item.date; });
                if (!taken) collected->push_back(std::move(item));
            }
        }
        // Batch 1 is asked even if batch 0 failed, so one working request is enough for a result.
        if (batch == 0) {
            fetchArchiveBatch(1, collected, done);
            return;
        }
        // Each batch is sorted on its own, but the joined list need not be. The move below is the
        // last use of the vector; it is empty if both batches gave nothing.
        bingfeed::sortNewestFirst(*collected);
        done(std::move(*collected));
    });
}

// --- one image, address by address ---

// Held by the request in flight and by an unanswered verdict only, so it lives exactly as long as
// something can still move it on.
struct DailyWallpaperFeed::Attempt {
    std::vector<std::string> candidates;
    Limits limits;
    Accept accept;
    std::function<void()> exhausted;
};

void DailyWallpaperFeed::download(std::vector<std::string> candidates, Limits limits, Accept accept,
                                  std::function<void()> exhausted) {
    auto attempt =
        std::make_shared<Attempt>(Attempt{std::move(candidates), limits, std::move(accept), std::move(exhausted)});
    tryCandidate(std::move(attempt), 0);
}

void DailyWallpaperFeed::tryCandidate(std::shared_ptr<Attempt> attempt, std::size_t index) {
    // Also covers an empty list, in which case exhausted runs inside the call to download.
    if (index >= attempt->candidates.size()) {
        attempt->exhausted();
        return;
    }
    HttpRequest request;
    request.url = attempt->candidates[index];
    request.timeout = Scheduler::Duration(attempt->limits.timeoutSeconds);
    request.maximumBytes = attempt->limits.maximumBytes;
    std::weak_ptr<bool> weak = alive_;
    http_->get(std::move(request), [this, weak, attempt, index](HttpResponse r) {
        if (!weak.lock()) return;
        if (!isSuccess(r)) {
            tryCandidate(attempt, index + 1);
            return;
        }
        // The verdict may come later, so the feed is checked again before moving on. True ends the
        // attempt without running exhausted. Each false starts the next address, so accept should
        // answer once.
        attempt->accept(std::move(r.body), [this, weak, attempt, index](bool taken) {
            if (!taken && weak.lock()) tryCandidate(attempt, index + 1);
        });
    });
}

}  // namespace ostrel
