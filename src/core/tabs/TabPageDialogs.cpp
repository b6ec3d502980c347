// Where a tab's page reaches out of its web view: HTTP authentication, JavaScript alert, confirm and
// prompt, file inputs and new windows. A page's dialogs are shown one at a time and only while its tab is
// the one the window shows; a new window becomes a sign-in popup or a new tab.
#include "core/tabs/TabPageDialogs.h"

#include "core/common/URLPolicy.h"
#include "core/extensions/ExtensionSchemeHandler.h"
#include "core/foundation/Published.h"
#include "core/foundation/Url.h"
#include "core/pagedialogs/OAuthPolicy.h"
#include "core/pagedialogs/PageDialogPresenter.h"
#include "core/pagedialogs/PageDialogQueue.h"
#include "core/pagedialogs/PageDialogTexts.h"
#include "core/pagedialogs/WebPopupWindowManager.h"
#include "core/tabs/TabController.h"
#include "core/tabs/TabHost.h"
#include "core/tabs/TabServices.h"

#include <type_traits>
#include <utility>

namespace ostrel {

namespace {
// A presenter that answers twice must not answer the page twice.
template <typename... Args>
std::function<void(Args...)> once(std::type_identity_t<std::function<void(Args...)>> f) {
    // The flag lives on the heap because std::function is copied freely: every copy of the wrapper
    // shares it, so an answer through one copy silences all the others. The parameter type is not
    // deduced, so callers spell out the argument types and can pass a plain lambda.
    auto called = std::make_shared<bool>(false);
    return [f = std::move(f), called](Args... args) {
        // The flag is set before the call, so an answer that comes in again while f is still
        // running is dropped too.
        if (std::exchange(*called, true)) return;
        f(std::forward<Args>(args)...);
    };
}
}  // namespace

// The queue of waiting dialogs and the subscription that wakes it, kept together so that a tab
// whose page never opens a dialog needs neither.
struct TabPageDialogs::State {
    // The queue asks this question through a reference to the owner, so the owner has to be alive
    // whenever the queue is used.
    explicit State(TabPageDialogs& owner) : queue([&owner] { return owner.isShowingPage(); }) {}
    // Declared first, so it goes last: the watch stops before the waiting dialogs are cancelled.
    PageDialogQueue queue;
    ScopedConnection shownTabWatch;
};

TabPageDialogs::TabPageDialogs(TabController& tab, const TabServices& services) : tab_(tab), services_(services) {}

TabPageDialogs::~TabPageDialogs() = default;

// Decides whether a dialog may appear now. Without a web view the answer is no. A detached tab has
// no window state to compare with, so it counts as showing; otherwise the window's shown
// controller must be this very tab.
bool TabPageDialogs::isShowingPage() const {
    if (!tab_.webView()) return false;
    if (!tab_.host()) return true;
    return tab_.host()->shownController().get() == &tab_;
}

// Builds the queue at the first dialog. A tab already detached by then gets no watch and needs
// none, since isShowingPage() no longer depends on the shown tab.
TabPageDialogs::State& TabPageDialogs::state() {
    if (!state_) {
        state_ = std::make_shared<State>(*this);
        if (auto* host = tab_.host()) {
            state_->shownTabWatch = host->shownController().observe([this](TabController* shown) {
                // Dialogs queued while another tab was in front come up when this one is shown; a
                // change to some other tab leaves them waiting.
                if (shown == &tab_ && state_) state_->queue.presentNext();
            });
        }
    }
    return *state_;
}

std::optional<std::string> TabPageDialogs::pageURL() const {
    return tab_.webView() ? tab_.webView()->url() : std::nullopt;
}

// Reads state_ directly instead of calling state(), so that counting does not create a queue and a
// subscription.
size_t TabPageDialogs::waitingCount() const { return state_ ? state_->queue.pendingCount() : 0; }

// Common path of the alert-style dialogs. Exactly one of answer and cancel should reach the page,
// so callers build both around the same once() wrapper.
void TabPageDialogs::enqueueAlert(const PageAlert& alert, std::function<void(const PageAlertAnswer&)> answer,
                                  std::function<void()> cancel) {
    std::weak_ptr<TabController> weak = tab_.weak_from_this();
    PageDialogQueue::Entry entry;
    // The entry may run long after it was queued, so it holds the tab weakly and looks up the
    // presenter only now. Services can be held by reference because they outlive every tab.
    entry.present = [weak, &services = services_, alert, answer, cancel](std::function<void()> answered) {
        auto self = weak.lock();
        auto* presenter = services.dialogs;
        if (!self || !presenter) {
            // Nobody can show the dialog: the page gets its cancel answer first, then the queue is
            // told that this entry is over.
            cancel();
            answered();
            return;
        }
        // The wrapper covers both calls, so a second answer from the presenter neither reaches the
        // page nor reports the entry finished again.
        presenter->presentAlert(alert, self->webView(),
                                once<const PageAlertAnswer&>([answer, answered](const PageAlertAnswer& a) {
                                    answer(a);
                                    answered();
                                }));
    };
    entry.cancel = cancel;
    state().queue.enqueue(std::move(entry));
}

// --- authentication ---

void TabPageDialogs::receiveAuthenticationChallenge(const AuthenticationChallenge& challenge,
                                                    std::function<void(const AuthenticationAnswer&)> completion) {
    // Certificates, server trust, NTLM and Negotiate stay with the system: no dialog of ours.
    if (challenge.scheme == AuthenticationScheme::other) {
        completion({AuthenticationDisposition::performDefaultHandling, {}, {}});
        return;
    }
    // The button handler and the cancel handler below copy this one wrapper and so share its flag:
    // whichever runs first settles the challenge.
    auto reply = once<const AuthenticationAnswer&>(std::move(completion));
    enqueueAlert(
        PageDialogTexts::authentication(challenge.host, challenge.realm),
        [reply](const PageAlertAnswer& a) {
            if (!a.firstButton) {
                reply({AuthenticationDisposition::cancel, {}, {}});
                return;
            }
            // As typed: neither trimmed nor required.
            std::string user = a.fieldTexts.size() > 0 ? a.fieldTexts[0] : std::string();
            // A missing field counts as empty: a single text "ana" gives user "ana" with an empty
            // password.
            std::string password = a.fieldTexts.size() > 1 ? a.fieldTexts[1] : std::string();
            reply({AuthenticationDisposition::useCredential, user, password});
        },
        [reply] {
            reply({AuthenticationDisposition::cancel, {}, {}});
        });
}

// --- JavaScript dialogs ---

void TabPageDialogs::runJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                                        std::function<void()> completion) {
    auto reply = once<>(std::move(completion));
    // The title is worked out when the page asks, not when the dialog appears, so a later change
    // of the tab's address does not alter it.
    std::string title =
        PageDialogTexts::javaScriptDialogTitle(frameURL, pageURL(), PageDialogTexts::kTabDialogFallbackTitle);
    // An alert has no result, so pressing the button and being cancelled both simply let the page
    // continue.
    enqueueAlert(
        PageDialogTexts::javaScriptAlert(title, message), [reply](const PageAlertAnswer&) { reply(); },
        [reply] { reply(); });
}

