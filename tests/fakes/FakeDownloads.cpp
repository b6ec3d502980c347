/*
 * Plays both kinds of download and writes real files. For a web download, askDestination() must
 * come before finishWith(), which writes to the remembered path. For a direct one, start() puts
 * the callbacks in a Transfer shared by the client's list and the returned task, so the test can
 * finish it by index while the task can cancel it.
 */
#include "fakes/FakeDownloads.h"

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::fakes {

namespace {
// O_EXCL makes an existing file a failure, not something to overwrite, and O_NOFOLLOW refuses a
// symbolic link. A short write also counts as failure; an empty body succeeds and leaves an empty
// file.
bool writeExclusively(const std::string& path, const std::string& body) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    return ok;
}
}  // namespace

std::optional<std::string> FakeWebDownload::askDestination(const std::string& suggested, const std::string& responseURL,
                                                           int64_t length) {
    if (!events.decideDestination) return std::nullopt;
    destination = events.decideDestination({suggested, responseURL, length});
    return destination;
}

void FakeWebDownload::finishWith(const std::string& body) {
    // The engine creates its destination exclusively, as WebKit does without allow-overwrite.
    if (!destination || !writeExclusively(*destination, body)) {
        fail("Cannot create destination");
        return;
    }
    if (events.progress) events.progress(static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size()));
    finishedSignal();
}

namespace {
class FakeTask : public DirectDownloadTask {
public:
    explicit FakeTask(std::shared_ptr<FakeDirectDownloadClient::Transfer> t) : t_(std::move(t)) {}
    // Dropping the task cancels the transfer, so a caller must hold on to it until the completion
    // arrives.
    ~FakeTask() override { cancel(); }
    void cancel() override {
        if (t_ && !t_->completion) return;
        if (t_) {
            // With the callbacks cleared, a later complete() or failTransfer() returns early and
            // writes nothing.
            t_->cancelled = true;
            t_->completion = nullptr;
            t_->progress = nullptr;
        }
    }

private:
    std::shared_ptr<FakeDirectDownloadClient::Transfer> t_;
};
}  // namespace

std::unique_ptr<DirectDownloadTask> FakeDirectDownloadClient::start(DirectDownloadRequest request, Progress progress,
                                                                    Completion completion) {
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    t->progress = std::move(progress);
    t->completion = std::move(completion);
    transfers.push_back(t);
    return std::make_unique<FakeTask>(t);
}

void FakeDirectDownloadClient::complete(size_t index, const std::string& body, int status) {
    auto t = transfers.at(index);
    if (!t->completion) return;
    DirectDownloadResult result;
    result.statusCode = status;
    // Status 404, or 200 with the destination already there, skips this block: the outcome keeps
    // its default and no progress is reported, but the completion still runs.
    if (status >= 200 && status < 300 && writeExclusively(t->request.destinationPath, body)) {
        if (t->progress) t->progress(static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size()));
        result.outcome = DirectDownloadResult::Outcome::completed;
        result.bytesWritten = static_cast<int64_t>(body.size());
    }
    // Moved to a local first, because the callback may drop its task, and the cancel that follows
    // would otherwise destroy the function while it runs.
    auto completion = std::move(t->completion);
    completion(result);
}

void FakeDirectDownloadClient::failTransfer(size_t index, const std::string& message, int status) {
    auto t = transfers.at(index);
    if (!t->completion) return;
    DirectDownloadResult result;
    result.statusCode = status;
    result.errorMessage = message;
    auto completion = std::move(t->completion);
    completion(result);
}

}  // namespace ostrel::fakes
