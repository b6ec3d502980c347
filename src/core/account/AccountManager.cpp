#include "core/account/AccountManager.h"

namespace ostrel {

AccountManager& AccountManager::shared() {
    static AccountManager instance;
    return instance;
}

void AccountManager::scheduleSettingsSync() {
    if (!isSignedIn()) return;
    // The debounced settings sync (0.3 s after the last change) grows here with the account service.
}

}  // namespace ostrel
