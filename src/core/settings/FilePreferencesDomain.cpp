#include "core/settings/FilePreferencesDomain.h"

#include "core/foundation/FileIO.h"

namespace ostrel {

FilePreferencesDomain::FilePreferencesDomain(std::filesystem::path file) : file_(std::move(file)) {
    fileio::removeLeftoverTemporaryFiles(file_);  // what an interrupted write left behind
    auto read = fileio::readFileAtMost(file_, kMaxFileBytes);
    if (read.status == fileio::BoundedRead::Status::missing) return;
    if (read.status == fileio::BoundedRead::Status::read) {
        auto parsed = nlohmann::json::parse(read.bytes, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
    }
    fileio::moveAsideCorrupt(file_);
}

FilePreferencesDomain::~FilePreferencesDomain() {
    queue_.sync([this] { writeIfDirty(); });
}

std::optional<nlohmann::json> FilePreferencesDomain::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void FilePreferencesDomain::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    markDirty();
}

void FilePreferencesDomain::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) markDirty();
}

nlohmann::json FilePreferencesDomain::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool FilePreferencesDomain::synchronize() {
    bool ok = true;
    queue_.sync([&] { ok = writeIfDirty(); });
    return ok;
}

void FilePreferencesDomain::markDirty() {
    dirty_ = true;
    // One queued write at a time: a burst of sets (a whole settings save) becomes one or two writes.
    if (writeQueued_) return;
    writeQueued_ = true;
    queue_.async([this] {
        {
            std::lock_guard lock(mutex_);
            writeQueued_ = false;
        }
        writeIfDirty();
    });
}

bool FilePreferencesDomain::writeIfDirty() {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return true;
        // Invalid UTF-8 in one value must not cost every other preference its save.
        bytes = values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        dirty_ = false;
    }
    if (fileio::writeFileAtomically(file_, bytes, fileio::kPrivateFileMode)) return true;
    std::lock_guard lock(mutex_);
    dirty_ = true;  // the next write or synchronize() tries again with the whole domain
    return false;
}

}  // namespace ostrel
