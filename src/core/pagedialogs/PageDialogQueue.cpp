/*
 * Runs dialogs one after another: enqueue and each answer both lead to presentNext, which stops
 * while one is showing or canPresent_ refuses. After a refusal someone has to call presentNext
 * again.
 */
#include "core/pagedialogs/PageDialogQueue.h"

#include <utility>

namespace ostrel {

PageDialogQueue::PageDialogQueue(std::function<bool()> canPresent) : canPresent_(std::move(canPresent)) {}

PageDialogQueue::~PageDialogQueue() {
    *alive_ = false;
    cancelAll();
}

void PageDialogQueue::enqueue(Entry entry) {
    pending_.push_back(std::move(entry));
    presentNext();
}

void PageDialogQueue::presentNext() {
    if (presenting_ || pending_.empty() || (canPresent_ && !canPresent_())) return;
    Entry next = std::move(pending_.front());
    pending_.pop_front();
    // Set before present runs, since the dialog may be answered inside that call.
    presenting_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto done = std::make_shared<bool>(false);
    next.present([this, alive, done] {
        auto token = alive.lock();
        // An answer may come after the queue is gone, or twice; both are ignored.
        if (!token || !*token || std::exchange(*done, true)) return;
        presenting_ = false;
        presentNext();
    });
}

void PageDialogQueue::cancelAll() {
    // Emptied first, so a cancel callback that enqueues does not change the list being walked.
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& entry : waiting) {
        if (entry.cancel) entry.cancel();
    }
}

}  // namespace ostrel
