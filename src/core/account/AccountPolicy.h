#pragma once
// The account client's rules: which service addresses may be talked to, what a sign-in form must
// hold, and the Chinese texts of its failures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct AccountPolicy {
    // https://host[:port], or http:// to 127.0.0.1, [::1] or localhost; no path, query or trailing "/".
    static bool isAcceptableServiceBase(std::string_view base);
    // An address a picture may be fetched from without a token: https, or http to a loopback host.
    static bool isAcceptablePictureURL(std::string_view url);

    // The message for the first invalid field, nullopt when the form may be sent. The email is
    // checked trimmed; the display name only when registering.
    static std::optional<std::string> validateSignIn(std::string_view email, std::string_view password,
                                                     const std::optional<std::string_view>& displayName);

    // 16 to 512 printable ASCII characters.
    static bool isWellFormedToken(std::string_view token);

    static constexpr const char* invalidEmailMessage = "请输入有效的邮箱地址";
    static constexpr const char* shortPasswordMessage = "密码至少需要 8 个字符";
    static constexpr const char* invalidDisplayNameMessage = "请输入 1 到 32 个字符的昵称";
    static constexpr const char* wrongCredentialsMessage = "邮箱或密码错误";
    static constexpr const char* emailTakenMessage = "该邮箱已被注册";
    static constexpr const char* invalidInputMessage = "提交的信息无效";
    static constexpr const char* networkMessage = "网络连接失败，请检查网络后重试";
    static constexpr const char* malformedMessage = "服务器返回了无法识别的数据";
    static constexpr const char* insecureServiceMessage = "账号服务地址不安全，已停止连接";
    static constexpr const char* sessionExpiredMessage = "登录已过期，请重新登录";
    static constexpr const char* syncFailurePrefix = "同步失败：";
    static constexpr const char* syncConflictMessage = "同步失败：云端数据正被其他设备修改，请稍后重试";
    static constexpr const char* unreadablePictureMessage = "无法读取所选图片";
    static constexpr const char* pictureTooLargeMessage = "图片过大，请选择 20 MB 以内的图片";
    static constexpr const char* uploadFailurePrefix = "头像上传失败：";
    static std::string serverErrorMessage(int status);  // "服务器错误 (HTTP <status>)"

    // A Retry-After header's delay in seconds; none for a date or anything else.
    static std::optional<int64_t> retryAfterSeconds(const std::optional<std::string>& header);
    // A 429: how long to wait, in seconds under a minute, else in whole minutes rounded up.
    static std::string tooManyAttemptsMessage(std::optional<int64_t> retryAfterSeconds);
    static constexpr const char* serviceBusyMessage = "服务器繁忙，请稍后重试";
};

}  // namespace ostrel
