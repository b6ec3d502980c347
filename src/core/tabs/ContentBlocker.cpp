#include "core/tabs/ContentBlocker.h"

namespace ostrel {

ContentBlocker& ContentBlocker::shared() {
    static ContentBlocker blocker;
    return blocker;
}

void ContentBlocker::prepare(std::function<void()> completion) {
    if (completion) completion();
}

void ContentBlocker::install(WebView& webView) const {
    for (const auto& id : prepared_) webView.addContentRuleList(id);
}

}  // namespace ostrel
