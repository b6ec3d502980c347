#pragma once
// The system beep the autofill flow gives when a chosen login cannot be filled: no way to confirm
// the owner, or no stored password for it. The app installs the desktop's error bell; with none,
// nothing sounds.
namespace ostrel {

class WebView;

class AutoFillBeeper {
public:
    virtual ~AutoFillBeeper() = default;
    // webView: the page's view, or null.
    virtual void beep(WebView* webView) = 0;

    static AutoFillBeeper* shared() { return slot(); }
    static void setShared(AutoFillBeeper* beeper) { slot() = beeper; }

private:
    static AutoFillBeeper*& slot() {
        static AutoFillBeeper* beeper = nullptr;
        return beeper;
    }
};

}  // namespace ostrel
