#pragma once
// The central model: tabs and the active tab, the address field's state, the library lists, the
// panel flags and the live web controllers. Views observe what it publishes; every user action is a
// call on it. Main thread only.
#include "core/browser/BrowserTab.h"
#include "core/foundation/Published.h"
#include "core/library/LibraryRecords.h"
#include "core/tabs/MemoryPressureMonitor.h"
#include "core/tabs/TabStateSnapshot.h"
#include "platform/Scheduler.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class BrowserSettings;
class ExtensionManager;
class LibraryStore;
class TabController;
class TabStateStore;
class WebViewFactory;
class Workspace;

// Collaborators beyond the three the session is built with; the shared session wires the real ones.
struct BrowserSessionEnvironment {
    BrowserSettings* settings = nullptr;
    LibraryStore* libraryStore = nullptr;
    WebViewFactory* webViewFactory = nullptr;  // none: tabs get no live page (headless use)
    Workspace* workspace = nullptr;
    Scheduler* scheduler = nullptr;  // default: Scheduler::main()
};

class BrowserSession {
public:
    static constexpr const char* kHomeURL = "ostrel://home";
    static constexpr size_t kRecentlyClosedCapacity = 20;
    static constexpr double kSessionSaveDelay = 0.8;
    static constexpr double kExternalURLRepeatWindow = 0.5;

    // The shared session. The app calls configureShared() first with the real platform parts.
    static BrowserSession& shared();
    static void configureShared(BrowserSessionEnvironment environment);
    static bool hasShared();

    // restoresPreviousSession empty: restore when the setting says so and not under the test harness.
    BrowserSession(TabStateStore& stateStore, MemoryPressureMonitor& pressureMonitor, ExtensionManager& extensionManager,
                   std::optional<bool> restoresPreviousSession, BrowserSessionEnvironment environment = {});
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // --- published state ---
    Published<std::vector<BrowserTab>> tabs;
    Published<std::optional<std::string>> activeTabID;
    Published<std::string> omniboxText{std::string()};
    Published<bool> isOmniboxFocused{false};
    Published<int> selectedOmniboxSuggestionIndex{-1};
    Published<bool> isShowingOmniboxSuggestions{false};
    Published<int> activeLiveControllersCount{0};
    Published<TabController*> activeController{nullptr};
    Published<MemoryPressureLevel> memoryPressure{MemoryPressureLevel::nominal};
    Published<int> liveReuseCount{0};
    Published<int> pageRebuildCount{0};
    Published<std::vector<BookmarkEntry>> bookmarks;
    Published<std::vector<BookmarkFolder>> bookmarkFolders;
    Published<std::vector<BookmarkTombstone>> tombstones;
    Published<std::vector<HistoryEntry>> history;
    Published<bool> isShowingLibraryManager{false};
    Published<bool> isShowingBookmarkManager{false};
    Published<bool> isShowingOmniboxBookmarkPopover{false};
    Published<std::optional<std::string>> bookmarkManagerSelectedFolderID;
    Published<bool> isShowingSettings{false};
    Published<int> librarySelectedTab{0};
    Published<bool> canReopenClosedTab{false};

    BrowserSettings& settings() const { return *settings_; }
    ExtensionManager& extensionManager() const { return extensionManager_; }
    TabStateStore& stateStore() const { return stateStore_; }
    Scheduler& scheduler() const { return *scheduler_; }
    WebViewFactory* webViewFactory() const { return webViewFactory_; }

    // --- tabs ---
    std::optional<BrowserTab> activeTab() const;
    std::optional<BrowserTab> tab(const std::string& id) const;
    TabController* controller(const std::string& id) const;
    BrowserTab createTab(const std::string& url, bool isPrivate, bool select);
    void selectTab(const std::string& id);
    void closeTab(const std::string& id);
    std::optional<BrowserTab> reopenLastClosedTab();
    void closeOtherTabs(const std::optional<std::string>& keeping);
    void selectNextTab();
    void selectPreviousTab();
    void selectLastTab();
    template <typename F>
    void updateTab(const std::string& id, F&& mutate) {
        updateTabImpl(id, std::function<void(BrowserTab&)>(std::forward<F>(mutate)));
    }

    // --- navigation and page commands ---
    void navigate(const std::string& text);
    void openExternalURL(const std::string& text);
    void openExtensionManager();
    void reloadActiveTab();
    void reloadActiveTabFromOrigin();
    void stopLoadingActiveTab();
    void goHomeActiveTab();
    void zoomInActiveTab();
    void zoomOutActiveTab();
    void resetZoomActiveTab();
    void copyActiveTabURL();
    void goBackActiveTab();
    void goForwardActiveTab();

    // --- address field ---
    // The field reports whether the user is editing it; a page's address changes never overwrite
    // text being typed.
    void setOmniboxFocused(bool focused);
    void dismissOmniboxSuggestions();

    // --- live pages ---
    void ensureLiveController(const std::string& id);
    void enforceMemoryBudget();
    void publishMemoryStats();
    void applyContentProtectionSettingsToAllTabs(bool evaluateLiveScripts);

    // --- history and site icons: the tab controller reports finished pages here ---
    void recordHistory(const std::string& url, const std::string& title);
    void requestSiteIcon(const std::string& pageURL, const std::string& declaredURL);
    void refreshSiteIcon(const std::string& tabID, const std::string& declaredURL);
    void refreshSiteIcons();

    // --- tab-session persistence ---
    void persistSession(bool synchronously);
    void captureSessionOnResignActive();
    void captureSessionForTermination(bool synchronously);

    static std::optional<std::string> recoverURLForBlankTab(const std::string& title,
                                                            const std::vector<HistoryEntry>& history,
                                                            const std::vector<BookmarkEntry>& bookmarks);

private:
    void updateTabImpl(const std::string& id, const std::function<void(BrowserTab&)>& mutate);
    std::optional<size_t> indexOfTab(const std::string& id) const;
    void writeTab(size_t index, const std::function<void(BrowserTab&)>& mutate);
    void teardownController(const std::string& id);
    void scheduleSessionPersistence();
    void restoreOrStartFresh(std::optional<bool> restoresPreviousSession);
    void loadLibrary();
    void syncOmniboxTextFromTab(const std::string& url);
    double now() const;
    std::shared_ptr<TabController> makeController(const std::string& tabID, const std::optional<std::string>& initialURL,
                                                  bool isPrivate, const std::optional<TabStateSnapshot>& restoring);

    BrowserSettings* settings_;
    ExtensionManager& extensionManager_;
    LibraryStore* libraryStore_;
    TabStateStore& stateStore_;
    MemoryPressureMonitor& pressureMonitor_;
    WebViewFactory* webViewFactory_;
    Workspace* workspace_;
    Scheduler* scheduler_;

    struct ClosedTab {
        std::string url;
        std::string title;
    };
    std::vector<ClosedTab> recentlyClosedTabs_;
    std::map<std::string, std::shared_ptr<TabController>> controllers_;
    std::set<std::string> pendingHibernations_;
    DelayedWork sessionPersistenceWork_;
    struct ExternalURL {
        std::string url;
        double monotonicTime;
    };
    std::optional<ExternalURL> lastExternalURL_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
