/*
 * The factory makes one record per window, keeps it in windows and shares it with the window,
 * which writes every call into it. The shared ownership is what keeps a record readable after its
 * window is destroyed. No real window exists, so a test plays the user closing one by calling the
 * record's userClosed.
 */
#pragma once
// Popup windows that record what the popup logic did with them.
#include "core/pagedialogs/WebPopupWindowHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::fakes {

// What one window went through; outlives the window so tests can look after it is gone.
struct FakePopupWindowRecord {
    // Neither pointer is owned or cleared, so follow them only while the views are known to live.
    WebView* view = nullptr;
    WebView* parent = nullptr;
    std::function<void()> userClosed;
    std::string title;
    // Stays at -1 until setProgress() is first called, which tells no report from a reported 0.
    double progress = -1;
    bool progressVisible = true;
    bool shown = false;
    int width = 0, height = 0;
    bool attached = false;
    int closeCount = 0;
    bool detached = false;
    bool destroyed = false;
};

class FakeWebPopupWindow : public WebPopupWindowHost {
public:
    explicit FakeWebPopupWindow(std::shared_ptr<FakePopupWindowRecord> record) : record_(std::move(record)) {}
    ~FakeWebPopupWindow() override { record_->destroyed = true; }
    void setTitle(const std::string& title) override { record_->title = title; }
    void setProgress(double fraction) override { record_->progress = fraction; }
    void setProgressVisible(bool visible) override { record_->progressVisible = visible; }
    void show(int width, int height, bool attachToParent) override {
        record_->shown = true;
        record_->width = width;
        record_->height = height;
        // Attached needs both the request and a parent: show(400, 300, true) on a window made with
        // a null parent leaves this false.
        record_->attached = attachToParent && record_->parent;
    }
    // Closing only counts. It neither runs userClosed nor destroys the window, so a test can tell
    // one close from two and check destroyed separately.
    void close() override { ++record_->closeCount; }
    void detachFromParent() override {
        record_->detached = true;
        record_->attached = false;
    }

private:
    std::shared_ptr<FakePopupWindowRecord> record_;
};

class FakeWebPopupWindows : public WebPopupWindowHostFactory {
public:
    std::unique_ptr<WebPopupWindowHost> makeWindow(WebView& view, WebView* parent,
                                                   std::function<void()> userClosed) override {
        auto record = std::make_shared<FakePopupWindowRecord>();
        record->view = &view;
        record->parent = parent;
        record->userClosed = std::move(userClosed);
        windows.push_back(record);
        return std::make_unique<FakeWebPopupWindow>(record);
    }
    // The newest record, even when its window is already gone; null before the first window.
    std::shared_ptr<FakePopupWindowRecord> last() const { return windows.empty() ? nullptr : windows.back(); }
    std::vector<std::shared_ptr<FakePopupWindowRecord>> windows;
};

}  // namespace ostrel::fakes
