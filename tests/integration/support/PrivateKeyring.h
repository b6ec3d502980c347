#pragma once
// A gnome-keyring, unlocked, on the private session bus that scripts/with-display.sh provides.
namespace ostrel::itest {

struct PrivateKeyring {
    bool isolated = false;  // the bus is with-display.sh's own, never the user's
    bool started = false;   // the secret service answers on it
};

// Starts (once per call) the keyring daemon with a test password, when the bus is the private one.
PrivateKeyring startPrivateKeyring();

}  // namespace ostrel::itest
