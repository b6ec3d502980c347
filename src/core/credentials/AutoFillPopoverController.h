#pragma once
// The saved-login panel. The view that draws it registers a presenter; the panel's rows and the
// selection flow grow here with the autofill work.
#include <functional>

namespace ostrel {

class AutoFillPopoverController {
public:
    static AutoFillPopoverController& shared();
    // Set by the UI: closes whatever panel is open.
    std::function<void()> dismissPresenter;
    void dismiss() {
        if (dismissPresenter) dismissPresenter();
    }
};

}  // namespace ostrel
