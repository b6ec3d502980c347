#pragma once
// A tab's "ostrelAutoFill" channel: logins of the sending frame's host are offered in the panel and
// filled after the owner's confirmation; submitted passwords are offered for saving. The tab owns one
// and hands it the channel's messages.
#include "platform/WebView.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace ostrel {

class CredentialListing;
class Scheduler;
class TabController;
struct SavedCredential;
struct TabServices;

class TabAutoFillChannel {
public:
    // How long a focused login field waits for the keyring's listing; later, no panel opens.
    static constexpr double kCredentialListingDeadline = 2.0;

    TabAutoFillChannel(TabController& tab, const TabServices& services, Scheduler& scheduler);
    ~TabAutoFillChannel();
    TabAutoFillChannel(const TabAutoFillChannel&) = delete;
    TabAutoFillChannel& operator=(const TabAutoFillChannel&) = delete;

    void receiveMessage(const nlohmann::json& body, const ScriptMessageFrame& frame);
    // A new document or the tab's end: the lookup in flight is dropped and the panel closes.
    void dismiss();

    // The script that fills a login, evaluated in the browser's world where the agent defined
    // window.__ostrelAutoFill.
    static std::string autoFillScript(const std::string& username, const std::string& password);
    // A string as a JSON string literal with every "/" escaped; "\"\"" when it cannot be encoded.
    static std::string javaScriptString(const std::string& value);

private:
    // pageURL: the sending frame's origin (its scheme and port decide which logins belong to it).
    void handleMessage(const std::string& action, const nlohmann::json& payload, const std::string& host,
                       const std::string& pageURL);
    void authorizeAndFill(const SavedCredential& credential);
    void fillCredentialIntoWebPage(const SavedCredential& credential, const std::string& password);
    void promptToSavePassword(const std::string& hostname, const std::string& pageURL, const std::string& username,
                              const std::string& password);
    void beep();

    TabController& tab_;
    const TabServices& services_;
    Scheduler& scheduler_;
    // The focused field's logins being looked up; replaced by the next focus, dropped on a blur.
    std::shared_ptr<CredentialListing> credentialListing_;
    // Answers that come after the tab is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
