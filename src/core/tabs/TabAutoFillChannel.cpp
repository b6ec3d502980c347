// The tab's autofill messages. What the page says about itself is only trusted as far as the engine
// confirms it: the host whose logins are offered, and the host a password is saved for, is always
// the one the engine reports for the sending frame, never the message's own "hostname". (WebKitGTK
// names no frame: the adapter reports the view's main frame at delivery, so a message claiming any
// other host, a sub-frame's included, is dropped.) The channel lives in the browser's isolated world,
// so only the browser's own agent can post on it, and the fill runs in that world too, where the
// page cannot replace window.__ostrelAutoFill to catch the password.
#include "core/tabs/TabAutoFillChannel.h"

#include "core/credentials/AutoFillBeeper.h"
#include "core/credentials/AutoFillPopoverController.h"
#include "core/credentials/CredentialStore.h"
#include "core/credentials/SavedCredential.h"
#include "core/foundation/Url.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "core/pagescripts/InjectedScripts.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabServices.h"
#include "platform/OwnerAuthenticator.h"

#include <algorithm>

namespace ostrel {

namespace {

std::string hostOf(const std::string& url) {
    if (url.empty() || url == "null") return {};
    auto parsed = Url::parse(url);
    return parsed ? SavedCredential::lowercased(parsed->host()) : std::string();
}

// location.hostname keeps the brackets of an IPv6 literal; URL hosts here do not.
std::string comparableHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return SavedCredential::lowercased(host);
}

std::optional<FieldRect> fieldRectFrom(const nlohmann::json& payload) {
    auto rect = payload.find("rect");
    if (rect == payload.end() || !rect->is_object()) return std::nullopt;
    double values[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        auto member = rect->find(names[i]);
        if (member == rect->end() || !member->is_number()) return std::nullopt;
        values[i] = member->get<double>();
    }
    return FieldRect{values[0], values[1], values[2], values[3]};
}

}  // namespace

TabAutoFillChannel::TabAutoFillChannel(TabController& tab, const TabServices& services, Scheduler& scheduler)
    : tab_(tab), services_(services), scheduler_(scheduler) {}

TabAutoFillChannel::~TabAutoFillChannel() { *alive_ = false; }

void TabAutoFillChannel::dismiss() {
    credentialListing_.reset();
    services_.autoFillPanel.dismiss();
}

void TabAutoFillChannel::beep() {
    if (services_.beeper) services_.beeper->beep(tab_.webView());
}

