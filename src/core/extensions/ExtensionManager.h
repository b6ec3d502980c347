#pragma once
// The extension registry and runtime: installs, the records' settings, storage, the scripts injected
// into tabs and the answers to the page-side API. Everything runs on the main thread; files are written
// on the manager's queue.
#include "core/extensions/ExtensionModel.h"
#include "core/extensions/ExtensionTabHost.h"
#include "core/foundation/Published.h"
#include "core/foundation/SerialQueue.h"
#include "platform/Scheduler.h"
#include "platform/WebView.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class ExtensionSchemeHandler;

struct ExtensionScriptChannel {
    std::string name;   // "ostrelExtensionBridge_<id>"
    std::string world;  // "ostrel-ext-<id>"
};

class ExtensionManager {
public:
    static constexpr const char* kMainWorldChannel = "ostrelExtensionBridge";
    static std::string worldName(const std::string& id) { return "ostrel-ext-" + id; }
    static std::string channelName(const std::string& id) { return std::string(kMainWorldChannel) + "_" + id; }

    static ExtensionManager& shared();
    // root: the Extensions folder; builtInSources: resources/extensions/builtin.
    ExtensionManager(std::filesystem::path root, std::filesystem::path builtInSources, Scheduler* scheduler = nullptr);
    ~ExtensionManager();
    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    // Weak; the session's adapter, set by the application.
    ExtensionTabHost* tabHost = nullptr;

    Published<std::vector<InstalledExtension>, ExtensionManager> extensions;
    Published<bool, ExtensionManager> isDeveloperMode{false};
    Published<bool, ExtensionManager> isShowingExtensionManager{false};
    Published<bool, ExtensionManager> isShowingCreatorSheet{false};
    Published<bool, ExtensionManager> isShowingToolbarPuzzlePopover{false};
    Published<std::optional<std::string>, ExtensionManager> activePopupExtensionID;
    Published<std::optional<std::string>, ExtensionManager> inspectingExtensionID;
    Published<std::optional<std::string>, ExtensionManager> lastOperationBanner;
    // Which of its panels is open: menu commands, shortcuts and the toolbar open the same ones.
    void setShowingExtensionManager(bool shown) { isShowingExtensionManager = shown; }
    void setShowingToolbarPuzzlePopover(bool shown) { isShowingToolbarPuzzlePopover = shown; }
    void setShowingCreatorSheet(bool shown) { isShowingCreatorSheet = shown; }
    // The manager window's detail sheet shows this extension while it is installed.
    void setInspectingExtensionID(const std::optional<std::string>& id) { inspectingExtensionID = id; }
    // The popup host opens and closes the one popup.
    void setActivePopup(const std::optional<std::string>& id, WebView* view) {
        activePopupExtensionID = id;
        activePopupWebView = id ? view : nullptr;
    }
    // The popover of this extension's popup closed: the popup is no longer open, unless another one
    // has taken its place meanwhile.
    void closePopup(const std::string& id) {
        if (activePopupExtensionID.get() == id) activePopupExtensionID = std::nullopt;
    }
    // Weak: the open popup's view (its owner clears it).
    WebView* activePopupWebView = nullptr;

    const std::filesystem::path& rootDirectory() const { return root_; }
    std::vector<InstalledExtension> enabledExtensions() const;
    std::vector<InstalledExtension> pinnedToolbarExtensions() const;
    std::optional<InstalledExtension> extensionItem(const std::string& id) const;
    void setDeveloperMode(bool on);
    void persistRegistry();
    // Waits for queued registry and storage writes (quit, tests).
    void flush();

    // --- installs (throw ExtensionPackageError) ---
    InstalledExtension installUnpacked(const std::filesystem::path& folder);
    InstalledExtension installUserScript(const std::string& source);
    // Unpacks on the queue; done runs on the main thread with the record or the error text.
    void installPackageFile(const std::filesystem::path& file,
                            std::function<void(std::optional<InstalledExtension>, std::string error)> done);
    // The creator's extension: content.js/content.css/popup.html/manifest.json in its own folder.
    InstalledExtension createCustomExtension(const std::string& name, const std::string& version,
                                             const std::string& description, const std::vector<std::string>& matches,
                                             ExtensionRunAt runAt, const std::string& jsCode,
                                             const std::string& cssCode, const std::string& sfSymbol,
                                             const std::string& accentColorHex);
    // The banner forms used by the menus: "已加载扩展「…」v…" / "加载失败：…" and the package ones.
    void loadUnpackedExtension(const std::filesystem::path& folder);
    void installExtensionFile(const std::filesystem::path& file);

    // --- the two install prompts: an open panel, then the install above ---
    struct FilePanelOptions {
        std::string title;
        bool choosesDirectories = false;
        std::vector<std::string> allowedFileTypes;  // suffixes without the dot
        bool operator==(const FilePanelOptions&) const = default;
    };
    using FilePanelCompletion = std::function<void(std::optional<std::string>)>;  // none: cancelled
    // Shown by the window's layer; without one the prompts do nothing.
    std::function<void(const FilePanelOptions&, FilePanelCompletion)> presentOpenPanel;
    static FilePanelOptions loadUnpackedPanelOptions();
    static FilePanelOptions installPackagePanelOptions();
    void promptLoadUnpackedExtension();
    void promptInstallExtensionPackage();
    // Whether a banner text reports a failure (the window draws those as warnings).
    static bool isFailureBanner(const std::string& text);

