/*
 * Each request is stored whole with its completion, and nothing is answered until the test acts.
 * Alerts go through answer(), oldest first; open panels have no such helper, so a test calls the
 * stored completion itself. The scoped type makes its presenter the shared one and puts null back
 * at its end, so use one scope at a time.
 */
#pragma once
// Records the dialogs pages cause and lets a test answer them, now or later.
#include "core/pagedialogs/PageDialogPresenter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::fakes {

class FakePageDialogPresenter : public PageDialogPresenter {
public:
    struct Alert {
        PageAlert alert;
        WebView* parent = nullptr;
        std::function<void(const PageAlertAnswer&)> answer;
    };
    struct Panel {
        OpenPanelRequest request;
        WebView* parent = nullptr;
        std::function<void(std::optional<std::vector<std::string>>)> answer;
    };

    void presentAlert(const PageAlert& alert, WebView* parent,
                      std::function<void(const PageAlertAnswer&)> completion) override {
        alerts.push_back({alert, parent, std::move(completion)});
    }
    void presentOpenPanel(const OpenPanelRequest& request, WebView* parent,
                          std::function<void(std::optional<std::vector<std::string>>)> completion) override {
        panels.push_back({request, parent, std::move(completion)});
    }

    // Answers the oldest alert not yet answered.
    void answer(bool firstButton, std::vector<std::string> fieldTexts = {}) {
        for (auto& a : alerts) {
            if (a.answer) {
                // The completion leaves the list before it runs, because it may present another
                // alert and make the vector reallocate under a. A moved-from std::function has no
                // guaranteed state, so the explicit null is what marks the alert answered.
                auto done = std::move(a.answer);
                a.answer = nullptr;
                done(PageAlertAnswer{firstButton, std::move(fieldTexts)});
                return;
            }
        }
    }
    // Counts alerts only; open panels still waiting are not included.
    size_t unanswered() const {
        size_t n = 0;
        for (const auto& a : alerts) n += a.answer ? 1 : 0;
        return n;
    }

    std::vector<Alert> alerts;
    std::vector<Panel> panels;
};

// Installs a fake presenter as the shared one for a test's lifetime.
class ScopedFakePageDialogPresenter {
public:
    ScopedFakePageDialogPresenter() { PageDialogPresenter::setShared(&presenter); }
    ~ScopedFakePageDialogPresenter() { PageDialogPresenter::setShared(nullptr); }
    FakePageDialogPresenter presenter;
};

}  // namespace ostrel::fakes
