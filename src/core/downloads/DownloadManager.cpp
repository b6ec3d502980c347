#include "core/downloads/DownloadManager.h"

#include "core/downloads/DownloadPolicy.h"
#include "core/foundation/FileIO.h"
#include "core/foundation/Paths.h"
#include "core/foundation/Url.h"
#include "core/foundation/Uuid.h"

#include <algorithm>

namespace ostrel {

DownloadManager& DownloadManager::shared() {
    static DownloadManager manager;
    return manager;
}

DownloadManager::DownloadManager(std::string downloadsFolder) : downloadsFolder_(std::move(downloadsFolder)) {}

std::string DownloadManager::folder() const {
    return downloadsFolder_.empty() ? paths::downloadsDirectory().string() : downloadsFolder_;
}

void DownloadManager::updateItem(const std::string& id, const std::function<void(DownloadItem&)>& mutate) {
    auto list = items.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const DownloadItem& d) { return d.id == id; });
    if (it == list.end()) return;
    mutate(*it);
    items = std::move(list);
}

void DownloadManager::handleWebKitDownload(const std::shared_ptr<WebDownload>& download,
                                           const std::optional<std::string>& fallbackURL) {
    if (!download) return;
    DownloadItem item;
    item.id = makeUUIDString();
    item.url = download->originalRequestURL();
    if (item.url.empty() && fallbackURL) item.url = *fallbackURL;
    auto parsed = Url::parse(item.url);
    std::string last = parsed ? parsed->lastPathComponent() : std::string();
    item.fileName = (last.empty() || last == "/") ? "正在准备下载…" : last;
    auto list = items.get();
    list.insert(list.begin(), item);
    items = std::move(list);
    active_.push_back(download);

    std::string id = item.id;
    std::weak_ptr<WebDownload> weak = download;
    auto forget = [this, weak] {
        auto d = weak.lock();
        active_.erase(std::remove(active_.begin(), active_.end(), d), active_.end());
    };
    WebDownload::Events events;
    events.decideDestination = [this, id](const std::string& suggested) -> std::optional<std::string> {
        std::string dir = folder();
        fileio::ensureDirectory(dir, 0755);
        std::string dest = DownloadPolicy::uniqueDestinationURL(dir, suggested, [](const std::string& p) {
            return fileio::exists(p);
        });
        updateItem(id, [&](DownloadItem& d) {
            d.destinationPath = dest;
            d.fileName = std::filesystem::path(dest).filename().string();
        });
        return dest;
    };
    events.progress = [this, id](int64_t received, int64_t expected) {
        updateItem(id, [&](DownloadItem& d) {
            d.receivedBytes = received;
            d.totalBytes = expected;
        });
    };
    events.finished = [this, id, forget] {
        updateItem(id, [](DownloadItem& d) {
            if (d.state == DownloadState::downloading) d.state = DownloadState::completed;
        });
        forget();
    };
    events.failed = [this, id, forget](const std::string& message, bool cancelled) {
        updateItem(id, [&](DownloadItem& d) {
            d.state = cancelled ? DownloadState::cancelled : DownloadState::failed;
            d.errorMessage = message;
        });
        forget();
    };
    download->setEvents(std::move(events));
}

}  // namespace ostrel
