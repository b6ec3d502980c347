/*
 * Keeps preference values in a JSON object in memory, with one mutex held around each read and
 * write of it; readers receive copies, so nothing they hold points into the shared object after
 * the lock is released.
 */
#include "core/settings/InMemoryPreferencesDomain.h"

namespace ostrel {

std::optional<nlohmann::json> InMemoryPreferencesDomain::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void InMemoryPreferencesDomain::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void InMemoryPreferencesDomain::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

nlohmann::json InMemoryPreferencesDomain::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace ostrel
