#pragma once
// Sign-in popup windows: creates them (for a page's window.open, or for an address the browser decides
// to open in one), keeps every open one alive and closes them all at termination. The list of active
// controllers is the only owner of a popup while it is open.
#include "core/pagedialogs/WebPopupWindowController.h"
#include "core/pagedialogs/WebPopupWindowHost.h"
#include "platform/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class WebPopupWindowManager {
public:
    static constexpr int defaultPopupWidth = 520;
    static constexpr int defaultPopupHeight = 640;
    static constexpr int minimumPopupWidth = 380;
    static constexpr int maximumPopupWidth = 1200;
    static constexpr int minimumPopupHeight = 400;
    static constexpr int maximumPopupHeight = 1000;
    static constexpr double kRequestTimeout = 60;

    // The app installs one on its web view factory and window maker once its window stands; until
    // then (and in a test that installs none) shared() is one that opens no popup.
    static WebPopupWindowManager& shared();
    static void installShared(std::unique_ptr<WebPopupWindowManager> manager);
    static void resetShared();

    // Without a web view factory and a window maker no popup opens (callers then fall back to a tab).
    explicit WebPopupWindowManager(WebViewFactory* factory = nullptr, WebPopupWindowHostFactory* windows = nullptr);
    ~WebPopupWindowManager();
    WebPopupWindowManager(const WebPopupWindowManager&) = delete;
    WebPopupWindowManager& operator=(const WebPopupWindowManager&) = delete;

    struct Size {
        int width = defaultPopupWidth;
        int height = defaultPopupHeight;
        bool operator==(const Size&) const = default;
    };
    // The asked size, or the default, each clamped to the allowed range.
    static Size popupSize(const WindowFeatures& features);
    // A popup given both x and y stands where the page put it and is attached to nothing.
    static bool attachesToParent(const WindowFeatures& features, bool hasParent);

    // A page's window.open: a web view related to the opener (its process, configuration and data, so a
    // private opener's popup stays private), returned for the engine to load the page into. The popup is
    // shown once its window features are known and decision.shouldShow holds; otherwise it is dropped
    // unloaded and decision.otherwise runs. parent: the view whose window the popup stands over.
    // nullptr when no popup can be made.
    WebView* presentPopup(WebView& opener, const std::optional<std::string>& initialURL, WebView* parent,
                          WebPopupWindowController::ShowDecision decision);
    // An address the browser itself opens in a popup: a fresh configuration on the default persistent
    // store, unconnected to any page. nullptr when no popup can be made.
    WebPopupWindowController* openPopup(const std::string& url, WebView* parent);
    void closeAllPopups();

    const std::vector<std::shared_ptr<WebPopupWindowController>>& activeControllers() const {
        return activeControllers_;
    }

private:
    friend class WebPopupWindowController;
    std::shared_ptr<WebPopupWindowController> makeController(const WebViewConfiguration& configuration,
                                                             WebView* parent);
    // Takes this very controller out of the list; the others keep their order.
    void remove(WebPopupWindowController* controller);

    WebViewFactory* const factory_;
    WebPopupWindowHostFactory* const windows_;
    std::vector<std::shared_ptr<WebPopupWindowController>> activeControllers_;
};

}  // namespace ostrel
