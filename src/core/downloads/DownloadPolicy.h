#pragma once
// The rules of the download list: whether a response is saved instead of shown, safe and unique
// file names, byte counts for people, the toolbar button, overall progress, the list's cap and the
// limit on downloads a page starts by itself. Values in, values out.
#include "core/downloads/DownloadItem.h"
#include "platform/WebView.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct DownloadPolicy {
    static constexpr size_t maxStoredDownloads = 200;
    // Longest file name the file systems we write to accept, in bytes.
    static constexpr size_t maxFilenameBytes = 255;
    // Downloads a page's sub-frames may start without a user gesture, per tab and window.
    static constexpr size_t automaticDownloadLimit = 3;
    static constexpr double automaticDownloadWindow = 60.0;

    static bool shouldDownloadResponse(const std::optional<NavigationResponse>& response, bool canShowMIMEType);

    // One path component: "/" and ":" become "_"; NUL, control and bidirectional-override characters
    // and bytes that are not UTF-8 go; white space, then dots, are trimmed from both ends; at most
    // 255 bytes (the extension kept). Empty -> fallback.
    static std::string sanitizeFilename(const std::string& name, const std::string& fallback);

    // The first free path among name, "base (1).ext" ... "base (9999).ext" in folder, then an
    // untested "base-XXXXXX.ext". isTaken is asked about full paths, in that order.
    static std::string uniqueDestinationURL(const std::string& folder, const std::string& suggestedFilename,
                                            const std::function<bool(const std::string&)>& isTaken);

    static std::string formatByteCount(int64_t bytes);
    static bool shouldShowToolbarButton(const std::vector<DownloadItem>& items, bool isPopoverPresented);
    // Combined progress of the running downloads; nil when none runs.
    static std::optional<double> overallProgress(const std::vector<DownloadItem>& items);

    // The list after a new record: it goes first; beyond the cap the oldest records that are not
    // running leave (a running download is never dropped, so the list may exceed the cap).
    static std::vector<DownloadItem> listWithNewRecord(std::vector<DownloadItem> list, DownloadItem item);

    static bool isSuccessfulHTTPStatus(int status) { return status >= 200 && status < 300; }

    // Whether a page may start another download by itself now; earlierStarts are the monotonic times
    // of the ones it started before.
    static bool allowsAutomaticDownload(const std::deque<double>& earlierStarts, double now);
};

}  // namespace ostrel
