// The list, its file and the user's actions. The transfers themselves (web view and direct) are in
// DownloadManagerTransfers.cpp.
#include "core/downloads/DownloadManager.h"

#include "core/downloads/DownloadFiles.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/RuntimeEnvironment.h"
#include "core/foundation/Time.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Kept outside the manager so that configureShared can run before shared() creates it. Nothing
// here deletes these two, so they must outlive their use by the manager.
DirectDownloadClient* gSharedClient = nullptr;
Workspace* gSharedWorkspace = nullptr;
DownloadManager* gShared = nullptr;
}  // namespace

DownloadManager& DownloadManager::shared() {
    // Lives as long as the process; the termination flush writes it last thing.
    if (!gShared) {
        DownloadManagerOptions options;
        options.storageFileURL = defaultStorageFileURL();
        options.autoOpenPopoverOnNewDownload = !RuntimeEnvironment::isRunningUnitTests();
        options.directClient = gSharedClient;
        options.workspace = gSharedWorkspace;
        gShared = new DownloadManager(std::move(options));
    }
    return *gShared;
}

void DownloadManager::configureShared(DirectDownloadClient* directClient, Workspace* workspace) {
    gSharedClient = directClient;
    gSharedWorkspace = workspace;
    // A manager that already exists copied the old pointers into its options, so they are replaced
    // there too.
    if (gShared) {
        gShared->options_.directClient = directClient;
        gShared->options_.workspace = workspace;
    }
}

bool DownloadManager::hasShared() { return gShared != nullptr; }

std::optional<fs::path> DownloadManager::defaultStorageFileURL() {
    // With no path the manager loads nothing, saves nothing and leaves the downloads folder alone,
    // so a test run cannot touch the user's list.
    if (RuntimeEnvironment::isRunningUnitTests()) return std::nullopt;
    fs::path dir = paths::applicationSupportDirectory();
    fileio::ensureDirectory(dir, fileio::kPrivateDirectoryMode);
    return dir / kStorageFileName;
}

fs::path DownloadManager::defaultDownloadsDirectory() { return paths::downloadsDirectory(); }

DownloadManager::DownloadManager(DownloadManagerOptions options) : options_(std::move(options)) {
    progressFlush_.setScheduler(scheduler());
    items.set(loadPersistedItems());
    // Cleaning is tied to having a list file, so a manager kept only in memory deletes nothing
    // from the folder.
    if (options_.storageFileURL) removeLeftoverPartialFiles();
}

// The alive flag goes down before the transfers are stopped, so whoever holds it already sees the
// manager as gone. Nothing is saved here: a record last written as downloading loads as failed
// next time.
DownloadManager::~DownloadManager() {
    *alive_ = false;
    for (auto& [id, r] : running_) {
        if (r->webDownload) r->webDownload->cancel();
        r->directTask.reset();
        downloadfiles::removeOwnFile(r->partialPath);
    }
    ioQueue_.drain();
}

Scheduler& DownloadManager::scheduler() const { return options_.scheduler ? *options_.scheduler : Scheduler::main(); }

double DownloadManager::now() const {
    // Timers and time stamps come from the same injected scheduler, when there is one.
    return options_.scheduler ? options_.scheduler->wallNow() : timeutil::wallClockSince1970();
}

fs::path DownloadManager::downloadsFolder() const {
    return options_.downloadsDirectoryProvider ? options_.downloadsDirectoryProvider() : defaultDownloadsDirectory();
}

