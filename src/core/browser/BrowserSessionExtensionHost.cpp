/*
 * Answers the extension engine's questions about tabs from the session's published tab list and
 * turns its commands into session calls. The list covers every open tab, but page-level calls need
 * a live controller and come to nothing for a tab without one.
 */
#include "core/browser/BrowserSessionExtensionHost.h"

#include "core/browser/BrowserSession.h"
#include "core/tabs/TabController.h"

namespace ostrel {

std::vector<ExtensionTabInfo> BrowserSessionExtensionHost::extensionTabs() const {
    std::vector<ExtensionTabInfo> out;
    auto active = session_.activeTabID.get();
    int index = 0;
    for (const auto& t : session_.tabs.get()) {
        ExtensionTabInfo info;
        info.id = t.id;
        info.url = t.url;
        info.title = t.title;
        // With no active tab the optional is empty and every entry reports false.
        info.isActive = active && *active == t.id;
        info.isPrivate = t.isPrivate;
        info.isLoading = t.isLoading;
        // The position in the session's tab order, from 0; it is counted anew on each call, so it
        // shifts when tabs move or close, while the id stays usable.
        info.index = index++;
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::string> BrowserSessionExtensionHost::activeTabID() const { return session_.activeTabID.get(); }

WebView* BrowserSessionExtensionHost::liveWebView(const std::string& tabID) const {
    auto* c = session_.controller(tabID);
    return c ? c->webView() : nullptr;
}

std::string BrowserSessionExtensionHost::createTab(const std::string& url, bool isPrivate, bool select) {
    return session_.createTab(url, isPrivate, select).id;
}

void BrowserSessionExtensionHost::selectTab(const std::string& tabID) { session_.selectTab(tabID); }
void BrowserSessionExtensionHost::closeTab(const std::string& tabID) { session_.closeTab(tabID); }

void BrowserSessionExtensionHost::loadInTab(const std::string& tabID, const std::string& url) {
    // The record takes the new address first, so a tab without a live controller still changes its
    // address even though nothing is loaded.
    session_.updateTab(tabID, [&](BrowserTab& t) { t.url = url; });
    if (auto* c = session_.controller(tabID)) c->load(url);
}

void BrowserSessionExtensionHost::reloadTab(const std::string& tabID) {
    if (auto* c = session_.controller(tabID)) c->reload();
}

void BrowserSessionExtensionHost::reapplyExtensionScripts(bool evaluateLive) {
    session_.applyContentProtectionSettingsToAllTabs(evaluateLive);
}

}  // namespace ostrel
