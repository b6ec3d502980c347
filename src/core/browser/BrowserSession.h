#pragma once
// The central model: tabs and the active tab, the address field's state, the library lists, the
// panel flags and the live web controllers. Views observe what it publishes; every user action is a
// call on it. Main thread only.
#include "core/browser/LibraryLists.h"
#include "core/browser/LivePageBudget.h"
#include "core/browser/SiteIconBook.h"
#include "core/browser/TabList.h"
#include "core/common/BrowserTab.h"
#include "core/foundation/Published.h"
#include "core/library/LibraryRecords.h"
#include "core/omnibox/AddressField.h"
#include "core/omnibox/OmniboxSuggestion.h"
#include "core/memory/MemoryPressureMonitor.h"
#include "core/tabs/TabHost.h"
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
class SiteIconStore;
class DecodedImage;
class ImageDecoder;

struct BrowserSessionEnvironment {
    // Required: the settings, the library's store and the services every tab is handed (the session
    // prepares the rule lists and restores the cookies with them).
    BrowserSettings* settings = nullptr;
    LibraryStore* libraryStore = nullptr;
    const TabServices* tabServices = nullptr;
    // Hears of the bookmarks after each change, on the session's thread (the start page's tiles are
    // rebuilt from them); none: nobody follows them.
    LibraryLists::BookmarksSaved bookmarksSaved;
    // Site icons: none in headless tests, so no icon is ever fetched there.
    SiteIconStore* siteIconStore = nullptr;
    const ImageDecoder* imageDecoder = nullptr;
    WebViewFactory* webViewFactory = nullptr;  // none: tabs get no live page (headless use)
    Workspace* workspace = nullptr;
    Scheduler* scheduler = nullptr;                      // default: Scheduler::main()
    class WebsiteDataStore* defaultDataStore = nullptr;  // none: clearing website data only completes
    // Rebuild the address field's candidates in the background after each change of the library or
    // the open tabs, so the next keystroke finds them ready (the application sets it).
    bool prewarmsOmnibox = false;
};

class BrowserSession {
public:
    static constexpr const char* kHomeURL = "ostrel://home";
    static constexpr size_t kRecentlyClosedCapacity = TabList::kRecentlyClosedCapacity;
    static constexpr double kSessionSaveDelay = 0.8;
    static constexpr double kExternalURLRepeatWindow = 0.5;

    // The shared session, built on the parts the app hands configureShared() first.
    static BrowserSession& shared();
    static void configureShared(TabStateStore& stateStore, MemoryPressureMonitor& pressureMonitor,
                                ExtensionManager& extensionManager, BrowserSessionEnvironment environment);
    static bool hasShared();

    // restoresPreviousSession empty: restore when the setting says so and not under the test harness.
    BrowserSession(TabStateStore& stateStore, MemoryPressureMonitor& pressureMonitor,
                   ExtensionManager& extensionManager, std::optional<bool> restoresPreviousSession,
                   BrowserSessionEnvironment environment = {});
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

private:
    // Parts the session is made of; declared first, so they exist before anything refers to them.
    Scheduler* scheduler_;
    TabList tabList_;
    LibraryLists library_;
    AddressField addressField_;
    SiteIconBook siteIconBook_;
    LivePageBudget livePages_;

public:
    // --- published state ---
    const PublishedValue<std::vector<BrowserTab>>& tabs = tabList_.tabs;
    const PublishedValue<std::optional<std::string>>& activeTabID = tabList_.activeTabID;
    const PublishedValue<std::string>& omniboxText = addressField_.text;
    const PublishedValue<bool>& isOmniboxFocused = addressField_.isFocused;
    const PublishedValue<std::vector<OmniboxSuggestion>>& omniboxSuggestions = addressField_.suggestions;
    const PublishedValue<int>& selectedOmniboxSuggestionIndex = addressField_.selectedIndex;
    const PublishedValue<bool>& isShowingOmniboxSuggestions = addressField_.isShowingSuggestions;
    const PublishedValue<int>& activeLiveControllersCount = livePages_.livePageCount;
    Published<TabController*, BrowserSession> activeController{nullptr};
    const PublishedValue<MemoryPressureLevel>& memoryPressure = livePages_.pressure;
    const PublishedValue<int>& liveReuseCount = livePages_.reuseCount;
    const PublishedValue<int>& pageRebuildCount = livePages_.rebuildCount;
    const PublishedValue<std::vector<BookmarkEntry>>& bookmarks = library_.bookmarks;
    const PublishedValue<std::vector<BookmarkFolder>>& bookmarkFolders = library_.bookmarkFolders;
    const PublishedValue<std::vector<BookmarkTombstone>>& tombstones = library_.tombstones;
    const PublishedValue<std::vector<HistoryEntry>>& history = library_.history;
    Published<bool, BrowserSession> isShowingLibraryManager{false};
    Published<bool, BrowserSession> isShowingBookmarkManager{false};
    Published<bool, BrowserSession> isShowingOmniboxBookmarkPopover{false};
    Published<std::optional<std::string>, BrowserSession> bookmarkManagerSelectedFolderID;
    // A line for the user about the library: bookmarks the cap left out of an add or an import, and
    // how an import from the open panel ended. The UI shows it and calls dismissLibraryNotice().
    const PublishedValue<std::optional<std::string>>& libraryNotice = library_.libraryNotice;
    Published<bool, BrowserSession> isShowingSettings{false};
    Published<int, BrowserSession> librarySelectedTab{0};
    const PublishedValue<bool>& canReopenClosedTab = tabList_.canReopenClosedTab;
    // The decoded icon of each host that has one (at most 128 pixels on its longer side).
    const PublishedValue<std::map<std::string, std::shared_ptr<const DecodedImage>>>& siteIcons = siteIconBook_.icons;

