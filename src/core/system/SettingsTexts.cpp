/*
 * Picks the settings sheet's wording from the state passed in and checks a DNS-over-HTTPS address;
 * no function keeps state.
 */
#include "core/system/SettingsTexts.h"

#include "core/foundation/Url.h"

namespace ostrel::settings_texts {

std::string memoryModeBanner(bool hibernationEnabled) {
    if (!hibernationEnabled) {
        return "当前模式：全部标签常驻 — 切换标签不重新加载，页面状态、滚动位置与表单内容完整保留。";
    }
    return "当前模式：自动冻结后台标签 — 超出上限的后台标签会被冻结，切回时重新加载，表单内容与页面临时状态可能丢失。";
}

std::string budgetLabel(int n) {
    // Only 1 and 4 have their own wording; 2, 3 and 5 alike get the last suffix.
    const char* suffix = n == 1 ? " 个 (最省内存，切换需重建)" : (n == 4 ? " 个 (平衡)" : " 个 (更少重建)");
    return std::to_string(n) + suffix;
}

bool isAcceptableDoHURL(std::string_view text) {
    // Whitespace is rejected in the raw text, before the parser sees it, so even a trailing space
    // fails.
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    auto parsed = Url::parseAbsolute(text);
    // No user name or password: an address is not the place for credentials.
    return parsed && parsed->lowercasedScheme() == "https" && !parsed->host().empty() && parsed->user().empty() &&
           parsed->password().empty();
}

std::string keyringStorageLine(KeyringState state) {
    switch (state) {
        case KeyringState::unlocked: return "登录密钥环 · 已解锁";
        case KeyringState::locked: return "登录密钥环 · 已锁定（填充时会请求解锁）";
        // Leaves the switch for the return below, which also covers a value outside the
        // enumerators.
        case KeyringState::unavailable: break;
    }
    return "未找到密钥环服务 · 密码无法保存";
}

}  // namespace ostrel::settings_texts
