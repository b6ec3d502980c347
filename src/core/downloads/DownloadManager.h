#pragma once
// Takes over downloads the web content hands over and saves them into the Downloads folder under a
// name that never overwrites a file. The persisted list, retries and the popover grow here with the
// downloads work.
#include "core/foundation/Published.h"
#include "platform/WebDownload.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

enum class DownloadState { downloading, completed, failed, cancelled };

struct DownloadItem {
    std::string id;
    std::string url;
    std::string fileName;
    std::string destinationPath;
    DownloadState state = DownloadState::downloading;
    int64_t receivedBytes = 0;
    int64_t totalBytes = -1;
    std::optional<std::string> errorMessage;
    bool operator==(const DownloadItem&) const = default;
};

class DownloadManager {
public:
    static DownloadManager& shared();
    explicit DownloadManager(std::string downloadsFolder = {});

    Published<std::vector<DownloadItem>, DownloadManager> items;

    void handleWebKitDownload(const std::shared_ptr<WebDownload>& download, const std::optional<std::string>& fallbackURL);

private:
    void updateItem(const std::string& id, const std::function<void(DownloadItem&)>& mutate);
    std::string folder() const;

    std::string downloadsFolder_;
    std::vector<std::shared_ptr<WebDownload>> active_;
};

}  // namespace ostrel
