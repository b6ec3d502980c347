#pragma once
// Carries sessionStorage across launches. The per-origin store and its bootstrap script grow here
// with the tab-lifecycle work; until then there is nothing to seed.
#include "platform/WebView.h"

#include <optional>

namespace ostrel {

class WebSessionStorageStore {
public:
    static WebSessionStorageStore& shared();
    std::optional<UserScript> makeBootstrapUserScript() const { return std::nullopt; }
    void handleMessage(const nlohmann::json&, const ScriptMessageFrame&) {}
    void flushAsync() {}
    void flushSynchronously() {}
};

}  // namespace ostrel
