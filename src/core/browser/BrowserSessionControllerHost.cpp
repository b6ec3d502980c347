/*
 * Passes what a tab controller asks of its TabHost on to the session, which does the work and
 * keeps the state. The host holds only a reference to the session that contains it, and calls
 * about a tab name it by id.
 */
#include "core/browser/BrowserSession.h"

namespace ostrel {

BrowserSettings& BrowserSession::ControllerHost::settings() const { return session_.settings(); }
ExtensionManager& BrowserSession::ControllerHost::extensionManager() const { return session_.extensionManager(); }
Scheduler& BrowserSession::ControllerHost::scheduler() const { return session_.scheduler(); }
const TabServices& BrowserSession::ControllerHost::tabServices() const { return session_.tabServices(); }

std::optional<BrowserTab> BrowserSession::ControllerHost::tab(const std::string& id) const { return session_.tab(id); }

void BrowserSession::ControllerHost::updateTab(const std::string& id, const std::function<void(BrowserTab&)>& mutate) {
    // Calls updateTabImpl() directly, since the change already arrives as the std::function that
    // the updateTab() template would otherwise build.
    session_.updateTabImpl(id, mutate);
}

const PublishedValue<TabController*>& BrowserSession::ControllerHost::shownController() const {
    // A reference to the session's own property: a controller can follow which page is shown, but
    // this type gives it no way to assign it.
    return session_.activeController;
}

void BrowserSession::ControllerHost::recordHistory(const std::string& url, const std::string& title) {
    session_.recordHistory(url, title);
}

void BrowserSession::ControllerHost::refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) {
    session_.refreshSiteIcon(tabID, declaredURL);
}

void BrowserSession::ControllerHost::openTabFromPage(const std::string& openerTabID, const std::string& url) {
    session_.createTabOpenedBy(openerTabID, url);
}

void BrowserSession::ControllerHost::closeTab(const std::string& id) { session_.closeTab(id); }

}  // namespace ostrel
