#pragma once
// Carries cookies across launches. The first page of a normal tab waits for performWhenReady, so
// nothing loads before the archived cookies are back in the engine. The archive itself (a binary
// property list of every unexpired cookie) grows here with the tab-lifecycle work; until then the
// engine's own cookie database keeps them and the store is ready at once.
#include <functional>
#include <vector>

namespace ostrel {

class CookieSessionStore {
public:
    static CookieSessionStore& shared();

    bool isReady() const { return ready_; }
    // Runs work at once when the cookies are back, else when they are.
    void performWhenReady(std::function<void()> work);
    void markReady();

    void restoreArchivedCookies(std::function<void()> completion = {});
    void startPeriodicFlush() {}
    void persistSessionCookies(std::function<void()> completion = {});
    void persistSessionCookiesSynchronously(double timeoutSeconds);

private:
    bool ready_ = true;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace ostrel
