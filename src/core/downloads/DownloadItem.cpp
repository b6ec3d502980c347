/*
 * Converts a download record to and from JSON and works out its progress and status line. Writing
 * and reading must agree on key names and state words, since a record with an unknown state or a
 * missing required key is refused whole. An unknown size is a total of zero or less, which both
 * progress and statusText test for.
 */
#include "core/downloads/DownloadItem.h"

#include "core/downloads/DownloadFiles.h"
#include "core/downloads/DownloadPolicy.h"

#include <algorithm>

namespace ostrel {

using nlohmann::json;

std::string toString(DownloadState state) {
    switch (state) {
        case DownloadState::downloading: return "downloading";
        case DownloadState::completed: return "completed";
        case DownloadState::failed: return "failed";
        case DownloadState::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enum, for instance from a bad cast; it then reads back
    // as a failed download.
    return "failed";
}

std::optional<DownloadState> downloadStateFromString(const std::string& raw) {
    if (raw == "downloading") return DownloadState::downloading;
    if (raw == "completed") return DownloadState::completed;
    if (raw == "failed") return DownloadState::failed;
    if (raw == "cancelled") return DownloadState::cancelled;
    return std::nullopt;
}

std::optional<double> DownloadItem::progress() const {
    // This also keeps a zero total out of the division.
    if (totalBytes <= 0) return std::nullopt;
    double p = static_cast<double>(receivedBytes) / static_cast<double>(totalBytes);
    // More bytes may arrive than were announced: 300 of 200 gives 1.5, reported as 1.
    return std::clamp(p, 0.0, 1.0);
}

bool DownloadItem::fileExistsOnDisk() const {
    return !destinationPath.empty() && downloadfiles::itemExists(destinationPath);
}

std::string DownloadItem::statusText() const {
    auto F = DownloadPolicy::formatByteCount;
    switch (state) {
        case DownloadState::downloading:
            if (totalBytes > 0) return F(receivedBytes) + " / " + F(totalBytes);
            if (receivedBytes > 0) return "已下载 " + F(receivedBytes);
            return "正在下载…";
        case DownloadState::completed: {
            // Either count may be missing: 0 received with a total of 2048 shows 2048 bytes, and
            // 500 received with a total of -1 shows 500.
            int64_t size = std::max(receivedBytes, totalBytes);
            return size > 0 ? F(size) : "已完成";
        }
        case DownloadState::failed:
            if (errorMessage && !errorMessage->empty()) return "下载失败 — " + *errorMessage;
            return "下载失败";
        case DownloadState::cancelled: return "已取消";
    }
    return {};
}

json toJSON(const DownloadItem& item) {
    json j = {
        {"id", item.id},
        {"sourceURL", item.sourceURL},
        {"filename", item.filename},
        {"destinationPath", item.destinationPath},
        {"receivedBytes", item.receivedBytes},
        {"totalBytes", item.totalBytes},
        {"state", toString(item.state)},
        {"createdAt", item.createdAt},
    };
    // An unset value leaves its key out; the reader treats a missing key and null alike.
    if (item.errorMessage) j["errorMessage"] = *item.errorMessage;
    if (item.completedAt) j["completedAt"] = *item.completedAt;
    return j;
}

std::optional<DownloadItem> downloadItemFromJSON(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto str = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? &*it : nullptr;
    };
    auto integer = [&](const char* key) -> const json* {
        auto it = j.find(key);
        // A count written with a fraction, such as 12.0, is refused here, while the time stamps
        // may be either kind of number.
        return it != j.end() && it->is_number_integer() ? &*it : nullptr;
    };
    auto number = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it != j.end() && it->is_number() ? &*it : nullptr;
    };
    const json *id = str("id"), *source = str("sourceURL"), *name = str("filename"), *dest = str("destinationPath"),
               *state = str("state"), *received = integer("receivedBytes"), *total = integer("totalBytes"),
               *created = number("createdAt");
    // The pointers lead into j, and all eight are checked before the first is dereferenced.
    if (!id || !source || !name || !dest || !state || !received || !total || !created) return std::nullopt;
    auto parsedState = downloadStateFromString(state->get<std::string>());
    if (!parsedState) return std::nullopt;
    DownloadItem item;
    item.id = id->get<std::string>();
    item.sourceURL = source->get<std::string>();
    item.filename = name->get<std::string>();
    item.destinationPath = dest->get<std::string>();
    item.receivedBytes = received->get<int64_t>();
    item.totalBytes = total->get<int64_t>();
    item.state = *parsedState;
    item.createdAt = created->get<double>();
    // Optional, but not lenient: a number under this key refuses the whole record instead of being
    // ignored.
    if (auto it = j.find("errorMessage"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        item.errorMessage = it->get<std::string>();
    }
    if (auto it = j.find("completedAt"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        item.completedAt = it->get<double>();
    }
    // isPrivate keeps its default of false, as the JSON never carries it.
    return item;
}

}  // namespace ostrel
