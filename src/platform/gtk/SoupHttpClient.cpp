/*
 * Fetches HTTP responses into memory without blocking, using one libsoup session per client. get
 * creates a Transfer that owns itself: onSent takes the status and headers, readNext and onRead
 * collect the body, and finish ends each path by handing the answer to the scheduler and deleting
 * the object. A timer and a byte limit bound every request. When the client is destroyed first,
 * its transfers are detached and cancelled, and their answers are dropped.
 */
#include "platform/gtk/SoupHttpClient.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gtk {

namespace {

constexpr gsize kChunkBytes = 64 * 1024;

}  // namespace

// Accepts absolute http and https URLs with a host, ignoring the case of the scheme. An ftp
// address or one with an empty host is turned away before libsoup sees it.
bool isSendableURL(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool ok = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) && host &&
              *host;
    g_uri_unref(uri);
    return ok;
}

// Made with new in get and deleted only in finish. No member may be used once finish has been
// called, which is why callers return with it straight away.
struct SoupHttpClient::Transfer {
    SoupHttpClient* owner = nullptr;  // null once the client is gone: the answer is then dropped
    SoupSession* session = nullptr;   // held, so late callbacks never see a freed session
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    GInputStream* stream = nullptr;
    guint timer = 0;
    bool timedOut = false;
    HttpRequest request;
    HttpResponse response;
    Completion completion;

    ~Transfer() {
        if (timer) g_source_remove(timer);
        if (stream) {
            // Closing before the end of the body drops the connection instead of reading on.
            g_input_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        g_clear_object(&message);
        g_clear_object(&cancellable);
        g_clear_object(&session);
    }

    // Posts the completion instead of calling it, even when get itself refuses the URL. An error
    // empties the body, so a partial one is not passed on, while a status and headers already
    // received remain.
    void finish(HttpError error) {
        if (timer) {
            g_source_remove(timer);
            timer = 0;
        }
        response.error = error;
        if (error != HttpError::none) {
            g_cancellable_cancel(cancellable);
            response.body.clear();
        }
        if (owner) {
            owner->transfers_.erase(this);
            Scheduler* scheduler = owner->scheduler_ ? owner->scheduler_ : &Scheduler::main();
            std::weak_ptr<bool> alive = owner->alive_;
            scheduler->post([alive, completion = std::move(completion), response = std::move(response)] {
                // The client may go away between posting and running; alive_ has then expired and
                // the answer is dropped.
                if (!alive.expired()) completion(response);
            });
        }
        delete this;
    }

    HttpError errorFor(const GError* error) const {
        // Our own timer ends the operation by cancelling it, which the error alone would not show
        // as a timeout, so the flag is asked too.
        if (timedOut || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return HttpError::timedOut;
        return HttpError::transport;
    }

    static gboolean onTimeout(gpointer data) {
        auto* t = static_cast<Transfer*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
        // finish would remove a source that no longer exists.
        t->timer = 0;
        t->timedOut = true;
        // The pending send or read fails with "cancelled" and finishes the transfer.
        g_cancellable_cancel(t->cancellable);
        return G_SOURCE_REMOVE;
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Transfer*>(data);
        GError* error = nullptr;
        GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        if (!stream) {
            HttpError kind = t->errorFor(error);
            g_clear_error(&error);
            return t->finish(kind);
        }
        t->stream = stream;
        t->response.statusCode = static_cast<int>(soup_message_get_status(t->message));
        SoupMessageHeaders* headers = soup_message_get_response_headers(t->message);
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<HttpHeaders*>(out)->emplace_back(name, value);
            },
            &t->response.headers);
        // After redirects the message holds the address that finally answered, not the one
        // requested.
        if (GUri* uri = soup_message_get_uri(t->message)) {
            char* text = g_uri_to_string(uri);
            t->response.finalURL = text;
            g_free(text);
        }
        // A declared length over the limit ends it before any body is read; with a content coding
        // the decoded size is what counts, so only the reading below can judge it.
        bool identityCoding = !soup_message_headers_get_one(headers, "Content-Encoding");
        // A length equal to the limit is still accepted.
        if (identityCoding && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
            soup_message_headers_get_content_length(headers) > static_cast<goffset>(t->request.maximumBytes)) {
            return t->finish(HttpError::tooLarge);
        }
        t->readNext();
    }

