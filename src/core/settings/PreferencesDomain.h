#pragma once
// A preferences domain: JSON values under string keys (the OstrelBrowser_<Field> keys and the like).
// Implementations are safe to use from any thread.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class PreferencesDomain {
public:
    virtual ~PreferencesDomain() = default;

    // nullopt when the key is absent.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, nlohmann::json value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every key and value, as one JSON object.
    virtual nlohmann::json dictionaryRepresentation() const = 0;
    // Writes pending changes to disk before returning; false when that failed.
    virtual bool synchronize() = 0;

    bool contains(const std::string& key) const { return value(key).has_value(); }

    // The user's domain: $XDG_CONFIG_HOME/OstrelBrowserMac/preferences.json. Under the unit-test
    // harness a process-wide in-memory domain instead, so no test touches the user's preferences.
    static std::shared_ptr<PreferencesDomain> standard();
};

}  // namespace ostrel
