#pragma once
// Asks the person at the computer to prove they are its owner before a saved password leaves the
// keyring. On Linux: the current user's login password, checked with PAM, asked in a modal dialog.
#include <functional>
#include <string>

namespace ostrel {

class OwnerAuthenticator {
public:
    enum class Outcome {
        success,
        failure,         // refused, cancelled or the wrong password
        cannotEvaluate,  // this machine offers no way to authenticate the owner
    };

    virtual ~OwnerAuthenticator() = default;

    // reason: why we ask, shown to the owner. The reply comes exactly once, on the main thread,
    // possibly before evaluate returns (cannotEvaluate is known at once).
    virtual void evaluate(const std::string& reason, std::function<void(Outcome)> reply) = 0;

    // The platform's authenticator, installed by the app; none (every evaluation cannot run) until then.
    static OwnerAuthenticator* shared() { return slot(); }
    static void setShared(OwnerAuthenticator* authenticator) { slot() = authenticator; }

private:
    static OwnerAuthenticator*& slot() {
        static OwnerAuthenticator* authenticator = nullptr;
        return authenticator;
    }
};

}  // namespace ostrel
