#pragma once
// The download list and everything done to it: downloads a web view hands over, downloads the
// browser runs itself (retries without a web view), cancel, retry, remove, clear, open and reveal.
// The list lives in downloads.json, written whole on the manager's own queue; private downloads are
// kept in memory only. Main thread only.
//
// A file is never written under its final name while it downloads: the engine (or the direct
// client) writes a hidden file of our own, created exclusively, which is renamed into place at the
// end without replacing anything. Names of running downloads count as taken, so two downloads of
// the same name started together get two names, and nothing the user owns is ever deleted.
#include "core/downloads/DownloadItem.h"
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "platform/DirectDownloadClient.h"
#include "platform/Scheduler.h"
#include "platform/WebDownload.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class WebView;
class Workspace;

struct DownloadManagerOptions {
    std::optional<std::filesystem::path> storageFileURL;                // none: nothing is read or written
    std::function<std::filesystem::path()> downloadsDirectoryProvider;  // default: defaultDownloadsDirectory()
    bool autoOpenPopoverOnNewDownload = false;
    DirectDownloadClient* directClient = nullptr;  // none: downloads without a web view fail
    Workspace* workspace = nullptr;                // none: open and reveal do nothing
    Scheduler* scheduler = nullptr;                // clocks; default Scheduler::main()
};

class DownloadManager {
public:
    static constexpr const char* kStorageFileName = "downloads.json";
    static constexpr uint64_t kMaxFileBytes = 16ull << 20;  // 200 records are far smaller
    static constexpr const char* kQueueLabel = "com.tamsvik.ostrelbrowser.mac.downloads-io";
    // Shown for a download that was still running when the browser was killed.
    static constexpr const char* kInterruptedMessage = "浏览器意外退出，下载未完成";
    static constexpr double kProgressInterval = 0.25;  // seconds between two published progress values

    static DownloadManager& shared();
    // The app gives the shared manager its platform parts before anything asks for it.
    static void configureShared(DirectDownloadClient* directClient, Workspace* workspace);
    static bool hasShared();
    static std::optional<std::filesystem::path> defaultStorageFileURL();
    static std::filesystem::path defaultDownloadsDirectory();

    explicit DownloadManager(DownloadManagerOptions options);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // --- published state ---
    Published<std::vector<DownloadItem>, DownloadManager> items;
    Published<bool, DownloadManager> isShowingPopover{false};

    bool shouldShowToolbarButton() const;
    bool hasClearableItems() const;
    std::optional<double> overallProgress() const;
    const DownloadItem* item(const std::string& id) const;
    // Whether the popover is up because a download started rather than because someone asked for it.
    bool popoverOpenedForNewDownload() const { return popoverOpenedForNewDownload_; }

    // --- user actions ---
    // Ids are taken by value: a caller may pass one that lives in `items`, which these replace.
    void setShowingPopover(bool showing);
    void togglePopover() { setShowingPopover(!isShowingPopover.get()); }
    void cancelDownload(std::string id);
    void removeDownload(std::string id);
    void clearCompletedDownloads();
    void openDownloadedFile(const DownloadItem& item);
    void revealInFinder(const DownloadItem& item);
    // A new download from the record's source replaces it: in the web view when one is given and
    // neither side is private, else as a direct download (a private record stays private).
    void retryDownload(std::string id, WebView* webView, bool webViewIsPrivate = false);

    // --- downloads handed over or started ---
    // Adopts a download the engine started; the same download is adopted once.
    void handleWebKitDownload(const std::shared_ptr<WebDownload>& download,
                              const std::optional<std::string>& fallbackURL, bool isPrivate = false);
    void startDirectDownload(const std::string& url, const std::optional<std::string>& suggestedFilename,
                             bool isPrivate = false);

    // --- termination ---
    // Running downloads end as cancelled and the list is written before this returns.
    void flushForTermination();
    // Waits for queued writes (tests, benchmarks).
    void drain();

    // The hidden file a running download writes before it is renamed into place.
    static bool isPartialFileName(const std::string& name);

private:
    // What a running download holds besides its record.
    struct Running {
        std::shared_ptr<WebDownload> webDownload;
        std::unique_ptr<DirectDownloadTask> directTask;
        std::string partialPath;   // the hidden file being written; empty until the engine asks
        std::string reservedPath;  // the final name, taken for everyone else while this runs
    };
    void insertOrUpdate(DownloadItem item);
    void openPopoverForNewDownload();
    void mutate(const std::string& id, const std::function<void(DownloadItem&)>& change);
    void updateProgress(const std::string& id, int64_t receivedBytes, int64_t totalBytes);
    void publishProgress();
    Scheduler& scheduler() const;
    void saveItems();
    std::vector<DownloadItem> loadPersistedItems();
    void removeLeftoverPartialFiles();
    // Ends the tracking of a running download and hands back what it held.
    std::unique_ptr<Running> takeRunning(const std::string& id);
    void removeRecord(const std::string& id);
    double now() const;
    std::filesystem::path downloadsFolder() const;
    // Picks the final name (running downloads' names count as taken) and reserves it.
    std::string reserveDestination(const std::filesystem::path& folder, const std::string& suggestedName);
    std::string partialPath(const std::filesystem::path& folder) const;
    // Moves the partial file to the reserved name, or the next free one when that was taken meanwhile.
    std::optional<std::string> moveIntoPlace(const std::string& partial, const std::string& reserved);

    void onWebKitDestination(const std::string& id, const WebDownload::DestinationRequest& request,
                             std::optional<std::string>& answer);
    void onWebKitFinished(const std::string& id);
    void onWebKitFailed(const std::string& id, const std::string& message, bool cancelled);
    void onDirectCompleted(const std::string& id, const DirectDownloadResult& result);

    DownloadManagerOptions options_;
    std::map<std::string, std::unique_ptr<Running>> running_;
    std::map<const WebDownload*, std::string> wkDownloadIDByObject_;
    std::set<std::string> reservedPaths_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool popoverOpenedForNewDownload_ = false;
    bool writeBlocked_ = false;  // a damaged file could not be kept aside: never write over it
    // Progress arrives for every chunk the engine writes; the list is published a few times a second.
    std::map<std::string, std::pair<int64_t, int64_t>> pendingProgress_;  // id: received, total
    double lastProgressPublish_ = -1e9;
    DelayedWork progressFlush_;
    SerialQueue ioQueue_{kQueueLabel};
};

}  // namespace ostrel
