/*
 * Turns what a page or server asked into a PageAlert ready to be drawn. The JavaScript dialogs
 * build on each other: a prompt starts as a confirm, which starts as an alert, and each step
 * overwrites the kind and adds what differs. A change to javaScriptAlert therefore reaches all
 * three.
 */
#include "core/pagedialogs/PageDialogTexts.h"

#include "core/foundation/Url.h"

namespace ostrel {

namespace {
constexpr const char* kCredentialRequest = "请求输入用户名和密码或访问令牌 (Token)：";

// An address that is missing, does not parse or has no host gives nullopt, which lets the title
// move on to its next source.
std::optional<std::string> hostOf(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    auto parsed = Url::parse(*url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    return parsed->host();
}
}  // namespace

std::string PageDialogTexts::javaScriptDialogTitle(const std::optional<std::string>& frameURL,
                                                   const std::optional<std::string>& viewURL,
                                                   const std::string& fallback) {
    if (auto host = hostOf(frameURL)) return *host;
    if (auto host = hostOf(viewURL)) return *host;
    return fallback;
}

std::string PageDialogTexts::authenticationInformativeText(const std::string& host,
                                                           const std::optional<std::string>& realm) {
    // An empty realm is treated like a missing one, so the text never shows empty brackets.
    if (realm && !realm->empty()) return host + " (" + *realm + ") " + kCredentialRequest;
    return host + " " + kCredentialRequest;
}

PageAlert PageDialogTexts::authentication(const std::string& host, const std::optional<std::string>& realm) {
    PageAlert a;
    a.kind = PageAlert::Kind::authentication;
    a.messageText = kAuthenticationTitle;
    a.informativeText = authenticationInformativeText(host, realm);
    // The order carries meaning: the answer reports only whether the first button was chosen, so
    // the confirming one must stay in front.
    a.buttons = {kSignIn, kCancel};
    // The same two fields take a user name and password or an access token.
    a.fields = {{kUserPlaceholder, "", false}, {kPasswordPlaceholder, "", true}};
    return a;
}

PageAlert PageDialogTexts::javaScriptAlert(const std::string& title, const std::string& message) {
    PageAlert a;
    a.kind = PageAlert::Kind::alert;
    a.messageText = title;
    a.informativeText = message;
    a.buttons = {kOK};
    return a;
}

PageAlert PageDialogTexts::javaScriptConfirm(const std::string& title, const std::string& message) {
    PageAlert a = javaScriptAlert(title, message);
    a.kind = PageAlert::Kind::confirm;
    a.buttons = {kOK, kCancel};
    return a;
}

PageAlert PageDialogTexts::javaScriptPrompt(const std::string& title, const std::string& prompt,
                                            const std::optional<std::string>& defaultText) {
    PageAlert a = javaScriptConfirm(title, prompt);
    a.kind = PageAlert::Kind::prompt;
    // The field is there even without a default text, so the user can type an answer; its text
    // then starts empty.
    a.fields = {{"", defaultText.value_or(""), false}};
    return a;
}

}  // namespace ostrel
