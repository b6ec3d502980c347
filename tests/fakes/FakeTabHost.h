/*
 * A test fills records with tabs, and the controller reads copies of them through tab() and
 * changes them in place through updateTab(). Requests such as history visits, icon refreshes and
 * new tabs are only appended to lists for the test to inspect. The scheduler and the services are
 * held by reference, so both must outlive the host. The extension manager works in a fresh
 * temporary folder that the destructor deletes.
 */
#pragma once
// The owner a tab controller sees in tests: keeps the records it is handed, hands out the services
// the test built, and writes down what the page asked for, without a session.
#include "core/extensions/ExtensionManager.h"
#include "core/settings/BrowserSettings.h"
#include "core/tabs/TabHost.h"

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::fakes {

inline std::filesystem::path temporaryExtensionsFolder() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal. The returned path copies the name before the array goes
    // away.
    char tmpl[] = "/tmp/ostrel-fake-extensions-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
}

class FakeTabHost : public TabHost {
public:
    FakeTabHost(Scheduler& scheduler, const TabServices& services)
        : scheduler_(scheduler),
          services_(services),
          settings_(false),
          extensions_(temporaryExtensionsFolder(), "/nonexistent", &scheduler) {}
    ~FakeTabHost() override {
        // The error_code overload reports a failed removal in ec, where the other would throw out
        // of a destructor. extensions_ is still alive here, since members are destroyed after this
        // body.
        std::error_code ec;
        std::filesystem::remove_all(extensions_.rootDirectory(), ec);
    }

    BrowserSettings& settings() const override { return settings_; }
    ExtensionManager& extensionManager() const override { return extensions_; }
    Scheduler& scheduler() const override { return scheduler_; }
    const TabServices& tabServices() const override { return services_; }

    std::optional<BrowserTab> tab(const std::string& id) const override {
        auto it = records.find(id);
        if (it == records.end()) return std::nullopt;
        return it->second;
    }
    // An unknown id is ignored and mutate is not called.
    void updateTab(const std::string& id, const std::function<void(BrowserTab&)>& mutate) override {
        auto it = records.find(id);
        if (it != records.end()) mutate(it->second);
    }
    const PublishedValue<TabController*>& shownController() const override { return shown_; }

    void recordHistory(const std::string& url, const std::string& title) override { visits.emplace_back(url, title); }
    void refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) override {
        iconRequests.emplace_back(tabID, declaredURL);
    }
    void openTabFromPage(const std::string& openerTabID, const std::string& url) override {
        openedFromPages.emplace_back(openerTabID, url);
    }
    // Only the id is noted; the tab stays in records until the test erases it.
    void closeTab(const std::string& id) override { closed.push_back(id); }

    void show(TabController* controller) { shown_ = controller; }

    std::map<std::string, BrowserTab> records;
    std::vector<std::pair<std::string, std::string>> visits;
    std::vector<std::pair<std::string, std::string>> iconRequests;
    std::vector<std::pair<std::string, std::string>> openedFromPages;
    std::vector<std::string> closed;

private:
    Scheduler& scheduler_;
    const TabServices& services_;
    // Mutable because the const accessors hand out non-const references.
    mutable BrowserSettings settings_;
    mutable ExtensionManager extensions_;
    Published<TabController*, FakeTabHost> shown_{nullptr};
};

}  // namespace ostrel::fakes