    BrowserSettings& settings() const { return *settings_; }
    ExtensionManager& extensionManager() const { return extensionManager_; }
    TabStateStore& stateStore() const { return stateStore_; }
    Scheduler& scheduler() const { return *scheduler_; }
    const TabServices& tabServices() const { return tabServices_; }
    WebViewFactory* webViewFactory() const { return webViewFactory_; }

    // --- tabs ---
    std::optional<BrowserTab> activeTab() const;
    std::optional<BrowserTab> tab(const std::string& id) const;
    TabController* controller(const std::string& id) const;
    BrowserTab createTab(const std::string& url, bool isPrivate, bool select);
    // A page that opens another: from a private page the new tab is private too and shares the
    // opener's data (its cookies and storage exist nowhere else); otherwise an ordinary tab.
    BrowserTab createTabOpenedBy(const std::string& openerTabID, const std::string& url);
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
    // Many at once (a hand-over, the command line): the first as openExternalURL(); the others in
    // background tabs, live only within the budget and MemoryBudgetPolicy::maxLivePages, else asleep.
    void openExternalURLs(const std::vector<std::string>& texts);
    void openExtensionManager();
    void toggleSettings();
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
    // The one model of the address field; the session feeds it the active page from the tab list.
    AddressField& addressField() { return addressField_; }
    // Menus and shortcuts focus the field through this, and a submission clears it.
    void setOmniboxFocused(bool focused);
    // The field's text and the highlighted row (-1: none), written by the session's own callers.
    void setOmniboxText(const std::string& text);
    void setSelectedOmniboxSuggestionIndex(int index);
    void setShowingOmniboxSuggestions(bool shown);
    void dismissOmniboxSuggestions();
    std::vector<OmniboxSuggestion> suggestions(const std::string& text, bool includeSearchSuggestion,
                                               int maxCount) const;
    std::optional<std::string> inlineCompletion(const std::string& text) const;
    void updateOmniboxSuggestions(const std::string& text);
    void commitOmniboxSuggestion(const OmniboxSuggestion& suggestion);
    void submitOmniboxInput(const std::string& text);
    // The history widened by the open pages, for ranking only.
    std::vector<HistoryEntry> effectiveHistoryForSuggestions() const;

    // --- live pages ---
    void ensureLiveController(const std::string& id);
    void enforceMemoryBudget();
    void publishMemoryStats();
    void applyContentProtectionSettingsToAllTabs(bool evaluateLiveScripts);

    // --- history and site icons: the tab controller reports finished pages here ---
    void recordHistory(const std::string& url, const std::string& title);
    // A private tab's request never reaches the disk cache.
    void requestSiteIcon(const std::string& pageURL, const std::string& declaredURL, bool isPrivate = false);
    std::shared_ptr<const DecodedImage> siteIcon(const std::string& address) const;
    std::shared_ptr<const DecodedImage> siteIcon(const BrowserTab& tab) const;
    // Waits until every icon decode started so far has posted its result (tests, termination).
    static void drainSiteIconDecoding();
    void refreshSiteIcon(const std::string& tabID, const std::string& declaredURL);
    // Every open tab's icon, a few hosts at a time, the active tab's and its neighbours' first.
    void refreshSiteIcons();

    // --- bookmarks, folders, history and library panels ---
    // Every library edit goes through here: the rule is applied, the three lists are published and
    // saved, and the start-page tiles are rebuilt. Deletions leave tombstones for the cloud sync.
    std::optional<BookmarkFolder> folder(const std::optional<std::string>& id) const;
    std::string folderName(const std::optional<std::string>& id) const;  // "未分组" when none
    std::vector<BookmarkEntry> bookmarksInFolder(const std::optional<std::string>& folderID) const;
    std::vector<BookmarkEntry> ungroupedBookmarks() const;
    std::vector<BookmarkEntry> startPagePinnedBookmarks() const;
    std::optional<BookmarkEntry> bookmarkForID(const std::string& id) const;
    std::optional<BookmarkEntry> bookmarkForURL(const std::string& url) const;
    bool isBookmarked(const std::string& url) const;

