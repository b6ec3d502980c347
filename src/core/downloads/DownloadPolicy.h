#pragma once
// Whether a response is saved instead of shown, and where a download goes.
#include "platform/WebView.h"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

struct DownloadPolicy {
    static bool shouldDownloadResponse(const std::optional<NavigationResponse>& response, bool canShowMIMEType);
    static std::string sanitizeFilename(const std::string& name, const std::string& fallback);
    // The first free path among name, "base (1).ext" ... "base (9999).ext" in folder.
    static std::string uniqueDestinationURL(const std::string& folder, const std::string& suggestedFilename,
                                            const std::function<bool(const std::string&)>& fileExists);
};

}  // namespace ostrel
