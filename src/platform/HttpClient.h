#pragma once
// Asynchronous HTTP requests for core: bounded bodies, a deadline for the whole transfer, and answers
// delivered on the main thread. The platform layer implements it on libsoup; tests script a fake.
#include "platform/Scheduler.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string url;  // absolute http or https address
    std::string method = "GET";
    std::string body;  // sent as it is when not empty (give its Content-Type in headers)
    // False: a 3xx answer is handed back as it is, so nothing follows it to another address.
    bool followRedirects = true;
    HttpHeaders headers;  // sent as given, replacing the client's own of the same name
    // The transfer stops as soon as the body passes this many bytes (a declared Content-Length over
    // it stops it before any body is read); the answer is then HttpError::tooLarge.
    std::size_t maximumBytes = 0;
    // Deadline for the whole transfer, headers and body together.
    Scheduler::Duration timeout{60.0};
};

enum class HttpError {
    none,
    invalidRequest,  // the address is not an http or https URL the client can send
    transport,       // connection, TLS or protocol failure
    timedOut,
    tooLarge,  // the body passed maximumBytes
};

struct HttpResponse {
    HttpError error = HttpError::none;
    int statusCode = 0;    // 0 when no HTTP answer arrived
    HttpHeaders headers;   // as received, in order
    std::string finalURL;  // after redirects; empty when no answer arrived
    std::string body;      // the whole body when error is none, else empty

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < key.size() && same; ++i) {
                auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                same = lower(key[i]) == lower(name[i]);
            }
            if (same) return value;
        }
        return std::nullopt;
    }
};

class HttpClient {
public:
    using Completion = std::function<void(HttpResponse)>;

    virtual ~HttpClient() = default;

    // Starts the request (a GET unless the request names another method). The completion runs exactly once, on the main thread (Scheduler::main() or the
    // scheduler the client was built with), and never after the client is destroyed.
    virtual void get(HttpRequest request, Completion completion) = 0;
};

}  // namespace ostrel
