#pragma once
// A download the web engine runs: one started from a navigation (a link, or a response it cannot show),
// or one the browser asked a web view for. Every event arrives on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class WebDownload {
public:
    virtual ~WebDownload() = default;

    // The URL of the original request; empty when it has none.
    virtual std::string originalRequestURL() const = 0;

    struct DestinationRequest {
        std::string suggestedFilename;
        std::string responseURL;             // empty when unknown
        int64_t expectedContentLength = -1;  // -1 when unknown
    };

    struct Events {
        // Answer the path the engine writes to (it creates the file exclusively and never replaces
        // an existing item), or nullopt to cancel.
        std::function<std::optional<std::string>(const DestinationRequest& request)> decideDestination;
        std::function<void(int64_t received, int64_t expected)> progress;  // expected -1 when unknown
        // Exactly one of these ends a download.
        std::function<void()> finished;
        std::function<void(const std::string& message, bool cancelled)> failed;
    };
    // Set once, before the engine asks for a destination.
    virtual void setEvents(Events events) = 0;
    // Stops the download; neither finished nor failed follows.
    virtual void cancel() = 0;
};

}  // namespace ostrel
