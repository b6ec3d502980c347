/*
 * Counts each request at once but wraps its work in an operation that perform() posts or holds
 * back. The cookie list, the failure flag and the accept rule are therefore read when the
 * operation runs, not when the call is made. setCookieFromPage() skips this path and changes the
 * list immediately.
 */
#include "fakes/FakeCookieJar.h"

#include <algorithm>

namespace ostrel::fakes {

void FakeCookieJar::perform(std::function<void()> operation) {
    if (!respondsImmediately) {
        pending_.push_back(std::move(operation));
        return;
    }
    scheduler_.post(std::move(operation));
}

void FakeCookieJar::answerPending() {
    auto pending = std::exchange(pending_, {});
    for (auto& operation : pending) scheduler_.post(std::move(operation));
}

void FakeCookieJar::store(const HTTPCookie& cookie) {
    // Name, domain and path together identify a cookie: the same name under / and /a gives two
    // entries. A match is overwritten in place and keeps its position.
    auto same = std::find_if(cookies.begin(), cookies.end(), [&](const HTTPCookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    if (same != cookies.end()) {
        *same = cookie;
    } else {
        cookies.push_back(cookie);
    }
}

void FakeCookieJar::getAllCookies(CookiesCompletion completion) {
    ++getAllCount;
    perform([this, completion = std::move(completion)] {
        if (failsGetAll) return completion(std::nullopt);
        completion(cookies);
    });
}

void FakeCookieJar::addCookie(const HTTPCookie& cookie, std::function<void(bool)> completion) {
    ++addCount;
    perform([this, cookie, completion = std::move(completion)] {
        bool ok = !accepts || accepts(cookie);
        // A refused cookie emits no change signal, but its completion still runs, with false.
        if (ok) {
            store(cookie);
            cookiesChanged_.emit();
        }
        completion(ok);
    });
}

void FakeCookieJar::deleteAllCookies(std::function<void(bool)> completion) {
    ++deleteAllCount;
    perform([this, completion = std::move(completion)] {
        cookies.clear();
        cookiesChanged_.emit();
        completion(true);
    });
}

void FakeCookieJar::setCookieFromPage(const HTTPCookie& cookie) {
    store(cookie);
    cookiesChanged_.emit();
}

}  // namespace ostrel::fakes
