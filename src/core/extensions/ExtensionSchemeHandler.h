#pragma once
// Serves ostrel-extension://<id>/<path> from the extension's folder, to its own pages and, for
// web-accessible files, to the pages the manifest allows.
#include "platform/URLSchemeHandler.h"

#include <mutex>
#include <set>

namespace ostrel {

class ExtensionManager;

class ExtensionSchemeHandler : public URLSchemeHandler {
public:
    static constexpr const char* kScheme = "ostrel-extension";
    static constexpr size_t kMaxFileBytes = 32u << 20;

    explicit ExtensionSchemeHandler(ExtensionManager& manager) : manager_(&manager) {}
    std::function<URLSchemeResponse()> prepare(const URLSchemeRequest& request) override;
    // prepare and run at once (tests, tools).
    URLSchemeResponse resolve(const URLSchemeRequest& request) { return prepare(request)(); }

    // Whether a page showing sourceURL ("" when none) may send a frame or window to url. Only an
    // extension's own pages may open its resources, and other pages only what it makes web-accessible
    // to them; addresses of other schemes are not this policy's concern. What the browser opens
    // itself (typed, handed over, its own panels) does not ask.
    static bool pageMayNavigate(const ExtensionManager& manager, const std::string& url, const std::string& sourceURL);

    static std::string mimeTypeFor(const std::string& path);
    // Inserts the script after the first <head…>, else <html…>, else first.
    static std::string insertBootstrap(const std::string& html, const std::string& scriptElement);

private:
    ExtensionManager* manager_;
};

}  // namespace ostrel