bool DownloadManager::isPartialFileName(const std::string& name) {
    // ".ostrel-" + a lower-case UUID + ".part", and the engine's file beside it.
    static const std::string prefix = ".ostrel-";
    static const std::string engineFile = std::string(".part") + downloadfiles::kEngineFileSuffix;
    constexpr size_t uuidLength = 36;
    // The 5 is the length of ".part", so the shortest match has 8 + 36 + 5 = 49 characters. This
    // check also keeps the loop below inside the string.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + uuidLength + 5) return false;
    for (size_t i = 0; i < uuidLength; ++i) {
        char c = name[prefix.size() + i];
        // The dashes of a UUID written in groups of 8-4-4-4-12.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    std::string rest = name.substr(prefix.size() + uuidLength);
    // Compared whole, because a match may be deleted: a name ending in ".part.bak" is left alone.
    return rest == ".part" || rest == engineFile;
}

void DownloadManager::removeLeftoverPartialFiles() {
    // A browser killed mid-download leaves its hidden partial files; at start none of them is in use.
    // Only files from before this start: a download begun meanwhile writes newer ones.
    ioQueue_.async([folder = downloadsFolder(), startedAt = fs::file_time_type::clock::now()] {
        // Errors go into ec instead of being thrown, so a missing folder or a failed step just
        // ends the loop. The job holds copies of the folder and time and uses no manager state.
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!isPartialFileName(name)) continue;
            std::error_code tec;
            auto written = fs::last_write_time(it->path(), tec);
            // A file whose time cannot be read is kept.
            if (!tec && written < startedAt) ::unlink(it->path().c_str());
        }
    });
}

// --- derived state ---

bool DownloadManager::shouldShowToolbarButton() const {
    return DownloadPolicy::shouldShowToolbarButton(items.get(), isShowingPopover.get());
}

// Uses the same test as clearCompletedDownloads, so failed and cancelled records count as
// clearable too; change both together.
bool DownloadManager::hasClearableItems() const {
    const auto& list = items.get();
    return std::any_of(list.begin(), list.end(),
                       [](const DownloadItem& d) { return d.state != DownloadState::downloading; });
}

std::optional<double> DownloadManager::overallProgress() const { return DownloadPolicy::overallProgress(items.get()); }

// The pointer leads into the current list, so use it before the next items.set, which replaces
// that list. Null when the id is unknown.
const DownloadItem* DownloadManager::item(const std::string& id) const {
    for (const auto& d : items.get())
        if (d.id == id) return &d;
    return nullptr;
}

// --- the list ---

void DownloadManager::insertOrUpdate(DownloadItem record) {
    auto list = items.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const DownloadItem& d) { return d.id == record.id; });
    // A known id is replaced where it stands, so its place in the list does not change.
    if (it != list.end()) {
        *it = std::move(record);
        items.set(std::move(list));
    } else {
        items.set(DownloadPolicy::listWithNewRecord(std::move(list), std::move(record)));
    }
    saveItems();
}

// Edits a copy and publishes it in one go. Nothing is written to disk, so a caller that wants the
// change kept calls saveItems afterwards; an unknown id does nothing.
void DownloadManager::mutate(const std::string& id, const std::function<void(DownloadItem&)>& change) {
    auto list = items.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const DownloadItem& d) { return d.id == id; });
    if (it == list.end()) return;
    change(*it);
    items.set(std::move(list));
}

// Collects progress reports and publishes them at most once per interval, because each publish
// replaces the whole list. Reports for a record that has ended are dropped.
void DownloadManager::updateProgress(const std::string& id, int64_t receivedBytes, int64_t totalBytes) {
    const DownloadItem* current = item(id);
    if (!current || current->state != DownloadState::downloading) return;
    int64_t received = std::max<int64_t>(receivedBytes, 0);
    // A report without a size keeps the size already known.
    int64_t total = totalBytes > 0 ? totalBytes : current->totalBytes;
    // Overwrites an earlier waiting value, so only the newest one per download is published.
    pendingProgress_[id] = {received, total};
    // The flush already scheduled will pick this value up.
    if (progressFlush_.isPending()) return;
    // The first value shows at once; later ones wait for the rest of the interval.
    const double wait = lastProgressPublish_ + kProgressInterval - scheduler().monotonicNow();
    // If the interval were 0.5 s and the last publish 0.2 s ago, wait would be 0.3 and the timer
    // takes over; after 0.6 s it is -0.1 and the value goes out now.
    if (wait <= 0) publishProgress();
    else progressFlush_.schedule(Scheduler::Duration(wait), [this] { publishProgress(); });
}

