#pragma once
// Downloads on demand for tests: a web-engine download the test drives event by event, and a direct
// download client whose transfers the test finishes (writing the bytes as the real client would).
#include "platform/DirectDownloadClient.h"
#include "platform/WebDownload.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::fakes {

class FakeWebDownload : public WebDownload {
public:
    explicit FakeWebDownload(std::string url = {}) : url_(std::move(url)) {}
    std::string originalRequestURL() const override { return url_; }
    void setEvents(Events e) override {
        events = std::move(e);
        ++setEventsCount;
    }
    void cancel() override { ++cancels; }

    // Plays the engine asking for a destination; the answer is remembered.
    std::optional<std::string> askDestination(const std::string& suggested, const std::string& responseURL = {},
                                              int64_t length = -1);
    // Writes the body to the answered destination, reports progress, then "finished".
    void finishWith(const std::string& body);
    void fail(const std::string& message, bool cancelled = false) {
        if (events.failed) events.failed(message, cancelled);
    }
    void finishedSignal() {
        if (events.finished) events.finished();
    }

    Events events;
    int setEventsCount = 0;
    int cancels = 0;
    std::optional<std::string> destination;

private:
    std::string url_;
};

class FakeDirectDownloadClient : public DirectDownloadClient {
public:
    struct Transfer {
        DirectDownloadRequest request;
        Progress progress;
        Completion completion;
        bool cancelled = false;
    };
    std::unique_ptr<DirectDownloadTask> start(DirectDownloadRequest request, Progress progress,
                                              Completion completion) override;

    // Writes body into the transfer's file and completes it with the status.
    void complete(size_t index, const std::string& body, int status = 200);
    void failTransfer(size_t index, const std::string& message, int status = 0);

    std::vector<std::shared_ptr<Transfer>> transfers;
};

}  // namespace ostrel::fakes
