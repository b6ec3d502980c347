#pragma once
// An engine cookie store in memory. Answers arrive later on the main scheduler, as the engine's do;
// with respondsImmediately off they wait until answerPending(), and a jar that "hangs" never answers.
#include "platform/CookieJar.h"
#include "platform/Scheduler.h"

#include <deque>
#include <functional>
#include <vector>

namespace ostrel::fakes {

class FakeCookieJar : public CookieJar {
public:
    explicit FakeCookieJar(Scheduler& scheduler) : scheduler_(scheduler) {}

    void getAllCookies(CookiesCompletion completion) override;
    void addCookie(const HTTPCookie& cookie, std::function<void(bool)> completion) override;
    void deleteAllCookies(std::function<void(bool)> completion) override;

    // A page or the network sets a cookie: the store changes and says so.
    void setCookieFromPage(const HTTPCookie& cookie);
    // Runs the operations held back while respondsImmediately was off, in order.
    void answerPending();

    std::vector<HTTPCookie> cookies;                 // the store's content, in the engine's order
    bool respondsImmediately = true;                 // false: operations wait for answerPending()
    bool failsGetAll = false;                        // the engine answers a read with an error
    std::function<bool(const HTTPCookie&)> accepts;  // unset: every cookie is taken
    int getAllCount = 0;
    int addCount = 0;
    int deleteAllCount = 0;

private:
    void perform(std::function<void()> operation);
    void store(const HTTPCookie& cookie);

    Scheduler& scheduler_;
    std::deque<std::function<void()>> pending_;
};

}  // namespace ostrel::fakes
