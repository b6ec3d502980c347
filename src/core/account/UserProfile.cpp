/*
 * Turns the service's user object into a checked profile and back, and works out where the picture
 * can be fetched. Reading is all or nothing: one bad field rejects the whole profile, so later
 * code needn't check types or lengths again. The picture address is stored as received and
 * resolved against the service base only on request.
 */
#include "core/account/UserProfile.h"

#include "core/foundation/Url.h"

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<UserProfile> UserProfile::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    // Returns a pointer into object, or null for a missing or non-string field, so nothing is
    // copied before the checks pass.
    auto text = [&](const char* key) -> const nlohmann::json* {
        auto it = object.find(key);
        return it != object.end() && it->is_string() ? &*it : nullptr;
    };
    const auto* id = text("id");
    const auto* email = text("email");
    const auto* name = text("displayName");
    // An empty id is refused, while an empty email or display name passes.
    if (!id || !email || !name || id->get_ref<const std::string&>().empty()) return std::nullopt;
    UserProfile user{id->get<std::string>(), email->get<std::string>(), name->get<std::string>(), std::nullopt};
    // These caps count characters; the one for the picture address below counts bytes.
    if (characterCount(user.email) > kMaxEmailLength || characterCount(user.displayName) > kMaxDisplayNameLength)
        return std::nullopt;
    auto avatar = object.find("avatarUrl");
    // Missing and null both mean no picture, which matches the null that toJSON writes.
    if (avatar != object.end() && !avatar->is_null()) {
        if (!avatar->is_string() || avatar->get_ref<const std::string&>().size() > kMaxAvatarURLLength)
            return std::nullopt;
        user.avatarUrl = avatar->get<std::string>();
    }
    return user;
}

nlohmann::json UserProfile::toJSON() const {
    return {{"id", id},
            {"email", email},
            {"displayName", displayName},
            {"avatarUrl", avatarUrl ? nlohmann::json(*avatarUrl) : nlohmann::json(nullptr)}};
}

std::optional<std::string> UserProfile::resolvedAvatarURL(std::string_view serverBaseURL) const {
    if (!avatarUrl || avatarUrl->empty()) return std::nullopt;
    std::string address;
    // The prefixes are case-sensitive. An address starting with "//" lands in the path branch and
    // so stays on the service's host.
    if (startsWith(*avatarUrl, "https://") || startsWith(*avatarUrl, "http://")) address = *avatarUrl;
    else if (startsWith(*avatarUrl, "/")) address = std::string(serverBaseURL) + *avatarUrl;
    else return std::nullopt;
    auto url = Url::parseAbsolute(address);
    if (!url || url->host().empty()) return std::nullopt;
    std::string scheme = url->lowercasedScheme();
    // Needed for the path branch, where the scheme comes from the caller's base.
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return url->absoluteString();
}

}  // namespace ostrel
