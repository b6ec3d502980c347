#pragma once
// The ad-block rule lists. Compiling "supplement" and "easylistchina" into the engine's filter
// store grows here with the tab-lifecycle work; until lists are prepared none is installed.
#include "platform/WebView.h"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class ContentBlocker {
public:
    static ContentBlocker& shared();

    void prepare(std::function<void()> completion);
    // Adds the prepared lists to a web view's user content.
    void install(WebView& webView) const;
    const std::vector<std::string>& preparedIdentifiers() const { return prepared_; }
    void setPrepared(std::vector<std::string> identifiers) { prepared_ = std::move(identifiers); }

private:
    std::vector<std::string> prepared_;
};

}  // namespace ostrel
