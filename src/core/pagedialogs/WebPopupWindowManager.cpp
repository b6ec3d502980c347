/*
 * Makes popups, holds the strong references that keep them open and lets them go. presentPopup
 * serves a page's request: it ties the new view to its opener and leaves it hidden until the
 * features arrive. openPopup serves the application: it loads the address itself and shows the
 * window at once. Both go through makeController, and each popup leaves through remove or
 * closeAllPopups.
 */
#include "core/pagedialogs/WebPopupWindowManager.h"

#include "core/foundation/SharedInstance.h"
#include "core/common/UserAgent.h"
#include "platform/Scheduler.h"
#include "platform/WebsiteDataStore.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {
// Gives fallback when nothing usable was asked, else the value held within the limits and rounded.
// With limits 400 and 1200, 450.5 gives 451 and 90 gives 400. Clamping comes before the
// conversion, so a huge number cannot overflow the int, and NaN never reaches it.
int clamped(const std::optional<double>& asked, int fallback, int lowest, int highest) {
    if (!asked || !std::isfinite(*asked)) return fallback;
    return static_cast<int>(std::lround(std::clamp(*asked, static_cast<double>(lowest), static_cast<double>(highest))));
}
SharedInstance<WebPopupWindowManager>& sharedSlot() {
    static SharedInstance<WebPopupWindowManager> slot;
    return slot;
}
}  // namespace

WebPopupWindowManager& WebPopupWindowManager::shared() {
    return sharedSlot().get([] { return std::make_unique<WebPopupWindowManager>(); });
}

void WebPopupWindowManager::installShared(std::unique_ptr<WebPopupWindowManager> manager) {
    sharedSlot().install(std::move(manager));
}
void WebPopupWindowManager::resetShared() { sharedSlot().reset(); }

WebPopupWindowManager::WebPopupWindowManager(WebViewFactory* factory, WebPopupWindowHostFactory* windows)
    : factory_(factory), windows_(windows) {}

WebPopupWindowManager::~WebPopupWindowManager() { closeAllPopups(); }

WebPopupWindowManager::Size WebPopupWindowManager::popupSize(const WindowFeatures& features) {
    return {clamped(features.width, defaultPopupWidth, minimumPopupWidth, maximumPopupWidth),
            clamped(features.height, defaultPopupHeight, minimumPopupHeight, maximumPopupHeight)};
}

bool WebPopupWindowManager::attachesToParent(const WindowFeatures& features, bool hasParent) {
    // A page that gives both x and y has chosen its own place, so the window stands free; with
    // only one of them it is still attached.
    return hasParent && !(features.x && features.y);
}

std::shared_ptr<WebPopupWindowController> WebPopupWindowManager::makeController(
    const WebViewConfiguration& configuration, WebView* parent) {
    if (!factory_ || !windows_) return nullptr;
    auto view = factory_->makeWebView(configuration);
    if (!view) return nullptr;
    auto controller = std::make_shared<WebPopupWindowController>(*this, std::move(view));
    // The controller owns the window and the window keeps this callback, so a strong pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<WebPopupWindowController> weak = controller;
    auto window = windows_->makeWindow(controller->webView(), parent, [weak] {
        if (auto c = weak.lock()) c->windowWillClose();
    });
    // The controller is not in the list yet, so returning here destroys it together with its view.
    if (!window) return nullptr;
    controller->attachWindow(std::move(window));
    activeControllers_.push_back(controller);
    return controller;
}

WebView* WebPopupWindowManager::presentPopup(WebView& opener, const std::optional<std::string>& /*initialURL*/,
                                             WebView* parent, WebPopupWindowController::ShowDecision decision) {
    // The engine loads the requested page into the view itself; the address is not loaded here.
    WebViewConfiguration configuration;
    // The popup is tied to its opener and uses the same data store, so a sign-in made in it is
    // there for the opener's page. The persistence flag below follows that store, so a popup from
    // a private page stays private.
    configuration.relatedTo = &opener;
    configuration.dataStore = &opener.websiteDataStore();
    configuration.usesNonPersistentDataStore = !opener.websiteDataStore().isPersistent();
    configuration.applicationNameForUserAgent = kApplicationNameForUserAgent;
    auto controller = makeController(configuration, parent);
    if (!controller) return nullptr;
    // Nothing is shown here; the controller shows or drops the popup when webViewReadyToShow
    // brings the features.
    controller->awaitFeatures(std::move(decision));
    return &controller->webView();
}

WebPopupWindowController* WebPopupWindowManager::openPopup(const std::string& url, WebView* parent) {
    // Its own configuration on the default persistent store, whoever asked: no scripts, no channels.
    WebViewConfiguration configuration;
    configuration.applicationNameForUserAgent = kApplicationNameForUserAgent;
    auto controller = makeController(configuration, parent);
    if (!controller) return nullptr;
    controller->webView().loadRequest(url, RequestCachePolicy::useProtocolCachePolicy, kRequestTimeout);
    // There are no page features to wait for, so the default size is used and the window is
    // attached whenever there is a parent.
    controller->show(defaultPopupWidth, defaultPopupHeight, parent != nullptr);
    return controller.get();
}

void WebPopupWindowManager::closeAllPopups() {
    // teardown calls remove, which would erase from the list during the walk. With the list
    // emptied first, remove finds nothing, and the controllers are released when taken goes out of
    // scope.
    auto taken = std::move(activeControllers_);
    activeControllers_.clear();
    for (auto& controller : taken) {
        // teardown only detaches the window, so it is taken off the screen here first.
        if (controller->window()) controller->window()->close();
        controller->teardown();
    }
}

void WebPopupWindowManager::remove(WebPopupWindowController* controller) {
    auto it = std::find_if(activeControllers_.begin(), activeControllers_.end(),
                           [controller](const auto& c) { return c.get() == controller; });
    // Reached when closeAllPopups has already taken the controller; its release is then handled
    // there.
    if (it == activeControllers_.end()) return;
    auto released = std::move(*it);
    activeControllers_.erase(it);
    // Released on a later turn: the popup may be ending from inside its own window's or page's event.
    Scheduler::main().post([released = std::move(released)]() mutable { released.reset(); });
}

}  // namespace ostrel
