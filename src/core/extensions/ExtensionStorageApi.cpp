// storage.*: an extension's areas (local, sync, session), their quotas and change events.
#include "core/extensions/ExtensionApi.h"

namespace ostrel::extensionapi {

using nlohmann::json;

namespace {

// Limits in bytes of serialized JSON: 10485760 for an area, but 102400 for sync, with 8192 for one
// sync item. The session area falls under the local limit.
constexpr size_t kLocalQuota = 10u << 20;
constexpr size_t kSyncQuota = 100u << 10;
constexpr size_t kSyncItemQuota = 8u << 10;
constexpr size_t kSyncMaxItems = 512;

// keys: none (everything), one key, a list of keys, or an object of keys with their defaults.
json read(const json& data, const json& p) {
    // The contains test has to come first: operator[] on a const json object is undefined for a
    // missing key.
    json keys = p.contains("keys") ? p["keys"] : json(nullptr);
    json out = json::object();
    if (keys.is_null()) out = data;
    else if (keys.is_string()) {
        // A key that is not stored is left out of the answer rather than returned as null.
        if (data.contains(keys.get<std::string>())) out[keys.get<std::string>()] = data[keys.get<std::string>()];
    } else if (keys.is_array()) {
        for (const auto& k : keys)
            if (k.is_string() && data.contains(k.get<std::string>()))
                out[k.get<std::string>()] = data[k.get<std::string>()];
    } else if (keys.is_object()) {
        // With {"a":1} stored, asking for {"a":0,"b":2} gives {"a":1,"b":2}. A stored null counts
        // as present and wins over the default.
        for (auto& [k, v] : keys.items()) out[k] = data.contains(k) ? data[k] : v;
    }
    return out;
}

// A write changes data and collects what it changed, or answers the failure and returns false.
struct Write {
    ExtensionApiCall& call;
    // Refers to the area itself, so a writer changes it only once it can no longer fail.
    json& data;
    const std::string& area;
    // Maps each changed key to its oldValue, newValue or both; this is sent as it stands in
    // storage.onChanged.
    json changes = json::object();
};
using Writer = bool (*)(Write&);

// The error text when the area would hold more than it may, or "".
std::string quotaError(const std::string& area, const json& next, const json& items) {
    // Measures the whole area as it would be after the write, while the per-item limit looks just
    // at the items being written. Key "ab" with value "xyz" counts 2 + 5 = 7 bytes, as the quotes
    // belong to the serialized value.
    size_t size = next.dump().size();
    if (area == "sync") {
        if (size > kSyncQuota || next.size() > kSyncMaxItems) return "QUOTA_BYTES quota exceeded";
        for (auto& [k, v] : items.items())
            if (k.size() + v.dump().size() > kSyncItemQuota) return "QUOTA_BYTES_PER_ITEM quota exceeded";
    } else if (size > kLocalQuota) {
        return "QUOTA_BYTES quota exceeded";
    }
    return "";
}

bool set(Write& w) {
    json items = w.call.payload.value("items", json::object());
    if (!items.is_object()) {
        w.call.fail("Invalid items");
        return false;
    }
    // The merge is made on a copy, so a quota failure leaves the stored area untouched.
    json next = w.data;
    for (auto& [k, v] : items.items()) next[k] = v;
    if (auto error = quotaError(w.area, next, items); !error.empty()) {
        w.call.fail(error);
        return false;
    }
    // Old values are read from w.data, so this loop must finish before next is moved into it.
    for (auto& [k, v] : items.items()) {
        json change{{"newValue", v}};
        if (w.data.contains(k)) change["oldValue"] = w.data[k];
        w.changes[k] = change;
    }
    w.data = std::move(next);
    return true;
}

bool remove(Write& w) {
    json keys = w.call.payload.value("keys", json::array());
    if (keys.is_string()) keys = json::array({keys});
    for (const auto& k : keys)
        if (k.is_string() && w.data.contains(k.get<std::string>())) {
            // The old value is recorded before the erase. A key listed twice is no longer found
            // the second time, so its record is kept.
            w.changes[k.get<std::string>()] = {{"oldValue", w.data[k.get<std::string>()]}};
            w.data.erase(k.get<std::string>());
        }
    return true;
}

bool clear(Write& w) {
    for (auto& [k, v] : w.data.items()) w.changes[k] = {{"oldValue", v}};
    w.data = json::object();
    return true;
}

constexpr std::pair<std::string_view, Writer> kWriters[] = {{"set", set}, {"remove", remove}, {"clear", clear}};

}  // namespace

void storage(ExtensionApiCall& c) {
    if (!c.extension.manifest.hasPermission("storage")) return c.fail("Missing permission: storage");
    std::string area = c.payload.value("area", "local");
    if (area != "local" && area != "sync" && area != "session") return c.fail("Invalid storage area");
    json& data = c.storageArea(area);
    // Reads return here, so they neither save the area nor send a change event.
    if (c.method == "get") return c.ok(read(data, c.payload));
    Writer writer = lookup(kWriters, c.method);
    if (!writer) return c.unsupported();
    Write w{c, data, area};
    // The writer has already answered the failure, so answering again here would reply twice.
    if (!writer(w)) return;
    c.saveStorage(area);
    c.ok(nullptr);
    // Removing an absent key or clearing an empty area still saves and succeeds, but leaves
    // changes empty and sends no event.
    if (!w.changes.empty()) c.dispatchToAllContexts("storage.onChanged", {{"changes", w.changes}, {"areaName", area}});
}

}  // namespace ostrel::extensionapi
