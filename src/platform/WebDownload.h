#pragma once
// A download the web engine started from a navigation (a link, or a response it cannot show).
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

    struct Events {
        // The engine knows the file's suggested name; answer the destination path, or nullopt to cancel.
        std::function<std::optional<std::string>(const std::string& suggestedFilename)> decideDestination;
        std::function<void(int64_t received, int64_t expected)> progress;  // expected -1 when unknown
        std::function<void()> finished;
        std::function<void(const std::string& message, bool cancelled)> failed;
    };
    // Set once, before the engine asks for a destination.
    virtual void setEvents(Events events) = 0;
    virtual void cancel() = 0;
};

}  // namespace ostrel
