#pragma once
// The signed-in user as the account service describes them.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct UserProfile {
    static constexpr size_t kMaxEmailLength = 254;
    static constexpr size_t kMaxDisplayNameLength = 64;
    static constexpr size_t kMaxAvatarURLLength = 2048;

    std::string id;
    std::string email;
    std::string displayName;
    std::optional<std::string> avatarUrl;

    // The user object of an answer or of the session file; nullopt when a field has the wrong type or
    // a string is over its cap.
    static std::optional<UserProfile> fromJSON(const nlohmann::json& object);
    nlohmann::json toJSON() const;

    // The picture's absolute address: an http(s) address as it is, a path after the service's base,
    // nothing otherwise.
    std::optional<std::string> resolvedAvatarURL(std::string_view serverBaseURL) const;

    bool operator==(const UserProfile&) const = default;
};

}  // namespace ostrel