void TabPageDialogs::runJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                                          std::function<void(bool)> completion) {
    auto reply = once<bool>(std::move(completion));
    std::string title =
        PageDialogTexts::javaScriptDialogTitle(frameURL, pageURL(), PageDialogTexts::kTabDialogFallbackTitle);
    // A cancelled dialog counts as a refusal, the same as any button but the first.
    enqueueAlert(
        PageDialogTexts::javaScriptConfirm(title, message), [reply](const PageAlertAnswer& a) { reply(a.firstButton); },
        [reply] { reply(false); });
}

void TabPageDialogs::runJavaScriptPrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                                         const std::optional<std::string>& frameURL,
                                         std::function<void(std::optional<std::string>)> completion) {
    auto reply = once<std::optional<std::string>>(std::move(completion));
    std::string title =
        PageDialogTexts::javaScriptDialogTitle(frameURL, pageURL(), PageDialogTexts::kTabDialogFallbackTitle);
    enqueueAlert(
        PageDialogTexts::javaScriptPrompt(title, prompt, defaultText),
        [reply](const PageAlertAnswer& a) {
            if (!a.firstButton) {
                reply(std::nullopt);
                return;
            }
            // Accepting an empty field gives an empty string, which stays distinct from the
            // nullopt of a cancelled prompt.
            reply(a.fieldTexts.empty() ? std::string() : a.fieldTexts[0]);
        },
        [reply] { reply(std::nullopt); });
}

