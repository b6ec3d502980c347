#pragma once
// The dialogs one tab's page asked for, waiting for their turn: shown one at a time and only while the
// tab's page is the one the window shows, so a background tab's dialog never covers another page.
// Those still waiting when the queue goes (the tab closed or went to sleep) are answered as cancelled.
#include <deque>
#include <functional>
#include <memory>

namespace ostrel {

class PageDialogQueue {
public:
    struct Entry {
        // Shows the dialog; answered() once the user has answered it (now or later).
        std::function<void(std::function<void()> answered)> present;
        // Answers the dialog as cancelled without showing it.
        std::function<void()> cancel;
    };

    explicit PageDialogQueue(std::function<bool()> canPresent);
    ~PageDialogQueue();
    PageDialogQueue(const PageDialogQueue&) = delete;
    PageDialogQueue& operator=(const PageDialogQueue&) = delete;

    void enqueue(Entry entry);
    // Shows the next dialog when none is showing and canPresent holds.
    void presentNext();
    void cancelAll();

    size_t pendingCount() const { return pending_.size(); }
    bool isPresenting() const { return presenting_; }

private:
    std::function<bool()> canPresent_;
    std::deque<Entry> pending_;
    bool presenting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
