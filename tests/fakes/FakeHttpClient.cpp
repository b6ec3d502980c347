/*
 * Looks up the answer when get() is called and posts a copy after the latency, so changing the
 * script later doesn't affect requests already under way. A second respond() or fail() for a URL
 * replaces the first.
 */
#include "fakes/FakeHttpClient.h"

#include <algorithm>

namespace ostrel::fakes {

FakeHttpClient::FakeHttpClient(Scheduler& scheduler) : scheduler_(scheduler) {}
// Posted answers hold a weak pointer to this flag, so those still waiting are dropped without
// calling their completion once the client is gone.
FakeHttpClient::~FakeHttpClient() { alive_.reset(); }

void FakeHttpClient::respond(const std::string& url, int statusCode, std::string body, HttpHeaders headers) {
    HttpResponse response;
    response.statusCode = statusCode;
    response.body = std::move(body);
    response.headers = std::move(headers);
    response.finalURL = url;
    script_[url] = std::move(response);
}

void FakeHttpClient::fail(const std::string& url, HttpError error) {
    HttpResponse response;
    response.error = error;
    script_[url] = std::move(response);
}

void FakeHttpClient::get(HttpRequest request, Completion completion) {
    requests_.push_back(request);
    HttpResponse response;
    if (auto it = script_.find(request.url); it != script_.end()) {
        response = it->second;
    } else {
        response.statusCode = 404;
        response.finalURL = request.url;
        response.body = "not found";
    }
    // A body of exactly maximumBytes passes. The limit covers the 404 text too: its 9 bytes under
    // a limit of 8 give tooLarge, with the status and body reset.
    if (response.error == HttpError::none && response.body.size() > request.maximumBytes) {
        response = HttpResponse{};
        response.error = HttpError::tooLarge;
    }
    std::weak_ptr<bool> alive = alive_;
    scheduler_.postAfter(latency_, [alive, completion = std::move(completion), response = std::move(response)] {
        if (alive.expired()) return;
        completion(response);
    });
}

int FakeHttpClient::requestCount(const std::string& url) const {
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [&](const HttpRequest& r) { return r.url == url; }));
}

std::vector<std::string> FakeHttpClient::requestedURLs() const {
    std::vector<std::string> urls;
    for (const auto& r : requests_) urls.push_back(r.url);
    return urls;
}

}  // namespace ostrel::fakes