// --- file inputs ---

void TabPageDialogs::runOpenPanel(const OpenPanelParameters& parameters,
                                  std::function<void(std::optional<std::vector<std::string>>)> completion) {
    auto reply = once<std::optional<std::vector<std::string>>>(std::move(completion));
    OpenPanelRequest request;
    request.allowsMultipleSelection = parameters.allowsMultipleSelection;
    request.canChooseDirectories = parameters.allowsDirectories;
    request.canChooseFiles = true;
    std::weak_ptr<TabController> weak = tab_.weak_from_this();
    PageDialogQueue::Entry entry;
    // Same scheme as enqueueAlert(), with the request copied in since the page's parameters are
    // only borrowed for this call. No tab or no presenter means no files chosen.
    entry.present = [weak, &services = services_, request, reply](std::function<void()> answered) {
        auto self = weak.lock();
        auto* presenter = services.dialogs;
        if (!self || !presenter) {
            reply(std::nullopt);
            answered();
            return;
        }
        presenter->presentOpenPanel(request, self->webView(),
                                    once<std::optional<std::vector<std::string>>>(
                                        [reply, answered](std::optional<std::vector<std::string>> paths) {
                                            reply(std::move(paths));
                                            answered();
                                        }));
    };
    entry.cancel = [reply] { reply(std::nullopt); };
    state().queue.enqueue(std::move(entry));
}

// --- new windows ---

std::optional<std::string> TabPageDialogs::newWindowTarget(const std::string& requested,
                                                           const std::optional<std::string>& currentURL) {
    // Turns what the page asked for into an address to open. With a scheme it is kept as written;
    // a relative "b.html" on a page at /docs/a.html becomes the absolute address of /docs/b.html.
    // An empty request, or one that cannot be resolved, gives nullopt.
    if (requested.empty()) return std::nullopt;
    auto parsed = Url::parse(requested);
    if (parsed && parsed->hasScheme()) return requested;
    // With no current page there is nothing to resolve against, so the text is passed on
    // unchanged.
    if (!currentURL) return requested;
    auto base = Url::parseAbsolute(*currentURL);
    if (!base) return std::nullopt;
    auto resolved = Url::resolve(requested, *base);
    if (!resolved) return std::nullopt;
    return resolved->absoluteString();
}

WebView* TabPageDialogs::createWebView(const NavigationAction& action) {
    auto* webView = tab_.webView();
    if (!webView) return nullptr;
    std::optional<std::string> target = newWindowTarget(action.url, webView->url());
    // Checked before the popup or tab choice, so a refused target gets neither. A window without a
    // target has nothing to check and goes on.
    if (target && !ExtensionSchemeHandler::pageMayNavigate(tab_.extensionManager(), *target, action.sourceURL))
        return nullptr;
    std::weak_ptr<TabController> weak = tab_.weak_from_this();
    WebPopupWindowController::ShowDecision decision;
    // The features may come only once the window exists; the decision waits for them.
    decision.shouldShow = [target](const WindowFeatures& features) {
        // The target is captured by value because this may run after createWebView() has returned.
        return OAuthPolicy::shouldOpenAsPopup(features, target);
    };
    // Not a popup: an ordinary, selected tab, also from a private one; a blank address opens nothing.
    decision.otherwise = [weak, target] {
        // By now the tab may be gone or detached from its host, and then no tab is opened.
        auto self = weak.lock();
        if (!self || !self->host() || !target || URLPolicy::isBlankURL(*target)) return;
        self->host()->openTabFromPage(self->tabID(), *target);
    };
    if (!services_.popups) return nullptr;
    return services_.popups->presentPopup(*webView, target, webView, std::move(decision));
}

}  // namespace ostrel
