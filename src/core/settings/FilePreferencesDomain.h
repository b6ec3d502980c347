#pragma once
// The preferences domain on disk: one JSON object file, read once at construction and rewritten whole
// (atomically, 0600, in a 0700 folder) on the domain's own queue shortly after changes, or at once by
// synchronize().
#include "core/settings/PreferencesDomain.h"
#include "core/foundation/SerialQueue.h"

#include <filesystem>
#include <mutex>

namespace ostrel {

class FilePreferencesDomain : public PreferencesDomain {
public:
    static constexpr const char* kFileName = "preferences.json";
    // A few dozen small values; a larger file is kept aside unread.
    static constexpr uint64_t kMaxFileBytes = 4ull << 20;

    // A file that exists but holds no JSON object, or is too large, is moved aside as "<name>.corrupt"
    // and the domain starts empty, so the next write does not destroy it.
    explicit FilePreferencesDomain(std::filesystem::path file);
    ~FilePreferencesDomain() override;  // writes what is still pending

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;
    bool synchronize() override;

    const std::filesystem::path& file() const { return file_; }

private:
    void markDirty();     // caller holds mutex_
    bool writeIfDirty();  // runs on queue_

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool dirty_ = false;
    bool writeQueued_ = false;
    // Last member: it is destroyed first, so its pending write still sees the values.
    SerialQueue queue_{"com.tamsvik.ostrelbrowser.mac.preferences"};
};

}  // namespace ostrel
