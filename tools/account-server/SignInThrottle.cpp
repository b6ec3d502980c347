#include "SignInThrottle.h"

#include <algorithm>
#include <vector>

namespace ostrel::accountserver {

SignInThrottle::Entry& SignInThrottle::entry(const std::string& key, const Rule& rule, int64_t now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, Entry{}).first;
    Entry& e = it->second;
    if (e.running == 0 && e.failures > 0 && now - e.lastFailure >= rule.forgetAfterMs && now >= e.blockedUntil)
        e = Entry{};
    return e;
}

int64_t SignInThrottle::wait(const Entry& e, const Rule& rule, int64_t now) {
    if (now < e.blockedUntil) return e.blockedUntil - now;
    // Within the free failures, as many may run together as are left; past them, one at a time.
    if (e.failures + e.running < rule.freeFailures || e.running == 0) return 0;
    return 1000;
}

void SignInThrottle::fail(Entry& e, const Rule& rule, int64_t now) {
    ++e.failures;
    e.lastFailure = now;
    int64_t over = e.failures - rule.freeFailures;
    if (over < 0) return;
    int64_t delay = rule.firstDelayMs;
    for (int64_t i = 0; i < over && delay < rule.maxDelayMs; ++i) delay *= 2;
    e.blockedUntil = now + std::min(delay, rule.maxDelayMs);
}

// Under a flood of new keys, keys that have nothing left to say go first, then those not blocked,
// longest quiet first, down to nine tenths of the bound so that the next inserts do not each pay for
// a sweep.
void SignInThrottle::bound(int64_t now) {
    if (entries_.size() < maxKeys_) return;
    std::erase_if(entries_, [&](const auto& kv) {
        const Entry& e = kv.second;
        return e.running == 0 && now >= e.blockedUntil && now - e.lastFailure >= 60 * 1000;
    });
    const size_t target = maxKeys_ - maxKeys_ / 10;
    if (entries_.size() <= target) return;
    std::vector<std::map<std::string, Entry>::iterator> idle;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.running == 0) idle.push_back(it);
    const size_t drop = std::min(idle.size(), entries_.size() - target);
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(drop), idle.end(), [now](auto a, auto b) {
        bool blockedA = a->second.blockedUntil > now, blockedB = b->second.blockedUntil > now;
        if (blockedA != blockedB) return !blockedA;
        return a->second.lastFailure < b->second.lastFailure;
    });
    for (size_t i = 0; i < drop; ++i) entries_.erase(idle[i]);
}

int64_t SignInThrottle::admitSignIn(const std::string& account, const std::string& address, int64_t now) {
    std::lock_guard lock(mutex_);
    bound(now);
    Entry& a = entry("a " + account, rules_.perAccount, now);
    Entry& b = entry("i " + address, rules_.perAddress, now);
    int64_t w = std::max(wait(a, rules_.perAccount, now), wait(b, rules_.perAddress, now));
    if (w > 0) return w;
    ++a.running;
    ++b.running;
    return 0;
}

void SignInThrottle::finishSignIn(const std::string& account, const std::string& address, bool succeeded, int64_t now) {
    std::lock_guard lock(mutex_);
    Entry& a = entry("a " + account, rules_.perAccount, now);
    Entry& b = entry("i " + address, rules_.perAddress, now);
    a.running = std::max<int64_t>(0, a.running - 1);
    b.running = std::max<int64_t>(0, b.running - 1);
    if (succeeded) {
        // The account's owner is in; the address keeps its count, or one good account would let it
        // guess at every other.
        a = Entry{};
        return;
    }
    fail(a, rules_.perAccount, now);
    fail(b, rules_.perAddress, now);
}

void SignInThrottle::abandonSignIn(const std::string& account, const std::string& address, int64_t now) {
    std::lock_guard lock(mutex_);
    Entry& a = entry("a " + account, rules_.perAccount, now);
    Entry& b = entry("i " + address, rules_.perAddress, now);
    a.running = std::max<int64_t>(0, a.running - 1);
    b.running = std::max<int64_t>(0, b.running - 1);
}

int64_t SignInThrottle::admitRegistration(const std::string& address, int64_t now) {
    std::lock_guard lock(mutex_);
    bound(now);
    Entry& r = entry("r " + address, rules_.registrationsPerAddress, now);
    int64_t w = wait(r, rules_.registrationsPerAddress, now);
    if (w == 0) ++r.running;
    return w;
}

void SignInThrottle::finishRegistration(const std::string& address, int64_t now) {
    std::lock_guard lock(mutex_);
    Entry& r = entry("r " + address, rules_.registrationsPerAddress, now);
    r.running = std::max<int64_t>(0, r.running - 1);
    fail(r, rules_.registrationsPerAddress, now);
}

}  // namespace ostrel::accountserver
