#pragma once
// Bounds password guessing: failed sign-ins are counted per account and per client address, and past
// a few free ones each further try waits twice as long as the last (up to a cap). An attempt is
// admitted before its password is checked, so a throttled request never starts a hash, and attempts
// still running count, so parallel requests cannot slip past the count together. Times are the
// service clock's milliseconds; nothing here sleeps.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ostrel::accountserver {

class SignInThrottle {
public:
    struct Rule {
        int64_t freeFailures;
        int64_t firstDelayMs;
        int64_t maxDelayMs;
        int64_t forgetAfterMs;  // a key with no failure for this long starts again
    };
    struct Rules {
        Rule perAccount{5, 1000, 15 * 60 * 1000, 24 * 3600 * 1000LL};
        Rule perAddress{20, 1000, 15 * 60 * 1000, 24 * 3600 * 1000LL};
        // Registrations count against their address whether or not they succeed.
        Rule registrationsPerAddress{5, 60 * 1000, 3600 * 1000, 24 * 3600 * 1000LL};
    };

    explicit SignInThrottle(Rules rules, size_t maxKeys = 100000) : rules_(rules), maxKeys_(maxKeys) {}

    // 0 when the attempt may go ahead (it is then running until finish() is called), else the
    // milliseconds to wait before trying again.
    int64_t admitSignIn(const std::string& account, const std::string& address, int64_t now);
    void finishSignIn(const std::string& account, const std::string& address, bool succeeded, int64_t now);
    // An admitted attempt that never checked its password.
    void abandonSignIn(const std::string& account, const std::string& address, int64_t now);
    int64_t admitRegistration(const std::string& address, int64_t now);
    void finishRegistration(const std::string& address, int64_t now);

private:
    struct Entry {
        int64_t failures = 0;
        int64_t running = 0;
        int64_t lastFailure = 0;
        int64_t blockedUntil = 0;
    };
    Entry& entry(const std::string& key, const Rule& rule, int64_t now);
    static int64_t wait(const Entry& e, const Rule& rule, int64_t now);
    static void fail(Entry& e, const Rule& rule, int64_t now);
    void bound(int64_t now);

    Rules rules_;
    size_t maxKeys_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace ostrel::accountserver