std::string TabAutoFillChannel::javaScriptString(const std::string& value) {
    std::string encoded;
    try {
        encoded = nlohmann::json(value).dump();
    } catch (const nlohmann::json::exception&) {
        return "\"\"";
    }
    std::string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::string TabAutoFillChannel::autoFillScript(const std::string& username, const std::string& password) {
    return "(() => {\n    if (window.__ostrelAutoFill) {\n        window.__ostrelAutoFill.fill(" +
           javaScriptString(username) + ", " + javaScriptString(password) + ");\n    }\n})();";
}

void TabAutoFillChannel::receiveMessage(const nlohmann::json& body, const ScriptMessageFrame& frame) {
    if (!body.is_object()) return;
    auto action = body.find("action");
    if (action == body.end() || !action->is_string()) return;
    std::string pageURL = frame.origin;
    std::string host = hostOf(frame.origin);
    if (host.empty()) {
        pageURL = frame.url;
        host = hostOf(frame.url);
    }
    if (host.empty() && tab_.webView()) {
        pageURL = tab_.webView()->url().value_or("");
        host = hostOf(pageURL);
    }
    if (auto claimed = body.find("hostname"); claimed != body.end() && claimed->is_string()) {
        if (comparableHost(claimed->get<std::string>()) != host) return;
    }
    if (!frame.isMainFrame) {
        nlohmann::json payload = body;
        payload["isTopFrame"] = false;
        handleMessage(action->get<std::string>(), payload, host, pageURL);
        return;
    }
    handleMessage(action->get<std::string>(), body, host, pageURL);
}

void TabAutoFillChannel::handleMessage(const std::string& action, const nlohmann::json& payload,
                                       const std::string& host, const std::string& pageURL) {
    if (!tab_.webView()) return;
    auto& panel = services_.autoFillPanel;
    if (action == "focus") {
        auto rect = fieldRectFrom(payload);
        if (!rect) return;
        if (auto top = payload.find("isTopFrame"); top != payload.end() && top->is_boolean() && !top->get<bool>()) {
            // Logins are offered only for fields of the main frame.
            credentialListing_.reset();
            panel.dismiss();
            return;
        }
        // The keyring answers later: a newer focus, a blur or a navigation replaces or drops this
        // listing, so a late answer never opens a panel for a field that is no longer focused.
        std::weak_ptr<bool> alive = alive_;
        FieldRect field = *rect;
        credentialListing_ = services_.credentials.listCredentialsForPage(
            pageURL, scheduler_, Scheduler::Duration(kCredentialListingDeadline),
            [this, alive, field, host](std::optional<std::vector<SavedCredential>> credentials) {
                if (alive.expired() || !tab_.webView()) return;
                credentialListing_.reset();
                auto& panel = services_.autoFillPanel;
                if (!credentials || credentials->empty()) {
                    panel.dismiss();
                    return;
                }
                panel.show(*tab_.webView(), field, host, std::move(*credentials),
                           [this, alive](const SavedCredential& chosen) {
                               if (!alive.expired()) authorizeAndFill(chosen);
                           });
            });
    } else if (action == "blur") {
        credentialListing_.reset();
        panel.dismiss();
    } else if (action == "submitted") {
        // Nothing typed in a private tab is offered for saving.
        if (tab_.isPrivateTab()) return;
        auto username = payload.find("username");
        auto password = payload.find("password");
        if (username == payload.end() || password == payload.end() || !username->is_string() || !password->is_string())
            return;
        if (password->get_ref<const std::string&>().empty()) return;
        promptToSavePassword(host, pageURL, username->get<std::string>(), password->get<std::string>());
    }
}

void TabAutoFillChannel::authorizeAndFill(const SavedCredential& credential) {
    std::weak_ptr<bool> alive = alive_;
    auto* authenticator = services_.authenticator;
    if (!authenticator) {
        beep();
        return;
    }
    std::string reason = "自动填充 " + credential.domain + " 的已保存密码";
    authenticator->evaluate(reason, [this, alive, credential](OwnerAuthenticator::Outcome outcome) {
        if (alive.expired()) return;
        if (outcome == OwnerAuthenticator::Outcome::cannotEvaluate) {
            beep();
            return;
        }
        // A refused or cancelled confirmation changes nothing, without a word.
        if (outcome != OwnerAuthenticator::Outcome::success) return;
        // The password leaves the keyring only now, and only for the login chosen.
        auto password = services_.credentials.password(credential);
        if (!password) {
            beep();
            return;
        }
        fillCredentialIntoWebPage(credential, *password);
    });
}

void TabAutoFillChannel::fillCredentialIntoWebPage(const SavedCredential& credential, const std::string& password) {
    auto* webView = tab_.webView();
    if (!webView || !SavedCredential::isFillablePassword(password)) return;
    // The page may have moved on while the owner confirmed: fill only a site the login belongs to.
    if (!CredentialStore::belongsToPage(credential, webView->url().value_or(""))) return;
    webView->evaluateJavaScript(autoFillScript(credential.username, password), nullptr, InjectedScripts::kBrowserWorld);
}

void TabAutoFillChannel::promptToSavePassword(const std::string& hostname, const std::string& pageURL,
                                              const std::string& username, const std::string& password) {
    if (hostname.empty() || !SavedCredential::isFillablePassword(password)) return;
    if (!CredentialStore::originOf(pageURL)) return;
    std::string account = username.empty() ? std::string(SavedCredential::unnamedAccount) : username;
    bool stored = services_.credentials.hasCredentialForPage(pageURL, account);
    PageAlert alert;
    alert.kind = PageAlert::Kind::confirm;
    alert.messageText = std::string(stored ? "要更新“" : "要存储“") + hostname + "”的密码吗？";
    alert.informativeText =
        "账户：" + account +
        "\n密码将保存到登录密钥环（密码和密钥 → 登录）。密钥环解锁时，以你的身份运行的应用都可以读取它。";
    alert.buttons = {stored ? "更新密码" : "存储密码", "稍后"};
    auto* presenter = services_.dialogs;
    if (!presenter) return;
    // The answer holds values and the services only: the tab may be gone when the user answers.
    const TabServices& services = services_;
    presenter->presentAlert(
        alert, tab_.webView(), [&services, hostname, pageURL, account, password](const PageAlertAnswer& answer) {
            if (!answer.firstButton) return;
            if (services.credentials.saveForPage(pageURL, account, password)) return;
            // The keyring refused (locked, missing, dismissed): say so rather than pretend it was kept.
            auto* presenter = services.dialogs;
            if (!presenter) return;
            PageAlert failed;
            failed.kind = PageAlert::Kind::alert;
            failed.messageText = "无法存储“" + hostname + "”的密码";
            failed.informativeText =
                "登录密钥环不可用或未解锁，密码没有保存。请在“密码和密钥”中解锁“登录”密钥环后再试。";
            failed.buttons = {"好"};
            presenter->presentAlert(failed, nullptr, [](const PageAlertAnswer&) {});
        });
}

}  // namespace ostrel
