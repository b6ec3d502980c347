/*
 * Holds work back until the store is marked ready, then runs it in order of arrival; restoring
 * just marks it ready, and persisting only calls its completion.
 */
#include "core/tabs/CookieSessionStore.h"

namespace ostrel {

CookieSessionStore& CookieSessionStore::shared() {
    static CookieSessionStore store;
    return store;
}

void CookieSessionStore::performWhenReady(std::function<void()> work) {
    if (ready_) {
        work();
        return;
    }
    waiting_.push_back(std::move(work));
}

void CookieSessionStore::markReady() {
    ready_ = true;
    // ready_ is already true here, so work that calls performWhenReady again runs directly and
    // isn't queued.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) w();
}

void CookieSessionStore::restoreArchivedCookies(std::function<void()> completion) {
    markReady();
    if (completion) completion();
}

void CookieSessionStore::persistSessionCookies(std::function<void()> completion) {
    if (completion) completion();
}

void CookieSessionStore::persistSessionCookiesSynchronously(double) {}

}  // namespace ostrel
