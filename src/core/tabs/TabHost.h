#pragma once
// What a tab controller may ask of whoever owns it: its record, the settings and services it uses,
// and the few things a page can make happen outside its own tab. The session implements it; tab tests
// use a small fake.
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

class BrowserSettings;
class ExtensionManager;
class Scheduler;
class TabController;
struct TabServices;

class TabHost {
public:
    virtual ~TabHost() = default;

    virtual BrowserSettings& settings() const = 0;
    virtual ExtensionManager& extensionManager() const = 0;
    virtual Scheduler& scheduler() const = 0;
    // Built once by the application; it outlives every tab.
    virtual const TabServices& tabServices() const = 0;

    // The tab's record, and a change to it (the owner publishes it and saves the session).
    virtual std::optional<BrowserTab> tab(const std::string& id) const = 0;
    virtual void updateTab(const std::string& id, const std::function<void(BrowserTab&)>& mutate) = 0;

    // The controller whose page the window shows.
    virtual const PublishedValue<TabController*>& shownController() const = 0;

    virtual void recordHistory(const std::string& url, const std::string& title) = 0;
    virtual void refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) = 0;
    // A page asked for a new tab (a link with a target, window.open, a popup that could not be made).
    virtual void openTabFromPage(const std::string& openerTabID, const std::string& url) = 0;
    // The page closed itself.
    virtual void closeTab(const std::string& id) = 0;
};

}  // namespace ostrel
