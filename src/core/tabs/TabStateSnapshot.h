#pragma once
// What a sleeping or quitting tab keeps to rebuild its page, and the tab-session line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

// The engine's own interaction state (WebKitGTK's serialized session state), opaque to us.
using RawInteractionState = std::vector<uint8_t>;

struct TabStateSnapshot {
    std::string url;
    std::string title;
    double scrollPositionY = 0;
    bool canGoBack = false;
    bool canGoForward = false;
    double capturedAt = 0;                                   // seconds since 1 January 2001
    std::optional<std::vector<uint8_t>> interactionState;    // stored form: 0x01 + engine bytes
    std::optional<RawInteractionState> rawInteractionState;  // memory only, never encoded

    bool hasRestorableState() const;
    std::optional<RawInteractionState> restorableInteractionState() const;
    TabStateSnapshot withScrollPosition(double y) const;
    double age(double nowSince2001) const;

    bool operator==(const TabStateSnapshot& o) const {
        return url == o.url && title == o.title && scrollPositionY == o.scrollPositionY && canGoBack == o.canGoBack &&
               canGoForward == o.canGoForward && capturedAt == o.capturedAt && interactionState == o.interactionState;
    }
};

// Throws nlohmann::json::exception on a missing key, a wrong type or bad Base64.
void to_json(nlohmann::json& j, const TabStateSnapshot& s);
void from_json(const nlohmann::json& j, TabStateSnapshot& s);

struct PersistedTabState {
    std::string id;
    std::string url;
    std::string title;
    bool isActive = false;
    double lastActiveTime = 0;  // seconds since 1 January 2001
    bool operator==(const PersistedTabState&) const = default;
};

void to_json(nlohmann::json& j, const PersistedTabState& s);
void from_json(const nlohmann::json& j, PersistedTabState& s);

struct InteractionStateCodec {
    static std::optional<std::vector<uint8_t>> encode(const std::optional<RawInteractionState>& state);
    static std::optional<RawInteractionState> decode(const std::vector<uint8_t>& stored);
};

struct TabRestorePolicy {
    static constexpr double staleInterval = 900;
    static constexpr double expirationInterval = 3600;

    enum class Strategy { reuseLiveWebView, restoreState, restoreStateMarkedStale, restoreStateThenRefresh, reload };
    static bool restoresFromSnapshot(Strategy s) {
        return s == Strategy::restoreState || s == Strategy::restoreStateMarkedStale ||
               s == Strategy::restoreStateThenRefresh;
    }
    static Strategy decide(bool hasLiveWebView, const std::optional<TabStateSnapshot>& snapshot, double nowSince2001);
};

}  // namespace ostrel
