#pragma once
// An HTTP client answering from a script: each URL gets a fixed answer (unscripted ones answer
// 404). Answers arrive through the scheduler after a settable latency, and the byte limit cuts a
// body exactly as the real client does. Records every request.
#include "platform/HttpClient.h"
#include "platform/Scheduler.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::fakes {

class FakeHttpClient : public HttpClient {
public:
    explicit FakeHttpClient(Scheduler& scheduler);
    ~FakeHttpClient() override;

    void get(HttpRequest request, Completion completion) override;

    void respond(const std::string& url, int statusCode, std::string body, HttpHeaders headers = {});
    void fail(const std::string& url, HttpError error);
    void setLatency(Scheduler::Duration latency) { latency_ = latency; }

    const std::vector<HttpRequest>& requests() const { return requests_; }
    int requestCount() const { return static_cast<int>(requests_.size()); }
    int requestCount(const std::string& url) const;
    std::vector<std::string> requestedURLs() const;
    void clearRequests() { requests_.clear(); }

private:
    Scheduler& scheduler_;
    Scheduler::Duration latency_{0.0};
    std::map<std::string, HttpResponse> script_;
    std::vector<HttpRequest> requests_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel::fakes
