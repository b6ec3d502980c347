#pragma once
// The fixed texts of the dialogs pages cause, and the alerts built from them.
#include "core/pagedialogs/PageDialogPresenter.h"

#include <optional>
#include <string>

namespace ostrel {

struct PageDialogTexts {
    static constexpr const char* kAuthenticationTitle = "需要身份验证";
    static constexpr const char* kTabDialogFallbackTitle = "网页提示";
    static constexpr const char* kPopupDialogFallbackTitle = "提示";
    static constexpr const char* kSignIn = "登录";
    static constexpr const char* kCancel = "取消";
    static constexpr const char* kOK = "确定";
    static constexpr const char* kUserPlaceholder = "用户名 / Token";
    static constexpr const char* kPasswordPlaceholder = "密码 / Token";

    // The host of the frame's URL; else the host of the view's URL; else the fallback.
    static std::string javaScriptDialogTitle(const std::optional<std::string>& frameURL,
                                             const std::optional<std::string>& viewURL, const std::string& fallback);
    // "host (realm) 请求…" or, without a realm, "host 请求…".
    static std::string authenticationInformativeText(const std::string& host, const std::optional<std::string>& realm);

    static PageAlert authentication(const std::string& host, const std::optional<std::string>& realm);
    static PageAlert javaScriptAlert(const std::string& title, const std::string& message);
    static PageAlert javaScriptConfirm(const std::string& title, const std::string& message);
    static PageAlert javaScriptPrompt(const std::string& title, const std::string& prompt,
                                      const std::optional<std::string>& defaultText);
};

}  // namespace ostrel
