#pragma once
// DirectDownloadClient on libsoup 3. Transfers run on a worker thread with a main context and a
// session of its own, so neither the network nor the file writes touch the main thread: the body is
// read in chunks into one reused buffer and written straight to the file. Progress reaches the main
// thread at most every 30 ms. The session keeps nothing: no cookie jar, no cache, no credentials.
#include "platform/DirectDownloadClient.h"
#include "platform/Scheduler.h"

#include <memory>

namespace ostrel::gtk {

class SoupDirectDownloadClient : public DirectDownloadClient {
public:
    // Reports are posted through scheduler, or Scheduler::main() when none is given.
    explicit SoupDirectDownloadClient(Scheduler* scheduler = nullptr);
    ~SoupDirectDownloadClient() override;  // cancels what still runs and joins the worker
    SoupDirectDownloadClient(const SoupDirectDownloadClient&) = delete;
    SoupDirectDownloadClient& operator=(const SoupDirectDownloadClient&) = delete;

    std::unique_ptr<DirectDownloadTask> start(DirectDownloadRequest request, Progress progress,
                                              Completion completion) override;

    struct Worker;
    struct Transfer;

private:
    Scheduler* scheduler_;
    std::shared_ptr<Worker> worker_;  // started with the first download
};

}  // namespace ostrel::gtk
