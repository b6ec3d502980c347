#pragma once
// A custom URL scheme served by the browser. The platform registers the scheme once and hands each
// request to the handler of the view that asked.
#include <functional>
#include <map>
#include <string>

namespace ostrel {

class WebView;

struct URLSchemeRequest {
    std::string url;
    std::string mainFrameURL;  // what the asking view shows (the engine's answer, never the page's)
    std::string referer;       // the request's Referer header, "" when none
    WebView* webView = nullptr;
    // The document the view has committed: during a navigation still the page that was shown before.
    std::string documentURL;
};

struct URLSchemeResponse {
    int status = 200;
    std::string mimeType = "text/plain";
    std::map<std::string, std::string> headers;
    std::string body;
};

class URLSchemeHandler {
public:
    virtual ~URLSchemeHandler() = default;
    // Called on the main thread; the returned work (reading files) runs on a worker thread.
    virtual std::function<URLSchemeResponse()> prepare(const URLSchemeRequest& request) = 0;
};

}  // namespace ostrel
