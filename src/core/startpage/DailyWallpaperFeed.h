#pragma once
// The daily wallpaper's network side: the days the account service lists (or, when it lists none, the
// image archive's two batches), and a day's image bytes, asked of one address after another. Answers
// come on the main thread and stop when the feed is gone.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/startpage/BingWallpaperItem.h"
#include "platform/HttpClient.h"

namespace ostrel {

class DailyWallpaperFeed {
public:
    static constexpr std::size_t kMaxFeedBytes = 1 << 20;

    // today: the day in UTC+8 the parsers check dates against.
    DailyWallpaperFeed(HttpClient* http, std::string accountServiceBase, std::string archiveOrigin,
                       std::function<std::string()> today);

    bool isAvailable() const { return http_ != nullptr; }
    std::string wallpaperListURL() const;
    std::string archiveBatchURL(int batch) const;

    // The listed days, else the archive's (each day once, newest first); empty when nothing answers.
    void fetchDays(std::function<void(std::vector<BingWallpaperItem>)> done);

    // A day's addresses: the service's first, then the archive's when it differs.
    std::vector<std::string> imageCandidates(const BingWallpaperItem& day) const;
    std::vector<std::string> thumbnailCandidates(const BingWallpaperItem& day) const;

    struct Limits {
        double timeoutSeconds;
        std::size_t maximumBytes;
    };
    // Hands each good answer's body to accept, which says through its verdict whether it took it; a
    // refused body or a failed request moves on to the next address, and after the last, exhausted runs.
    using Verdict = std::function<void(bool taken)>;
    using Accept = std::function<void(std::string body, Verdict verdict)>;
    void download(std::vector<std::string> candidates, Limits limits, Accept accept, std::function<void()> exhausted);

private:
    struct Attempt;
    void fetchArchiveBatch(int batch, std::shared_ptr<std::vector<BingWallpaperItem>> collected,
                           std::function<void(std::vector<BingWallpaperItem>)> done);
    void tryCandidate(std::shared_ptr<Attempt> attempt, std::size_t index);

    HttpClient* http_;
    std::string accountServiceBase_;
    std::string archiveOrigin_;
    std::function<std::string()> today_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
