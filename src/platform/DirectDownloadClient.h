#pragma once
// Downloads that run without a web view: a GET whose body is streamed into a new file. The platform
// layer runs it on libsoup off the main thread; tests script a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

struct DirectDownloadRequest {
    std::string url;  // absolute http or https address
    // Created exclusively (an existing item, a symbolic link included, fails the download) and
    // removed again by the client unless the download completes.
    std::string destinationPath;
    double requestTimeout = 60;     // seconds without progress
    double resourceTimeout = 3600;  // seconds for the whole transfer
};

struct DirectDownloadResult {
    enum class Outcome { completed, failed };
    Outcome outcome = Outcome::failed;
    int statusCode = 0;        // 0 when no HTTP answer arrived
    int64_t bytesWritten = 0;  // the body's bytes in the file
    std::string errorMessage;  // failed: what went wrong, for people
};

class DirectDownloadTask {
public:
    // Destroying the task cancels it.
    virtual ~DirectDownloadTask() = default;
    // Stops the transfer and removes the file; nothing is reported afterwards.
    virtual void cancel() = 0;
};

class DirectDownloadClient {
public:
    using Progress = std::function<void(int64_t received, int64_t expected)>;  // expected -1: unknown
    using Completion = std::function<void(const DirectDownloadResult&)>;

    virtual ~DirectDownloadClient() = default;

    // Both callbacks run on the main thread; the completion exactly once unless the task is cancelled
    // first. A response whose status is not 2xx is not written: the outcome is failed, with its status.
    virtual std::unique_ptr<DirectDownloadTask> start(DirectDownloadRequest request, Progress progress,
                                                      Completion completion) = 0;
};

}  // namespace ostrel