    void readNext() {
        // Never ask for more than one byte past the limit, so passing it is seen at once.
        gsize room = request.maximumBytes - std::min(request.maximumBytes, response.body.size()) + 1;
        g_input_stream_read_bytes_async(stream, std::min(kChunkBytes, room), G_PRIORITY_DEFAULT, cancellable,
                                        &Transfer::onRead, this);
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto* t = static_cast<Transfer*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!bytes) {
            HttpError kind = t->errorFor(error);
            g_clear_error(&error);
            return t->finish(kind);
        }
        gsize size = 0;
        const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
            g_bytes_unref(bytes);
            // The whole body is in: a normal close keeps the connection for reuse.
            g_input_stream_close(t->stream, nullptr, nullptr);
            // Cleared so that the destructor does not close the stream a second time.
            g_clear_object(&t->stream);
            return t->finish(HttpError::none);
        }
        t->response.body.append(chunk, size);
        g_bytes_unref(bytes);
        if (t->response.body.size() > t->request.maximumBytes) return t->finish(HttpError::tooLarge);
        t->readNext();
    }
};

SoupHttpClient::SoupHttpClient() : SoupHttpClient(Options{}) {}

SoupHttpClient::SoupHttpClient(Options options, Scheduler* scheduler) : scheduler_(scheduler) {
    // A plain session has no cookie jar, cache or credential store; nothing of it reaches the disk.
    session_ = soup_session_new_with_options("timeout", static_cast<guint>(std::max(1.0, std::ceil(options.ioTimeout))),
                                             nullptr);
}

SoupHttpClient::~SoupHttpClient() {
    // The transfers are not deleted here, because their pending callbacks still hold them. Each
    // owner is cleared before its cancel, so finish leaves this set alone and only deletes the
    // transfer.
    for (Transfer* t : transfers_) {
        t->owner = nullptr;
        g_cancellable_cancel(t->cancellable);
    }
    transfers_.clear();
    g_object_unref(session_);
}

void SoupHttpClient::get(HttpRequest request, Completion completion) {
    auto* t = new Transfer();
    t->owner = this;
    // An extra reference, as a cancelled transfer can outlive the client that started it.
    t->session = SOUP_SESSION(g_object_ref(session_));
    t->cancellable = g_cancellable_new();
    t->completion = std::move(completion);
    t->request = std::move(request);
    transfers_.insert(t);
    if (!isSendableURL(t->request.url)) return t->finish(HttpError::invalidRequest);
    t->message = soup_message_new(t->request.method.c_str(), t->request.url.c_str());
    if (!t->message) return t->finish(HttpError::invalidRequest);
    if (!t->request.followRedirects) soup_message_add_flags(t->message, SOUP_MESSAGE_NO_REDIRECT);
    // Methods other than GET get a body even when it is empty. Its type comes from the last
    // Content-Type header given, or the generic binary type.
    if (!t->request.body.empty() || t->request.method != "GET") {
        GBytes* body = g_bytes_new(t->request.body.data(), t->request.body.size());
        std::string type = "application/octet-stream";
        for (const auto& [name, value] : t->request.headers)
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
        soup_message_set_request_body_from_bytes(t->message, type.c_str(), body);
        g_bytes_unref(body);
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(t->message);
    for (const auto& [name, value] : t->request.headers) {
        // Replaces rather than appends: when a name occurs twice, the later value wins, and
        // defaults set above are overridden.
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // Seconds become milliseconds, at least 1; the cap of 4.0e9 still fits a 32-bit guint, so a
    // huge timeout cannot overflow the cast.
    double ms = std::max(1.0, t->request.timeout.count() * 1000.0);
    t->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::min(ms, 4.0e9)), &Transfer::onTimeout, t,
                                  nullptr);
    // From here the callbacks decide when the transfer ends.
    soup_session_send_async(t->session, t->message, G_PRIORITY_DEFAULT, t->cancellable, &Transfer::onSent, t);
}

}  // namespace ostrel::gtk
