/*
 * Offers a WebKit network session's cookies as plain cookie records and passes on the manager's
 * change signal. Each request moves its completion into a heap block that travels through the C
 * callback as user data and is freed when that callback returns. The callbacks use only that block
 * and static conversions, not the jar, because a cancelled request may answer after the jar is
 * gone. One cancellable is shared by all requests, so the destructor can stop them together.
 */
#include "platform/gtk/WebKitCookieJar.h"

#include <cmath>
#include <memory>

namespace ostrel::gtk {

namespace {

// Carries a C++ callable through the gpointer of a C callback, which can hold no captures.
template <typename Completion>
struct Pending {
    Completion completion;
};

CookieSameSitePolicy policyFrom(SoupSameSitePolicy policy) {
    switch (policy) {
        case SOUP_SAME_SITE_POLICY_LAX: return CookieSameSitePolicy::lax;
        case SOUP_SAME_SITE_POLICY_STRICT: return CookieSameSitePolicy::strict;
        case SOUP_SAME_SITE_POLICY_NONE: break;
    }
    // NONE ends up here, and so does a value outside the three named ones.
    return CookieSameSitePolicy::none;
}

SoupSameSitePolicy soupPolicyFrom(CookieSameSitePolicy policy) {
    switch (policy) {
        case CookieSameSitePolicy::lax: return SOUP_SAME_SITE_POLICY_LAX;
        case CookieSameSitePolicy::strict: return SOUP_SAME_SITE_POLICY_STRICT;
        case CookieSameSitePolicy::none: break;
    }
    return SOUP_SAME_SITE_POLICY_NONE;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// The manager is borrowed from the session, so the reference held in session_ is what keeps
// manager_ valid.
WebKitCookieJar::WebKitCookieJar(WebKitNetworkSession* session)
    : session_(GObjectPtr<WebKitNetworkSession>::retain(session)),
      manager_(webkit_network_session_get_cookie_manager(session)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // The handler gets the bare pointer to this jar, so the connection must not outlive it; the
    // destructor cuts it.
    gulong id = g_signal_connect(manager_, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer self) {
                                     static_cast<WebKitCookieJar*>(self)->cookiesChanged_.emit();
                                 }),
                                 this);
    changed_ = SignalConnection(manager_, id);
}

WebKitCookieJar::~WebKitCookieJar() {
    // The signal goes first so that no change can reach a jar that is being taken down.
    changed_.disconnect();
    g_cancellable_cancel(cancellable_.get());
}

HTTPCookie WebKitCookieJar::cookieFrom(SoupCookie* cookie) {
    HTTPCookie c;
    c.name = text(soup_cookie_get_name(cookie));
    c.value = text(soup_cookie_get_value(cookie));
    c.domain = text(soup_cookie_get_domain(cookie));
    if (const char* path = soup_cookie_get_path(cookie); path && *path) c.path = path;  // else the record's "/"
    // A cookie without an expiry date is a session cookie and leaves the field unset.
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) {
        c.expires = static_cast<double>(g_date_time_to_unix(expires));
    }
    c.secure = soup_cookie_get_secure(cookie);
    c.httpOnly = soup_cookie_get_http_only(cookie);
    c.sameSite = policyFrom(soup_cookie_get_same_site_policy(cookie));
    return c;
}

SoupCookie* WebKitCookieJar::soupCookieFrom(const HTTPCookie& c) {
    // Max-Age -1: a session cookie; a persistent one gets its exact expiry below.
    SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1);
    if (c.expires) {
        // Fractions are rounded to whole seconds: 1700000000.6 becomes 1700000001. A time outside
        // GLib's range gives null, and the cookie stays a session cookie.
        GDateTime* expires = g_date_time_new_from_unix_utc(static_cast<gint64>(std::llround(*c.expires)));
        if (expires) {
            soup_cookie_set_expires(cookie, expires);
            g_date_time_unref(expires);
        }
    }
    soup_cookie_set_secure(cookie, c.secure);
    soup_cookie_set_http_only(cookie, c.httpOnly);
    soup_cookie_set_same_site_policy(cookie, soupPolicyFrom(c.sameSite));
    return cookie;
}

// An empty list means the store holds no cookies; nullopt means the request failed or was
// cancelled. The completion is called unchecked, so it must not be empty.
void WebKitCookieJar::getAllCookies(CookiesCompletion completion) {
    auto* pending = new Pending<CookiesCompletion>{std::move(completion)};
    webkit_cookie_manager_get_all_cookies(
        manager_, cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the block back from the C side, so both ways out of this callback free it.
            std::unique_ptr<Pending<CookiesCompletion>> p(static_cast<Pending<CookiesCompletion>*>(data));
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) {
                g_error_free(error);
                p->completion(std::nullopt);
                return;
            }
            std::vector<HTTPCookie> cookies;
            for (GList* l = list; l; l = l->next) cookies.push_back(cookieFrom(static_cast<SoupCookie*>(l->data)));
            // The list and its cookies are ours to free; the records made above hold their own
            // strings, so this can happen before the completion runs.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            p->completion(std::move(cookies));
        },
        pending);
}

void WebKitCookieJar::addCookie(const HTTPCookie& cookie, std::function<void(bool)> completion) {
    using Completion = std::function<void(bool)>;
    auto* pending = new Pending<Completion>{std::move(completion)};
    SoupCookie* soup = soupCookieFrom(cookie);
    webkit_cookie_manager_add_cookie(
        manager_, soup, cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending<Completion>> p(static_cast<Pending<Completion>*>(data));
            GError* error = nullptr;
            gboolean ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
            if (error) g_error_free(error);
            // Here the completion is optional: an empty one means the caller does not want the
            // result.
            if (p->completion) p->completion(ok && !error);
        },
        pending);
    soup_cookie_free(soup);  // the manager copies what it sends
}

void WebKitCookieJar::deleteAllCookies(std::function<void(bool)> completion) {
    using Completion = std::function<void(bool)>;
    auto* pending = new Pending<Completion>{std::move(completion)};
    // A time span of 0 means cookies of any age. The clearing goes through the session's website
    // data manager, restricted to cookies.
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session_.get()), WEBKIT_WEBSITE_DATA_COOKIES, 0,
        cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending<Completion>> p(static_cast<Pending<Completion>*>(data));
            GError* error = nullptr;
            gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            if (error) g_error_free(error);
            if (p->completion) p->completion(ok && !error);
        },
        pending);
}

}  // namespace ostrel::gtk