void DownloadManager::publishProgress() {
    // takeRunning may call this ahead of the timer, which then has nothing left to do.
    progressFlush_.cancel();
    if (pendingProgress_.empty()) return;
    auto list = items.get();
    bool changed = false;
    for (auto& d : list) {
        auto it = pendingProgress_.find(d.id);
        // A download may have ended since its value was collected; its record is not touched any
        // more.
        if (it == pendingProgress_.end() || d.state != DownloadState::downloading) continue;
        const auto [received, total] = it->second;
        if (received == d.receivedBytes && total == d.totalBytes) continue;
        d.receivedBytes = received;
        d.totalBytes = total;
        changed = true;
    }
    pendingProgress_.clear();
    // Returning before the time is noted means that unchanged values do not delay the next real
    // one.
    if (!changed) return;
    lastProgressPublish_ = scheduler().monotonicNow();
    items.set(std::move(list));
}

// Neither stops a transfer nor saves; removeDownload does both around it.
void DownloadManager::removeRecord(const std::string& id) {
    auto list = items.get();
    auto end = std::remove_if(list.begin(), list.end(), [&](const DownloadItem& d) { return d.id == id; });
    if (end == list.end()) return;
    list.erase(end, list.end());
    items.set(std::move(list));
}

// --- the file ---

std::vector<DownloadItem> DownloadManager::loadPersistedItems() {
    if (!options_.storageFileURL) return {};
    const fs::path& path = *options_.storageFileURL;
    // An interrupted write of ours may have left its temporary file beside the list.
    fileio::removeLeftoverTemporaryFiles(path);
    auto read = fileio::readFileAtMost(path, kMaxFileBytes);
    // No file yet is the normal first start: an empty list, with saving allowed.
    if (read.status == fileio::BoundedRead::Status::missing) return {};
    json parsed;
    // With exceptions turned off, bad JSON gives a discarded value, tested below. A file that
    // could not be read within the limit takes the same path as a damaged one.
    if (read.status == fileio::BoundedRead::Status::read) parsed = json::parse(read.bytes, nullptr, false);
    if (read.status != fileio::BoundedRead::Status::read || parsed.is_discarded() || !parsed.is_array()) {
        // The unreadable bytes survive as "<name>.corrupt"; if they cannot, nothing overwrites them.
        if (!fileio::moveAsideCorrupt(path)) writeBlocked_ = true;
        return {};
    }
    std::vector<DownloadItem> out;
    bool skipped = false;
    for (const auto& element : parsed) {
        auto record = downloadItemFromJSON(element);
        if (!record) {
            // One bad record costs only itself; the others still load.
            skipped = true;
            continue;
        }
        // Still running in the file: the browser was killed during the transfer.
        if (record->state == DownloadState::downloading) {
            // Changed in memory only; the file follows at the next save.
            record->state = DownloadState::failed;
            record->errorMessage = kInterruptedMessage;
        }
        out.push_back(std::move(*record));
    }
    // The records that could not be read are kept in a copy before the next save drops them.
    if (skipped) fileio::copyAsideCorrupt(path);
    return out;
}

void DownloadManager::saveItems() {
    if (!options_.storageFileURL || writeBlocked_) return;
    std::vector<DownloadItem> copy;
    // Private records are filtered out here, on the way to the file, while they stay in the
    // visible list.
    for (const auto& d : items.get())
        if (!d.isPrivate) copy.push_back(d);
    // The job gets its own copy of the list, so later edits on the calling thread cannot mix with
    // the writing.
    ioQueue_.async([path = *options_.storageFileURL, copy = std::move(copy)] {
        json array = json::array();
        for (const auto& d : copy) array.push_back(toJSON(d));
        // dump would throw on invalid UTF-8, which a file name can contain; the replace handler
        // writes a substitute character so the rest of the list is still saved.
        std::string bytes = array.dump(-1, ' ', false, json::error_handler_t::replace);
        fileio::writeFileAtomically(path, bytes, fileio::kPrivateFileMode);
    });
}

void DownloadManager::drain() { ioQueue_.drain(); }

void DownloadManager::flushForTermination() {
    std::vector<std::string> ids;
    // The ids are copied first because cancelDownload erases from running_, which would break a
    // loop over the map itself.
    for (const auto& [id, r] : running_) ids.push_back(id);
    for (const auto& id : ids) cancelDownload(id);
    saveItems();
    // The save above is only queued; without this wait the process could exit before it is
    // written.
    ioQueue_.drain();
}

