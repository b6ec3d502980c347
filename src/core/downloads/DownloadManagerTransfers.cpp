// Downloads a web view hands over, direct downloads and retries.
#include "core/downloads/DownloadFiles.h"
#include "core/downloads/DownloadManager.h"
#include "core/downloads/DownloadPolicy.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Url.h"
#include "core/foundation/Uuid.h"
#include "platform/WebView.h"

#include <algorithm>

namespace ostrel {

namespace fs = std::filesystem;

namespace {
// Stands in as the file name until onWebKitDestination learns the real one. It is also the
// sanitizer's fallback, so a record never starts with an empty name.
constexpr const char* kPreparingName = "正在准备下载…";
constexpr const char* kCannotSaveMessage = "无法把文件存入下载文件夹";
constexpr const char* kNoClientMessage = "无法开始下载";
constexpr mode_t kDownloadsFolderMode = 0755;  // the user's own folder, not a private one

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold.
std::string lowerHex(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

// A name is free only if no running download has reserved it and nothing on disk bears it. The
// disk check alone is not enough, since a running download has no file under its final name yet:
// two downloads of "a.zip" started together get "a.zip" and "a (1).zip". The name is reserved
// before returning, so the next caller already sees it as taken.
std::string DownloadManager::reserveDestination(const fs::path& folder, const std::string& suggestedName) {
    std::string path =
        DownloadPolicy::uniqueDestinationURL(folder.string(), suggestedName, [this](const std::string& p) {
            return reservedPaths_.count(p) > 0 || downloadfiles::itemExists(p);
        });
    reservedPaths_.insert(path);
    return path;
}

std::string DownloadManager::partialPath(const fs::path& folder) const {
    // Fixed length and no part of the real name: the hidden file never names the download.
    return (folder / (".ostrel-" + lowerHex(makeUUIDString()) + ".part")).string();
}

// Tries the reserved name first, then up to seven further free names, and returns the path that
// worked. On nullopt the partial file has not been moved, and the callers remove it.
std::optional<std::string> DownloadManager::moveIntoPlace(const std::string& partial, const std::string& reserved) {
    std::string target = reserved;
    fs::path folder = fs::path(reserved).parent_path();
    std::string name = fs::path(reserved).filename().string();
    for (int attempt = 0; attempt < 8; ++attempt) {
        switch (downloadfiles::moveWithoutReplacing(partial, target)) {
            case downloadfiles::MoveResult::moved: return target;
            case downloadfiles::MoveResult::failed: return std::nullopt;
            case downloadfiles::MoveResult::destinationTaken: break;
        }
        // Something else took the name while we downloaded: the next free one, never a replacement.
        target = reserveDestination(folder, name);
        // The reservation is dropped at once because the next round tries the move immediately.
        // Each new name is built from the reserved one and not from the last target, so suffixes
        // do not pile up between rounds.
        reservedPaths_.erase(target);
    }
    return std::nullopt;
}

// --- web view downloads ---

void DownloadManager::handleWebKitDownload(const std::shared_ptr<WebDownload>& download,
                                           const std::optional<std::string>& fallbackURL, bool isPrivate) {
    // The object's address is the key. Running keeps a shared pointer to the download, so the
    // address cannot be reused by another object while it is tracked.
    if (!download || wkDownloadIDByObject_.count(download.get())) return;
    DownloadItem record;
    record.id = makeUUIDString();
    record.sourceURL = download->originalRequestURL();
    if (record.sourceURL.empty() && fallbackURL) record.sourceURL = *fallbackURL;
    std::string last;
    if (!record.sourceURL.empty()) {
        if (auto url = Url::parse(record.sourceURL)) last = url->lastPathComponent();
    }
    // A URL that ends at the site root has "/" as its last component, which names no file, so the
    // placeholder is used.
    if (last == "/") last.clear();
    record.filename = DownloadPolicy::sanitizeFilename(last.empty() ? kPreparingName : last, kPreparingName);
    record.createdAt = now();
    record.isPrivate = isPrivate;
    // Copied out before the record is moved away, because the maps and event handlers below need
    // the id.
    const std::string id = record.id;
    insertOrUpdate(std::move(record));

    // Tracking is set up before the events are attached, since the handlers find their download
    // through running_ and would ignore an id that is not there.
    auto running = std::make_unique<Running>();
    running->webDownload = download;
    running_[id] = std::move(running);
    wkDownloadIDByObject_[download.get()] = id;

    // The engine may hold these handlers longer than the manager lives. Each one tests the weak
    // pointer before touching this, and it expires when alive_ is destroyed with the manager.
    std::weak_ptr<bool> alive = alive_;
    WebDownload::Events events;
    events.decideDestination = [this, alive, id](const WebDownload::DestinationRequest& request) {
        std::optional<std::string> answer;
        if (!alive.expired()) onWebKitDestination(id, request, answer);
        return answer;
    };
    events.progress = [this, alive, id](int64_t received, int64_t expected) {
        if (!alive.expired()) updateProgress(id, received, expected);
    };
    events.finished = [this, alive, id] {
        if (!alive.expired()) onWebKitFinished(id);
    };
    events.failed = [this, alive, id](const std::string& message, bool cancelled) {
        if (!alive.expired()) onWebKitFailed(id, message, cancelled);
    };
    download->setEvents(std::move(events));
    openPopoverForNewDownload();
}

// Splits the two paths of a download: the record gets the final name the user will see, while the
// engine is told to write the hidden partial file.
void DownloadManager::onWebKitDestination(const std::string& id, const WebDownload::DestinationRequest& request,
                                          std::optional<std::string>& answer) {
    auto it = running_.find(id);
    if (it == running_.end()) return;  // cancelled meanwhile: no destination, the engine stops
    fs::path folder = downloadsFolder();
    fileio::ensureDirectory(folder, kDownloadsFolderMode);
    // If the engine asks a second time, the first reservation must go, or the download would find
    // its own name taken and turn "a.zip" into "a (1).zip". On the first request the path is empty
    // and nothing is erased.
    reservedPaths_.erase(it->second->reservedPath);
    it->second->reservedPath = reserveDestination(folder, request.suggestedFilename);
    it->second->partialPath = partialPath(folder);
    const std::string destination = it->second->reservedPath;
    mutate(id, [&](DownloadItem& d) {
        d.filename = fs::path(destination).filename().string();
        d.destinationPath = destination;
        if (d.sourceURL.empty() && !request.responseURL.empty()) d.sourceURL = request.responseURL;
        // A length of zero or less is not a usable size, so the total already in the record stays.
        if (request.expectedContentLength > 0) d.totalBytes = request.expectedContentLength;
    });
    saveItems();
    answer = it->second->partialPath;
}

// Taking the Running entry first makes the end of a download happen once; a later finished or
// failed event finds nothing and returns.
void DownloadManager::onWebKitFinished(const std::string& id) {
    auto running = takeRunning(id);
    if (!running) return;  // failed or cancelled before: a later "finished" is no success
    // The record was removed while the engine was still writing, so there is nothing to show and
    // the partial file goes.
    if (!item(id)) {
        downloadfiles::removeOwnFile(running->partialPath);
        return;
    }
    std::optional<std::string> final;
    // The partial path is still empty if the engine never asked for a destination. No move is
    // tried then, and the download ends as failed.
    if (!running->partialPath.empty()) final = moveIntoPlace(running->partialPath, running->reservedPath);
    if (!final) {
        downloadfiles::removeOwnFile(running->partialPath);
        mutate(id, [](DownloadItem& d) {
            d.state = DownloadState::failed;
            d.errorMessage = kCannotSaveMessage;
        });
        saveItems();
        return;
    }
    auto size = downloadfiles::itemSize(*final);
    const double finishedAt = now();
    mutate(id, [&](DownloadItem& d) {
        d.filename = fs::path(*final).filename().string();
        d.destinationPath = *final;
        // The size on disk wins over the reported counts. If it is missing or zero and the total
        // was never known, the received count becomes the total, so 500 received of an unknown
        // size ends as 500 of 500.
        if (size && *size > 0) {
            d.receivedBytes = d.totalBytes = *size;
        } else if (d.receivedBytes > 0 && d.totalBytes <= 0) {
            d.totalBytes = d.receivedBytes;
        }
        d.state = DownloadState::completed;
        d.completedAt = finishedAt;
        d.errorMessage.reset();
    });
    saveItems();
}

void DownloadManager::onWebKitFailed(const std::string& id, const std::string& message, bool cancelled) {
    auto running = takeRunning(id);
    if (!running) return;
    downloadfiles::removeOwnFile(running->partialPath);
    const DownloadItem* current = item(id);
    if (!current) return;
    // The record was already marked as cancelled before the engine reported back. That state is
    // kept, so a late error cannot turn a cancel into a failure.
    if (current->state == DownloadState::cancelled) {
        saveItems();
        return;
    }
    mutate(id, [&](DownloadItem& d) {
        if (cancelled) {
            d.state = DownloadState::cancelled;
        } else {
            d.state = DownloadState::failed;
            d.errorMessage = message;
        }
    });
    saveItems();
}

// --- direct downloads ---

void DownloadManager::startDirectDownload(const std::string& url, const std::optional<std::string>& suggestedFilename,
                                          bool isPrivate) {
    std::string name;
    if (suggestedFilename) {
        name = *suggestedFilename;
    } else if (auto parsed = Url::parse(url)) {
        name = parsed->lastPathComponent();
        if (name == "/") name.clear();
    }
    // Only a name taken from the URL needs this default. An empty suggested name is passed on, and
    // uniqueDestinationURL gives it the same "download".
    if (!suggestedFilename && name.empty()) name = "download";
    fs::path folder = downloadsFolder();
    fileio::ensureDirectory(folder, kDownloadsFolderMode);

    // Unlike a web view download, the destination is settled before the transfer starts, because
    // the client is handed the partial path in its request.
    auto running = std::make_unique<Running>();
    running->reservedPath = reserveDestination(folder, name);
    running->partialPath = partialPath(folder);

    DownloadItem record;
    record.id = makeUUIDString();
    record.sourceURL = url;
    record.filename = fs::path(running->reservedPath).filename().string();
    record.destinationPath = running->reservedPath;
    record.createdAt = now();
    record.isPrivate = isPrivate;
    const std::string id = record.id;
    // Built before the next line moves running away, as it copies the partial path out of it.
    DirectDownloadRequest request{url, running->partialPath};
    running_[id] = std::move(running);
    insertOrUpdate(std::move(record));
    openPopoverForNewDownload();

    // The failure goes through the normal completion path, which works only because the Running
    // entry and the record exist by now.
    if (!options_.directClient) {
        DirectDownloadResult failure;
        failure.errorMessage = kNoClientMessage;
        onDirectCompleted(id, failure);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto task = options_.directClient->start(
        std::move(request),
        [this, alive, id](int64_t received, int64_t expected) {
            if (!alive.expired()) updateProgress(id, received, expected);
        },
        [this, alive, id](const DirectDownloadResult& result) {
            if (!alive.expired()) onDirectCompleted(id, result);
        });
    // Looked up again because the completion handler may have run inside start. The entry is gone
    // in that case, and the returned task is dropped instead of being stored.
    if (auto it = running_.find(id); it != running_.end()) it->second->directTask = std::move(task);
}

void DownloadManager::onDirectCompleted(const std::string& id, const DirectDownloadResult& result) {
    auto running = takeRunning(id);
    if (!running) return;
    if (!item(id)) {
        downloadfiles::removeOwnFile(running->partialPath);
        return;
    }
    // A completed transfer can still carry an error page, so the status must be 2xx as well.
    // Status 0 means there is none to judge and passes. A 404 leaves ok false: the partial file is
    // removed and the message names HTTP 404.
    bool ok = result.outcome == DirectDownloadResult::Outcome::completed &&
              (result.statusCode == 0 || DownloadPolicy::isSuccessfulHTTPStatus(result.statusCode));
    std::optional<std::string> final;
    if (ok) final = moveIntoPlace(running->partialPath, running->reservedPath);
    if (!final) {
        downloadfiles::removeOwnFile(running->partialPath);
        std::string message = result.errorMessage;
        // If ok is true here, the transfer succeeded and only the move failed, so the message is
        // about saving, not about the server.
        if (ok) message = kCannotSaveMessage;
        else if (result.statusCode != 0 && !DownloadPolicy::isSuccessfulHTTPStatus(result.statusCode))
            message = "服务器返回 HTTP " + std::to_string(result.statusCode);
        mutate(id, [&](DownloadItem& d) {
            d.state = DownloadState::failed;
            d.errorMessage = message;
        });
        saveItems();
        return;
    }
    int64_t size = downloadfiles::itemSize(*final).value_or(result.bytesWritten);
    const double finishedAt = now();
    mutate(id, [&](DownloadItem& d) {
        d.filename = fs::path(*final).filename().string();
        d.destinationPath = *final;
        d.receivedBytes = d.totalBytes = size;
        d.state = DownloadState::completed;
        d.completedAt = finishedAt;
        d.errorMessage.reset();
    });
    saveItems();
}

// --- retry ---

void DownloadManager::retryDownload(std::string id, WebView* webView, bool webViewIsPrivate) {
    const DownloadItem* current = item(id);
    if (!current || current->state == DownloadState::downloading) return;
    auto url = Url::parseAbsolute(current->sourceURL);
    // Without a usable absolute URL the old record stays in the list, since nothing could replace
    // it.
    if (current->sourceURL.empty() || !url) return;
    // A full copy is needed: current points into the list, and removeRecord takes that entry out.
    const DownloadItem old = *current;
    removeRecord(id);  // saved together with the new record
    if (webView && !old.isPrivate && !webViewIsPrivate) {
        std::weak_ptr<bool> alive = alive_;
        // The answer may come later, so the handler carries its own copy of the old record. A null
        // download means the web view could not start one, and the direct client takes over under
        // the old file name.
        webView->startDownload(old.sourceURL, [this, alive, old](std::shared_ptr<WebDownload> download) {
            if (alive.expired()) return;
            if (download) handleWebKitDownload(download, old.sourceURL, false);
            else startDirectDownload(old.sourceURL, old.filename, false);
        });
        return;
    }
    startDirectDownload(old.sourceURL, old.filename, old.isPrivate);
}

}  // namespace ostrel
