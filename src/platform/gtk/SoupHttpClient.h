#pragma once
// HttpClient on libsoup 3 and the GLib default main context. The session keeps nothing: no
// cookie jar, no cache, no stored credentials. The body is read in chunks and the transfer is
// cancelled the moment it passes the request's byte limit or its deadline.
#include "platform/HttpClient.h"

#include <memory>
#include <set>
#include <string>

typedef struct _SoupSession SoupSession;

namespace ostrel::gtk {

// An http or https address with a host: the only kind either libsoup client sends.
bool isSendableURL(const std::string& url);

class SoupHttpClient : public HttpClient {
public:
    struct Options {
        // Longest wait for the connection or the next bytes, in seconds (libsoup's I/O time-out).
        double ioTimeout = 60.0;
    };

    SoupHttpClient();
    // Answers are posted through scheduler, or Scheduler::main() when none is given.
    explicit SoupHttpClient(Options options, Scheduler* scheduler = nullptr);
    ~SoupHttpClient() override;
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;

    // Must be called on the thread that runs the default main context.
    void get(HttpRequest request, Completion completion) override;

    struct Transfer;

private:
    friend struct Transfer;

    SoupSession* session_ = nullptr;
    Scheduler* scheduler_ = nullptr;
    std::set<Transfer*> transfers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // posted answers check it
};

}  // namespace ostrel::gtk