    std::optional<BookmarkEntry> addBookmark(const std::string& url, const std::string& title,
                                             const std::optional<std::string>& folderID,
                                             std::optional<bool> isPinnedToStartPage,
                                             const std::optional<std::string>& iconName,
                                             const std::optional<std::string>& iconLetter,
                                             const std::optional<std::string>& colorHex);
    void addBookmark(const std::string& url, const std::string& title);
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url);
    void updateBookmark(const std::string& id, const std::string& title, const std::string& url,
                        const std::optional<std::string>& folderID, std::optional<bool> isPinnedToStartPage);
    void moveBookmark(const std::string& id, const std::optional<std::string>& toFolderID);
    void moveBookmarks(const std::set<std::string>& ids, const std::optional<std::string>& toFolderID);
    void togglePinBookmarkToStartPage(const std::string& id);
    void removeBookmark(const std::string& id);
    void removeBookmarks(const std::set<std::string>& ids);
    void removeBookmarkByUrl(const std::string& url);
    void toggleBookmarkForActiveTab();
    std::optional<BookmarkEntry> ensureActiveTabBookmarked(const std::optional<std::string>& defaultFolderID);
    std::optional<BookmarkFolder> createBookmarkFolder(const std::string& name, const std::string& iconName);
    void renameBookmarkFolder(const std::string& id, const std::string& newName);
    void moveBookmarkFolder(const std::string& id, int direction);  // <0 up, >0 down
    void removeBookmarkFolder(const std::string& id, bool deleteContainedBookmarks);

    // Tombstone bookkeeping; none of these saves.
    void recordBookmarkTombstone(const std::optional<std::string>& id, const std::optional<std::string>& url);
    void recordFolderTombstone(const std::string& id);
    void clearBookmarkTombstone(const std::string& url);
    void clearFolderTombstone(const std::string& id);
    // The cloud sync hands its merged library back here.
    void applySyncResult(std::vector<BookmarkFolder> folders, std::vector<BookmarkEntry> bookmarks,
                         std::vector<BookmarkTombstone> tombstones);

    void openAllBookmarks(const std::optional<std::string>& folderID);
    void openBookmarkManager(const std::optional<std::string>& selectingFolderID);

    // History (recordHistory is with the tab controller's reports above) and the library popover.
    void removeHistoryItem(const std::string& id);
    void clearHistory();
    void openHistoryEntry(const HistoryEntry& entry);
    // The completion runs on the main thread once the engine has removed the data (at once and
    // synchronously when both flags are false).
    void clearWebsiteData(bool clearCookies, bool clearCache, std::function<void()> completion = {});
    void openLibrary(int tabIndex);
    // Which panel is open is the session's state: a button, a menu command and a shortcut open the same.
    void setShowingLibraryManager(bool shown);
    void setShowingBookmarkManager(bool shown);
    void setShowingOmniboxBookmarkPopover(bool shown);
    void setShowingSettings(bool shown);
    void setLibrarySelectedTab(int tabIndex);
    void setBookmarkManagerSelectedFolderID(const std::optional<std::string>& folderID);
    void toggleLibrary(std::optional<int> tabIndex);

    // Bookmark files. The text forms: the number of bookmarks really added; the library as file text.
    int64_t importBookmarksHTML(std::string_view text);
    std::string exportBookmarksHTML() const;
    // The file forms: the count, or nothing when the file cannot be read as UTF-8 text (the library
    // is then left alone); true when the file was written.
    std::optional<int64_t> importBookmarksFromFile(const std::string& path);
    bool exportBookmarksToFile(const std::string& path) const;

    // The UI shows the system file panels: it sets these hooks, shows a panel with the options and
    // calls back with the chosen file, or with nothing when the user cancels.
    struct BookmarkFilePanelOptions {
        std::string title;
        std::vector<std::string> allowedFileTypes;
        std::string proposedFileName;  // save panel only
        bool canCreateDirectories = false;
    };
    using BookmarkFilePanelCompletion = std::function<void(std::optional<std::string>)>;  // the chosen path
    std::function<void(const BookmarkFilePanelOptions&, BookmarkFilePanelCompletion)> presentOpenPanel;
    std::function<void(const BookmarkFilePanelOptions&, BookmarkFilePanelCompletion)> presentSavePanel;
    static BookmarkFilePanelOptions bookmarkImportPanelOptions();
    static BookmarkFilePanelOptions bookmarkExportPanelOptions();
    // Neither completion runs when the panel is cancelled (or no panel hook is set) or, for an
    // import, when the file cannot be read.
    // The chosen file is read, decoded and parsed in the background; the result is merged on the
    // main thread, the completion then runs and libraryNotice tells the outcome.
    void importBookmarksFromPanel(std::function<void(int64_t)> completion = {});
    void exportBookmarksToPanel(std::function<void(bool)> completion = {});
    void dismissLibraryNotice();
    // Waits until a bookmark file being read in the background is parsed (its result then waits on
    // the main thread).
    void drainLibraryFileWork() { library_.drainFileWork(); }
    // The lists themselves, for views that need only the library (SessionLibraryViewHost).
    LibraryLists& libraryLists() { return library_; }

