#pragma once
// The desktop's error bell for the autofill flow, rung on the page's widget when there is one.
#include "core/credentials/AutoFillBeeper.h"

namespace ostrel::ui {

class ErrorBell : public AutoFillBeeper {
public:
    void beep(WebView* webView) override;
};

}  // namespace ostrel::ui
