#pragma once
// The window around a sign-in popup's web view, as the popup logic drives it; the UI makes them.
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class WebView;

class WebPopupWindowHost {
public:
    // Destroying the host destroys its window.
    virtual ~WebPopupWindowHost() = default;

    virtual void setTitle(const std::string& title) = 0;
    virtual void setProgress(double fraction) = 0;  // the thin loading bar along the top, 0 to 1
    virtual void setProgressVisible(bool visible) = 0;
    // Sizes the window, attaches it above its parent's window when asked, shows it and makes it key and front.
    virtual void show(int width, int height, bool attachToParent) = 0;
    // Takes the window off the screen without reporting back.
    virtual void close() = 0;
    virtual void detachFromParent() = 0;
};

class WebPopupWindowHostFactory {
public:
    virtual ~WebPopupWindowHostFactory() = default;
    // A window, not shown yet, holding view; parent: the web view whose window it will stand over (may be
    // null). userClosed runs when the user closes the window.
    virtual std::unique_ptr<WebPopupWindowHost> makeWindow(WebView& view, WebView* parent,
                                                           std::function<void()> userClosed) = 0;
};

}  // namespace ostrel
