#pragma once
// The cookie store of the engine's persistent website data store, as the cookie archive needs it.
// The GTK implementation works on the WebKitCookieManager of the app's one persistent network
// session; tests use a fake. Every answer and every change notice arrives on the main thread.
#include "platform/HTTPCookie.h"

#include <functional>
#include <optional>
#include <vector>

#include <sigc++/sigc++.h>

namespace ostrel {

class CookieJar {
public:
    // nullopt when the engine could not answer: that is not the same as holding no cookie.
    using CookiesCompletion = std::function<void(std::optional<std::vector<HTTPCookie>>)>;

    virtual ~CookieJar() = default;

    // Every cookie of the store, session and HTTP-only ones included, in the engine's order.
    virtual void getAllCookies(CookiesCompletion completion) = 0;
    // Sets one cookie, replacing the one with the same name, domain and path; false when rejected.
    virtual void addCookie(const HTTPCookie& cookie, std::function<void(bool ok)> completion) = 0;
    // Removes every cookie of the store; false when the engine reported a failure.
    virtual void deleteAllCookies(std::function<void(bool ok)> completion) = 0;

    // Emitted after any change of the store, whoever made it (pages, the network, addCookie).
    sigc::signal<void()>& cookiesChanged() { return cookiesChanged_; }

protected:
    sigc::signal<void()> cookiesChanged_;
};

}  // namespace ostrel
