/*
 * Starts a secret service for tests, but only on a session bus recognised by its address as the
 * private one. On another bus both flags stay false and no command runs.
 */
#include "integration/support/PrivateKeyring.h"

#include "integration/support/MainLoop.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace ostrel::itest {

namespace {
// Asks the bus who owns the name, waiting at most 2000 ms; without a bus or a reply the answer is
// false.
bool secretServiceRunning() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // GVariant writes a "b" as a gboolean, which is wider than bool.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}
}  // namespace

PrivateKeyring startPrivateKeyring() {
    PrivateKeyring keyring;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // with-display.sh's bus listens in its scratch folder; any other bus may be the user's own.
    keyring.isolated = bus && std::string(bus).find("/ostrel-test.") != std::string::npos;
    if (!keyring.isolated) return keyring;
    // The wait for the service begins only if the command exited with 0.
    keyring.started = std::system(
                          "printf %s ostrel-test-keyring | gnome-keyring-daemon --unlock --components=secrets "
                          ">/dev/null 2>&1") == 0 &&
                      runUntil(secretServiceRunning, 10);
    return keyring;
}

}  // namespace ostrel::itest
