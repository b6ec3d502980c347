#pragma once
// One line of the download list and its state. The record's ten fields are what downloads.json
// keeps; `isPrivate` lives in memory only, so a private tab's download is never written anywhere.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

enum class DownloadState { downloading, completed, failed, cancelled };

std::string toString(DownloadState state);
std::optional<DownloadState> downloadStateFromString(const std::string& raw);

struct DownloadItem {
    std::string id;
    std::string sourceURL;
    std::string filename;
    std::string destinationPath;
    int64_t receivedBytes = 0;
    int64_t totalBytes = -1;
    DownloadState state = DownloadState::downloading;
    std::optional<std::string> errorMessage;
    double createdAt = 0;
    std::optional<double> completedAt;
    bool isPrivate = false;  // never stored

    bool operator==(const DownloadItem&) const = default;

    // nil while the size is unknown; otherwise received/total clamped to 0...1.
    std::optional<double> progress() const;
    // Whether something exists at destinationPath (a symbolic link counts, it is not followed).
    bool fileExistsOnDisk() const;
    std::string statusText() const;
};

nlohmann::json toJSON(const DownloadItem& item);
// nullopt when a required key is missing, has the wrong type, or the state is unknown.
std::optional<DownloadItem> downloadItemFromJSON(const nlohmann::json& j);

}  // namespace ostrel