private:
    WebsiteDataStore* defaultDataStore_ = nullptr;

public:
    // --- tab-session persistence ---
    void persistSession(bool synchronously);
    void captureSessionOnResignActive();
    void captureSessionForTermination(bool synchronously);

    static std::optional<std::string> recoverURLForBlankTab(const std::string& title,
                                                            const std::vector<HistoryEntry>& history,
                                                            const std::vector<BookmarkEntry>& bookmarks);

private:
    // Tests arrange published state through this door; nothing else writes it from outside.
    friend struct BrowserSessionTestAccess;
    template <typename T>
    static void assign(Published<T, BrowserSession>& property, T value) {
        property = std::move(value);
    }
    void updateTabImpl(const std::string& id, const std::function<void(BrowserTab&)>& mutate);
    std::optional<size_t> indexOfTab(const std::string& id) const { return tabList_.indexOf(id); }
    void writeTab(size_t index, const std::function<void(BrowserTab&)>& mutate) { tabList_.write(index, mutate); }
    void teardownController(const std::string& id);
    void scheduleSessionPersistence();
    void restoreOrStartFresh(std::optional<bool> restoresPreviousSession);
    AddressFieldRules addressFieldRules();
    // The active page as the address field follows it.
    void feedAddressField();
    double now() const;
    LivePageBudget::Limits liveLimits() const;
    std::shared_ptr<TabController> makeController(const std::string& tabID,
                                                  const std::optional<std::string>& initialURL, bool isPrivate,
                                                  const std::optional<TabStateSnapshot>& restoring);

    BrowserSettings* settings_;
    const TabServices& tabServices_;
    ExtensionManager& extensionManager_;
    TabStateStore& stateStore_;
    MemoryPressureMonitor& pressureMonitor_;
    WebViewFactory* webViewFactory_;
    Workspace* workspace_;

    std::map<std::string, std::shared_ptr<TabController>> controllers_;
    // Private tabs opened by a private page: new tab id -> opener tab id, until its page is built.
    std::map<std::string, std::string> privateOpeners_;
    // Tabs sent home from a page: the page Back returns to.
    std::map<std::string, std::string> backFromHome_;
    DelayedWork sessionPersistenceWork_;
    // The tabs' icons wait for the page in front to load (or for a while at most): with hundreds
    // of tabs their hosts' fetches would run beside it.
    static constexpr double kSiteIconsFrontPageWait = 3.0;
    static constexpr double kSiteIconsAfterFrontPage = 0.25;
    void refreshSiteIconsAfterFrontPage();
    void noteFrontPageForSiteIcons(const std::string& id);
    std::optional<std::string> siteIconsFrontTab_;
    bool siteIconsFrontLoading_ = false;
    DelayedWork siteIconsWork_;
    bool prewarmsOmnibox_ = false;
    DelayedWork omniboxPrewarmWork_;
    void scheduleOmniboxPrewarm();
    std::vector<ScopedConnection> omniboxWatches_;
    struct ExternalURL {
        std::string url;
        double monotonicTime;
    };
    std::optional<ExternalURL> lastExternalURL_;
    // The narrow face the tab controllers see.
    class ControllerHost final : public TabHost {
    public:
        explicit ControllerHost(BrowserSession& session) : session_(session) {}
        BrowserSettings& settings() const override;
        ExtensionManager& extensionManager() const override;
        Scheduler& scheduler() const override;
        const TabServices& tabServices() const override;
        std::optional<BrowserTab> tab(const std::string& id) const override;
        void updateTab(const std::string& id, const std::function<void(BrowserTab&)>& mutate) override;
        const PublishedValue<TabController*>& shownController() const override;
        void recordHistory(const std::string& url, const std::string& title) override;
        void refreshSiteIcon(const std::string& tabID, const std::string& declaredURL) override;
        void openTabFromPage(const std::string& openerTabID, const std::string& url) override;
        void closeTab(const std::string& id) override;

    private:
        BrowserSession& session_;
    };
    ControllerHost controllerHost_{*this};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