// --- user actions ---

void DownloadManager::setShowingPopover(bool showing) {
    // An explicit open or close ends the popover's status as opened by a download.
    popoverOpenedForNewDownload_ = false;
    isShowingPopover.setIfChanged(showing);
}

void DownloadManager::openPopoverForNewDownload() {
    if (!options_.autoOpenPopoverOnNewDownload || isShowingPopover.get()) return;  // open: left as it is
    // Set before the popover is shown, so code reacting to isShowingPopover already finds the flag
    // true.
    popoverOpenedForNewDownload_ = true;
    isShowingPopover.setIfChanged(true);
}

// Hands the transfer over to the caller and clears the lookups that lead to it. Null means it was
// not running or was already taken, so ending a download twice does no harm.
std::unique_ptr<DownloadManager::Running> DownloadManager::takeRunning(const std::string& id) {
    auto it = running_.find(id);
    if (it == running_.end()) return nullptr;
    // Whatever ends it sees the last bytes that arrived.
    if (pendingProgress_.count(id)) publishProgress();
    auto running = std::move(it->second);
    running_.erase(it);
    // The key is the object's address, so it must go before the object does; a later object at the
    // same address would otherwise be taken for this download.
    if (running->webDownload) wkDownloadIDByObject_.erase(running->webDownload.get());
    reservedPaths_.erase(running->reservedPath);
    return running;
}

// The id is taken by value because a caller may pass the one inside a list record, which mutate
// replaces.
void DownloadManager::cancelDownload(std::string id) {
    const DownloadItem* current = item(id);
    // Only a running download can be cancelled; a finished one keeps its state.
    if (!current || current->state != DownloadState::downloading) return;
    // Marked cancelled before the transfer is told to stop, so progress that arrives during
    // cancel() is ignored by updateProgress.
    mutate(id, [](DownloadItem& d) {
        d.state = DownloadState::cancelled;
        d.errorMessage.reset();
    });
    if (auto running = takeRunning(id)) {
        if (running->webDownload) running->webDownload->cancel();
        if (running->directTask) running->directTask->cancel();
        // Comes after the cancel calls, so the transfer is told to stop before its partial file is
        // removed.
        downloadfiles::removeOwnFile(running->partialPath);
    }
    saveItems();
}

void DownloadManager::removeDownload(std::string id) {
    // Stopped first, so that no transfer goes on without a record in the list.
    if (const DownloadItem* current = item(id); current && current->state == DownloadState::downloading) {
        cancelDownload(id);
    }
    removeRecord(id);
    if (items.get().empty()) setShowingPopover(false);
    saveItems();
}

void DownloadManager::clearCompletedDownloads() {
    auto list = items.get();
    // Only the records go; the downloaded files stay on disk.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const DownloadItem& d) { return d.state != DownloadState::downloading; }),
               list.end());
    items.set(std::move(list));
    if (items.get().empty()) setShowingPopover(false);
    saveItems();
}

void DownloadManager::openDownloadedFile(const DownloadItem& record) {
    if (!options_.workspace || record.destinationPath.empty()) return;
    // The file may have been moved or deleted since the download; then nothing is opened.
    if (!downloadfiles::itemExists(record.destinationPath)) return;
    options_.workspace->openFile(record.destinationPath);
}

void DownloadManager::revealInFinder(const DownloadItem& record) {
    if (!options_.workspace || record.destinationPath.empty()) return;
    if (downloadfiles::itemExists(record.destinationPath)) {
        options_.workspace->revealFile(record.destinationPath);
        return;
    }
    std::error_code ec;
    fs::path parent = fs::path(record.destinationPath).parent_path();
    // When the file is gone, its folder is opened instead: for a missing /data/get/a.zip that is
    // /data/get. An error in the folder test counts as no folder.
    if (!parent.empty() && fs::is_directory(parent, ec)) options_.workspace->openFile(parent.string());
}

}  // namespace ostrel
