#pragma once
// Whether this browser is the desktop's default web browser, what the default is called, and the
// request to become it. Status is read afresh from the desktop each time; nothing is stored.
// Published state changes on the main thread only.
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "core/system/DesktopEntry.h"
#include "platform/DefaultApplications.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Scheduler;

class DefaultBrowserManager {
public:
    static constexpr std::string_view kIsDefaultText = "Ostrel浏览器 当前已是系统默认浏览器";
    static constexpr std::string_view kWaitingText = "正在将“Ostrel浏览器”设为默认网页浏览器...";
    static constexpr std::string_view kDidBecomeDefaultText = "已将 Ostrel浏览器 设为系统默认浏览器";
    static constexpr std::string_view kRefusedText =
        "未更改默认浏览器，您也可点击「系统设置...」在「默认应用程序」中手动选择";
    static constexpr std::string_view kNotChangedText =
        "默认浏览器未改变，请点击「系统设置...」在「默认应用程序」中选择 Ostrel浏览器";

    // The app installs the live one; until then (and under the unit-test harness) a manager with
    // nobody to ask.
    static DefaultBrowserManager& shared();
    static void setShared(DefaultBrowserManager* manager);

    DefaultBrowserManager(DefaultApplications& applications, desktop_entry::Locations locations,
                          Scheduler* scheduler = nullptr,
                          std::string ownDesktopId = std::string(desktop_entry::kDesktopId));
    ~DefaultBrowserManager();

    Published<bool, DefaultBrowserManager> isDefaultBrowser{false};
    Published<std::string, DefaultBrowserManager> currentDefaultBrowserName{"系统默认浏览器"};
    Published<std::optional<std::string>, DefaultBrowserManager> currentDefaultBundleIdentifier;
    Published<bool, DefaultBrowserManager> isRequestingDefault{false};
    Published<std::optional<std::string>, DefaultBrowserManager> statusMessage;

    // Main thread. Reads https then http; default only when both name this browser.
    bool refreshStatus();
    // Writes our desktop entry (unless an installed copy qualifies) on the manager's own queue.
    // `then` runs on the main thread once the entry is written.
    void ensureRegistered(std::function<void()> then = {});
    std::filesystem::path preferredDesktopEntry() const;
    // Main thread. The requests go out on the manager's queue in the order http, https, then the two
    // document types (not under the test harness); the completion gets the final state on the main thread.
    void setAsDefaultBrowser(std::function<void(bool)> completion = {});
    void openSystemDefaultBrowserSettings();

    // Trimmed, case-insensitive; an empty or blank candidate never matches.
    static bool matchesDesktopId(const std::optional<std::string>& candidate, std::string_view target);

    // Waits for queued registration and requests (tests, shutdown).
    void drain() {
        queue_.sync([] {});
    }

private:
    Scheduler& scheduler() const;

    DefaultApplications& applications_;
    desktop_entry::Locations locations_;
    Scheduler* scheduler_;
    std::string ownDesktopId_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SerialQueue queue_{"com.tamsvik.ostrelbrowser.mac.default-browser"};
};

}  // namespace ostrel
