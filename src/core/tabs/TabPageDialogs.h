#pragma once
// Where a tab's page reaches out of its web view: HTTP authentication, JavaScript alert, confirm and
// prompt, file inputs and new windows. The tab owns one and hands it the engine's requests.
#include "platform/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class TabController;
struct PageAlert;
struct PageAlertAnswer;
struct TabServices;

class TabPageDialogs {
public:
    TabPageDialogs(TabController& tab, const TabServices& services);
    ~TabPageDialogs();
    TabPageDialogs(const TabPageDialogs&) = delete;
    TabPageDialogs& operator=(const TabPageDialogs&) = delete;

    WebView* createWebView(const NavigationAction& action);
    void runJavaScriptAlert(const std::string& message, const std::optional<std::string>& frameURL,
                            std::function<void()> completion);
    void runJavaScriptConfirm(const std::string& message, const std::optional<std::string>& frameURL,
                              std::function<void(bool)> completion);
    void runJavaScriptPrompt(const std::string& prompt, const std::optional<std::string>& defaultText,
                             const std::optional<std::string>& frameURL,
                             std::function<void(std::optional<std::string>)> completion);
    void runOpenPanel(const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> completion);
    void receiveAuthenticationChallenge(const AuthenticationChallenge& challenge,
                                        std::function<void(const AuthenticationAnswer&)> completion);

    // Where a page's new window goes: a scheme-less address made absolute against the page's own, an
    // address with a scheme as it is; nullopt for none, or when it cannot be resolved.
    static std::optional<std::string> newWindowTarget(const std::string& requested,
                                                      const std::optional<std::string>& currentURL);
    // Dialogs waiting until the tab's page is the one the window shows.
    size_t waitingCount() const;

private:
    struct State;  // the queue and the watch on the shown tab
    // The tab's page is the one the window shows (or there is no session to ask).
    bool isShowingPage() const;
    State& state();
    std::optional<std::string> pageURL() const;
    void enqueueAlert(const PageAlert& alert, std::function<void(const PageAlertAnswer&)> answer,
                      std::function<void()> cancel);

    TabController& tab_;
    const TabServices& services_;
    std::shared_ptr<State> state_;
};

}  // namespace ostrel
