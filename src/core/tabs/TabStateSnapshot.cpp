/*
 * Converts tab snapshots and saved tab entries to JSON and back, wraps the engine's state for
 * storage, and picks how a tab gets its page back. The state has two forms: raw engine bytes,
 * which stay in memory, and a stored form with a leading marker byte, which goes into the JSON as
 * Base64. Reading is strict and reports bad input by throwing, so callers must be ready to catch.
 * The restore choice looks at a live web view first, then at the presence of state, then at the
 * snapshot's age.
 */
#include "core/tabs/TabStateSnapshot.h"

#include "core/foundation/Base64.h"

#include <algorithm>

namespace ostrel {

// A stored state counts as soon as it is not empty. Its marker byte is not looked at here, so
// restorableInteractionState() can still return nothing.
bool TabStateSnapshot::hasRestorableState() const {
    return rawInteractionState.has_value() || (interactionState && !interactionState->empty());
}

std::optional<RawInteractionState> TabStateSnapshot::restorableInteractionState() const {
    if (rawInteractionState) return rawInteractionState;
    if (interactionState) return InteractionStateCodec::decode(*interactionState);
    return std::nullopt;
}

TabStateSnapshot TabStateSnapshot::withScrollPosition(double y) const {
    TabStateSnapshot copy = *this;
    copy.scrollPositionY = y;
    return copy;
}

// Clamped at zero: a snapshot captured at 500 and asked about at 400 has age 0, not -100.
double TabStateSnapshot::age(double nowSince2001) const { return std::max(0.0, nowSince2001 - capturedAt); }

namespace {
// A missing key throws from at(), and a wrong type throws with the key's name in the message.
// Whole numbers pass as double, so 0 is as good as 0.0.
template <typename T>
T required(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a Boolean", &j);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &j);
    } else {
        if (!v.is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &j);
    }
    return v.get<T>();
}
}  // namespace

void to_json(nlohmann::json& j, const TabStateSnapshot& s) {
    j = nlohmann::json{{"url", s.url},
                       {"title", s.title},
                       {"scrollPositionY", s.scrollPositionY},
                       {"canGoBack", s.canGoBack},
                       {"canGoForward", s.canGoForward},
                       {"capturedAt", s.capturedAt}};
    // Without a stored form the key is left out, which from_json() reads back as no state.
    if (s.interactionState) j["interactionState"] = base64::encode(*s.interactionState);
}

// Fields are assigned one by one, so a throw leaves s partly overwritten.
void from_json(const nlohmann::json& j, TabStateSnapshot& s) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "snapshot is not an object", &j);
    s.url = required<std::string>(j, "url");
    s.title = required<std::string>(j, "title");
    s.scrollPositionY = required<double>(j, "scrollPositionY");
    s.canGoBack = required<bool>(j, "canGoBack");
    s.canGoForward = required<bool>(j, "canGoForward");
    s.capturedAt = required<double>(j, "capturedAt");
    // s may already hold a state, which must not survive beside the newly read fields.
    s.interactionState.reset();
    s.rawInteractionState.reset();
    // An absent key and a null both mean no state; any other value has to be a Base64 string.
    if (auto it = j.find("interactionState"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) throw nlohmann::json::type_error::create(302, "interactionState is not a string", &j);
        auto bytes = base64::decode(it->get<std::string>());
        if (!bytes) throw nlohmann::json::other_error::create(501, "interactionState is not Base64", &j);
        s.interactionState = std::move(*bytes);
    }
}

void to_json(nlohmann::json& j, const PersistedTabState& s) {
    j = nlohmann::json{{"id", s.id},
                       {"url", s.url},
                       {"title", s.title},
                       {"isActive", s.isActive},
                       {"lastActiveTime", s.lastActiveTime}};
}

// One bad entry throws, and with it the conversion of a whole list of tabs.
void from_json(const nlohmann::json& j, PersistedTabState& s) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "tab state is not an object", &j);
    s.id = required<std::string>(j, "id");
    s.url = required<std::string>(j, "url");
    s.title = required<std::string>(j, "title");
    s.isActive = required<bool>(j, "isActive");
    s.lastActiveTime = required<double>(j, "lastActiveTime");
}

// The bytes {0xAA, 0xBB} become {0x01, 0xAA, 0xBB}. Empty input gives nothing, so a marker is not
// stored on its own.
std::optional<std::vector<uint8_t>> InteractionStateCodec::encode(const std::optional<RawInteractionState>& state) {
    if (!state || state->empty()) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(state->size() + 1);
    out.push_back(0x01);
    out.insert(out.end(), state->begin(), state->end());
    return out;
}

// Needs the marker and at least one byte after it, then returns the bytes without the marker.
std::optional<RawInteractionState> InteractionStateCodec::decode(const std::vector<uint8_t>& stored) {
    if (stored.size() < 2 || stored[0] != 0x01) return std::nullopt;
    return RawInteractionState(stored.begin() + 1, stored.end());
}

TabRestorePolicy::Strategy TabRestorePolicy::decide(bool hasLiveWebView,
                                                    const std::optional<TabStateSnapshot>& snapshot,
                                                    double nowSince2001) {
    if (hasLiveWebView) return Strategy::reuseLiveWebView;
    if (!snapshot || !snapshot->hasRestorableState()) return Strategy::reload;
    // With capturedAt 1000, a time of 1899 restores plainly, 1900 (age 900) marks the page stale,
    // and 4600 (age 3600) also refreshes it.
    double age = nowSince2001 - snapshot->capturedAt;
    // A capture time in the future, as after the clock was set back, counts as fresh.
    if (age < 0) return Strategy::restoreState;
    // The longer limit is tested first, since an age past it also passes the shorter one.
    if (age >= expirationInterval) return Strategy::restoreStateThenRefresh;
    if (age >= staleInterval) return Strategy::restoreStateMarkedStale;
    return Strategy::restoreState;
}

}  // namespace ostrel
