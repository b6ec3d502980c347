#pragma once
// The cookie store of a WebKitNetworkSession (the app's one persistent session) as a CookieJar:
// WebKitCookieManager's get_all_cookies / add_cookie and its "changed" signal, the website data
// manager for deleting every cookie.
#include "platform/CookieJar.h"
#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit.h>

namespace ostrel::gtk {

class WebKitCookieJar : public CookieJar {
public:
    // Takes a reference of its own on the session.
    explicit WebKitCookieJar(WebKitNetworkSession* session);
    // Operations still running complete with nullopt / false.
    ~WebKitCookieJar() override;
    WebKitCookieJar(const WebKitCookieJar&) = delete;
    WebKitCookieJar& operator=(const WebKitCookieJar&) = delete;

    void getAllCookies(CookiesCompletion completion) override;
    void addCookie(const HTTPCookie& cookie, std::function<void(bool)> completion) override;
    void deleteAllCookies(std::function<void(bool)> completion) override;

    // Conversions, exposed for tests.
    static HTTPCookie cookieFrom(SoupCookie* cookie);
    static SoupCookie* soupCookieFrom(const HTTPCookie& cookie);  // caller frees with soup_cookie_free

private:
    GObjectPtr<WebKitNetworkSession> session_;
    WebKitCookieManager* manager_ = nullptr;  // owned by the session
    GObjectPtr<GCancellable> cancellable_;
    SignalConnection changed_;
};

}  // namespace ostrel::gtk