    // --- record settings ---
    void setExtensionEnabled(const std::string& id, bool enabled);
    void togglePinToToolbar(const std::string& id);
    void setAllowInPrivateBrowsing(const std::string& id, bool allowed);
    void setHostAccessMode(const std::string& id, ExtensionHostAccessMode mode);
    void addAllowedHost(const std::string& id, const std::string& typed);
    void removeAllowedHost(const std::string& id, const std::string& host);
    void toggleBlockHost(const std::string& id, const std::string& host);
    bool reloadExtension(const std::string& id);
    void reloadAllExtensions();
    void uninstallExtension(const std::string& id);
    void openOptionsPage(const std::string& id);
    void triggerExtensionAction(const std::string& id);

    // --- storage ---
    nlohmann::json storageSnapshot(const std::string& id, const std::string& area);
    void clearStorage(const std::string& id, const std::string& area);

    // --- runtime ---
    std::vector<UserScript> makeUserScripts(const std::string& tabID, bool isPrivate) const;
    // Changes whenever stored values that those scripts carry change: scripts made before are stale
    // for the next document.
    uint64_t embeddedStorageGeneration() const { return embeddedStorageGeneration_; }
    std::vector<ExtensionScriptChannel> scriptChannels() const;
    void evaluateEnabledExtensions(WebView& webView, const std::string& tabID, bool isPrivate);
    // An extension whose every content script waits for the document to be idle and runs in the
    // main frame alone has no user scripts: the tab runs it here once its page is idle, after the
    // page's first paint.
    void evaluateIdleExtensions(WebView& webView, const std::string& tabID, bool isPrivate);
    // A bridge message: on the main-world channel or an extension's own one. tabID: the sending tab (none
    // for a popup). Dropped requests are answered null.
    void handleScriptMessage(const std::string& channel, const nlohmann::json& body, WebView* sourceWebView,
                             const std::optional<std::string>& tabID, ScriptMessageReply reply);
    // The view is going away: its page tokens end.
    void webViewClosed(WebView* view);
    // A tab started a new document or closed: its badges and grants end.
    void tabDocumentChanged(const std::string& tabID);

    // The handler for one view (tab or popup).
    std::shared_ptr<ExtensionSchemeHandler> makeSchemeHandler();
    // The numeric id the page-side API shows for a tab.
    int numericTabID(const std::string& tabID);

    // --- used by the scheme handler ---
    std::string bootstrapFor(const InstalledExtension& e, const std::string& channel, const std::string& context,
                             const std::string& pageToken) const;
    std::string issuePageToken(WebView* view, const std::string& id);

private:
    static bool waitsForIdle(const InstalledExtension& e);
    void evaluateExtensions(WebView& webView, const std::string& tabID, bool isPrivate, bool idleOnly);
    friend class ExtensionSchemeHandler;
    friend class ExtensionApiCall;
    struct Request;

    struct StagedPackage {
        std::filesystem::path staging, folder;
        ExtensionManifest manifest;
        std::string id;
    };
    // taken: ids already used by an extension of another kind (a package may update only a package).
    static StagedPackage stagePackage(const std::filesystem::path& file, const std::filesystem::path& installed,
                                      const std::set<std::string>& taken);
    static std::string idForManifest(const ExtensionManifest& m, const std::string& fallbackSource);
    void loadRegistry();
    void writeBuiltIns();
    void appendMissingBuiltIns();
    void publish(std::vector<InstalledExtension> list, bool save = true);
    template <typename F>
    bool mutate(const std::string& id, F&& f);
    InstalledExtension adopt(InstalledExtension fresh);
    std::filesystem::path installedDirectory() const { return root_ / "Installed"; }
    void showBanner(const std::string& text);
    void reapply(bool evaluateLive);
    std::string readExtensionFile(const InstalledExtension& e, const std::string& rel) const;
    nlohmann::json pageConfig(const InstalledExtension& e, const std::string& channel, const std::string& context,
                              const std::string& pageToken) const;
    std::string contentWrapper(const InstalledExtension& e, size_t scriptIndex) const;
    void dispatchToContexts(const std::string& id, const std::string& event, const nlohmann::json& payload, bool popup,
                            bool pages, bool worlds);
    void runAction(const std::string& sender, const std::string& action, const nlohmann::json& payload,
                   const std::optional<std::string>& tabID, WebView* source, bool fromContentScript,
                   ScriptMessageReply reply);
    // A private tab this extension is not allowed in.
    bool isClosedPrivateTab(const InstalledExtension& e, const std::string& tabID) const;
    nlohmann::json tabObject(const InstalledExtension& e, const ExtensionTabInfo& t);
    void deliverMessage(const std::string& id, WebView* view, const std::string& world, const nlohmann::json& message,
                        const nlohmann::json& sender, ScriptMessageReply reply);
    nlohmann::json& storageArea(const std::string& id, const std::string& area);
    void saveStorage(const std::string& id, const std::string& area);
    void storageChanged(const std::string& id);

    std::filesystem::path root_;
    std::filesystem::path builtInSources_;
    Scheduler* scheduler_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, std::map<std::string, nlohmann::json>> storage_;
    // Damaged files that stayed where they were: never written over.
    std::set<std::filesystem::path> storageWriteBlocked_;
    bool registryWriteBlocked_ = false;
    uint64_t embeddedStorageGeneration_ = 0;
    std::map<std::string, int> numericTabIDs_;
    std::set<std::pair<std::string, std::string>> activeTabGrants_;                    // (extension, tab)
    std::map<WebView*, std::vector<std::pair<std::string, std::string>>> pageTokens_;  // view -> (id, token)
    std::map<std::string, std::string> scriptTemplates_;
};

}  // namespace ostrel
