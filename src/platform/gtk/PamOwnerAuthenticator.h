#pragma once
// The owner's confirmation on Linux: a small modal dialog asks for the current user's login password
// and PAM checks it (service "login", on a worker thread, so PAM's delay after a wrong password does
// not stall the window). libpam is loaded when first needed; where it is missing, where the user is
// unknown to the system, where PAM will not start for the service or where there is no display to ask
// on, the answer is "cannot evaluate". A wrong password is said so in the dialog, which stays open for
// another try; cancelling or closing it is a failure, as is PAM ending the tries. The password is never
// logged and is wiped after the check.
#include "platform/OwnerAuthenticator.h"

#include <functional>
#include <memory>
#include <string>

namespace ostrel::gtk {

class PamOwnerAuthenticator : public OwnerAuthenticator {
public:
    static constexpr const char* defaultService = "login";
    // Texts of the dialog: the confirm button offers the login password, which is all we ask for.
    static constexpr const char* confirmButtonTitle = "使用登录密码";
    static constexpr const char* cancelButtonTitle = "取消";
    static constexpr const char* wrongPasswordMessage = "密码不正确，请重试。";

    // Checks a user's password, on a worker thread, answering with a PAM status.
    using Check = std::function<int(const std::string& user, const std::string& password)>;

    // Without a check, PAM's for the service.
    explicit PamOwnerAuthenticator(std::string service = defaultService, Check check = {});
    ~PamOwnerAuthenticator() override;

    void evaluate(const std::string& reason, std::function<void(Outcome)> reply) override;

    // How a PAM result reads as an outcome.
    static Outcome outcomeForPamStatus(int status);

    struct Dialog;

private:
    bool canEvaluate(std::string& user) const;

    std::string service_;
    Check check_;
    bool usesPam_;                  // no check was given: PAM must start for the service
    std::shared_ptr<Dialog> open_;  // the dialog being shown, if any
};

}  // namespace ostrel::gtk
