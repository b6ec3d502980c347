#pragma once
// Texts of the settings sheet that depend on state, and the checks its fields make. Kept apart from
// the views so what they promise can be checked against what the browser really does.
#include <string>
#include <string_view>

namespace ostrel::settings_texts {

// The memory section's banner for the mode in effect.
std::string memoryModeBanner(bool hibernationEnabled);
// "1 个 (最省内存，切换需重建)", "4 个 (平衡)", "n 个 (更少重建)".
std::string budgetLabel(int n);

// A DNS-over-HTTPS address: an absolute https URL with a host; nothing else may be stored.
bool isAcceptableDoHURL(std::string_view text);

// What the keyring holding the saved passwords is doing right now.
enum class KeyringState { unavailable, locked, unlocked };
std::string keyringStorageLine(KeyringState state);
inline constexpr std::string_view kPasswordStorageText =
    "网站密码保存在登录密钥环（“密码和密钥”中的“登录”）里，可在“密码和密钥”中查看和删除。密钥环解锁时，"
    "以你的身份运行的应用都能读取这些密码；每次自动填充前都需要用你的登录密码确认。";

// WebKitGTK offers web pages no platform authenticator, so passkeys are never available here.
inline constexpr bool kPasskeysAvailable = false;
inline constexpr std::string_view kPasskeyStatusText =
    "本浏览器所用的 WebKitGTK 引擎不提供平台通行密钥（平台身份验证器），网页无法使用通行密钥登录。"
    "这不是设置项能解决的。密码自动填充不受影响。";

// Marks a setting nothing in the browser carries out yet.
inline constexpr std::string_view kNotInEffectBadge = "未生效";
inline constexpr std::string_view kNotInEffectNote = "此项目前仅保存选择，本浏览器尚未实现相应保护，不会产生任何效果。";

}  // namespace ostrel::settings_texts
