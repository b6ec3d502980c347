#pragma once
// The browser's own page scripts, read by name from resources/js/<name>.js. A missing script is
// skipped without a message and the feature works without it.
#include "platform/WebView.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

class InjectedScripts {
public:
    // The isolated world the browser's own scripts and channels live in.
    static constexpr const char* kBrowserWorld = kBrowserScriptWorld;

    static InjectedScripts& shared();
    explicit InjectedScripts(std::string directory);

    std::optional<std::string> scriptContent(const std::string& name);
    std::optional<UserScript> makeTrackerBlockScript();
    std::optional<UserScript> makeCosmeticCleanupScript();
    std::optional<UserScript> makeAutoFillScript();

private:
    std::optional<UserScript> make(const std::string& name, UserScriptInjectionTime time, const std::string& world);

    std::string directory_;
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> cache_;
};

}  // namespace ostrel
