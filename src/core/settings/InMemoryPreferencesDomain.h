#pragma once
// A preferences domain that keeps nothing on disk: the throw-away domains of test mode.
#include "core/settings/PreferencesDomain.h"

#include <mutex>

namespace ostrel {

class InMemoryPreferencesDomain : public PreferencesDomain {
public:
    explicit InMemoryPreferencesDomain(std::string name = {}) : name_(std::move(name)) {}

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, nlohmann::json value) override;
    void remove(const std::string& key) override;
    nlohmann::json dictionaryRepresentation() const override;
    bool synchronize() override { return true; }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace ostrel
