#pragma once
// The browser's account: sign-in state and the cloud sync of bookmarks and settings.
namespace ostrel {

class AccountManager {
public:
    static AccountManager& shared();

    // No sign-in exists yet, so the user is always signed out.
    bool isSignedIn() const { return false; }

    // Asked after every local settings change; does nothing while signed out.
    void scheduleSettingsSync();
};

}  // namespace ostrel
