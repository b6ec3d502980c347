/*
 * A factory creates the views, gives each its data store and remembers them, so a test can reach a
 * view that the code under test owns. Calls into a view are mostly recorded or counted without any
 * effect on its state or any event to the delegate. The test then sets the public fields or uses
 * the play functions and finishLoad() to act as the page. Data stores work the same way, but they
 * answer at once.
 */
#pragma once
// A web view that records what it was asked to do and lets a test play the page's events.
#include "platform/WebView.h"
#include "platform/WebsiteDataStore.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::fakes {

// Answers run inside the call, before it returns. The data types asked for are ignored.
class FakeWebsiteDataStore : public WebsiteDataStore {
public:
    explicit FakeWebsiteDataStore(bool persistent) : persistent_(persistent) {}
    bool isPersistent() const override { return persistent_; }
    void fetchDataRecords(const std::vector<WebsiteDataType>&,
                          std::function<void(std::vector<WebsiteDataRecord>)> done) override {
        // Delivers whatever the test put in records, so done must be callable here, while the
        // removal functions accept an empty one.
        done(records);
    }
    void removeData(const std::vector<WebsiteDataType>&, const std::vector<WebsiteDataRecord>& r,
                    std::function<void()> done) override {
        // Removal is only logged: records keeps its entries, and a later fetch returns them again.
        removed.insert(removed.end(), r.begin(), r.end());
        if (done) done();
    }
    void removeAllData(const std::vector<WebsiteDataType>&, std::function<void()> done) override {
        ++removeAllCount;
        if (done) done();
    }
    std::vector<WebsiteDataRecord> records;
    std::vector<WebsiteDataRecord> removed;
    int removeAllCount = 0;

private:
    bool persistent_;
};

class FakeWebView : public WebView {
public:
    struct Load {
        std::string url;
        // For file loads this is useProtocolCachePolicy, filled in by loadFileURL(), which is
        // given no policy.
        RequestCachePolicy cachePolicy;
        bool isFile;
    };

    explicit FakeWebView(WebViewConfiguration config);
    ~FakeWebView() override;

    void setDelegate(WebViewDelegate* d) override { delegate = d; }
    std::optional<std::string> url() const override { return currentURL; }
    std::optional<std::string> title() const override { return currentTitle; }
    double estimatedProgress() const override { return progress; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    bool isLoading() const override { return loading; }
    ConnectionSecurity connectionSecurity() const override { return security; }
    // Plays a committed load's connection report.
    void playConnectionSecurity(ConnectionSecurity s) {
        // Stored first, so that connectionSecurity() already agrees with s when the delegate is
        // told.
        security = s;
        if (delegate) delegate->webViewConnectionSecurityChanged(s);
    }

    // Asking for a load leaves url(), title() and progress as they were; they move when the test
    // calls finishLoad() or sets the fields.
    void loadRequest(const std::string& u, RequestCachePolicy p, double) override { loads.push_back({u, p, false}); }
    void loadFileURL(const std::string& u, const std::string& access) override {
        loads.push_back({u, RequestCachePolicy::useProtocolCachePolicy, true});
        // Holds the access path of the latest file load only, unlike loads, which keeps them all.
        readAccess = access;
    }
    void reload() override { ++reloadCount; }
    void reloadFromOrigin() override { ++reloadFromOriginCount; }
    void stopLoading() override { ++stopCount; }
    // Counts the request without touching back or forward, which a test sets by hand to steer
    // canGoBack() and canGoForward().
    void goBack() override { ++backCount; }
    void goForward() override { ++forwardCount; }
    double pageZoom() const override { return zoom; }
    void setPageZoom(double z) override { zoom = z; }
    void evaluateJavaScript(const std::string& script, std::function<void(const JavaScriptResult&)> completion,
                            const std::string& world) override;
    // Together with the clearing call below, this keeps the scripts installed now, not a history:
    // add two, remove all, add one leaves one. Rule lists behave alike.
    void addUserScript(const UserScript& s) override { userScripts.push_back(s); }
    void removeAllUserScripts() override { userScripts.clear(); }
    void addContentRuleList(const std::string& id) override { ruleLists.push_back(id); }
    void removeAllContentRuleLists() override { ruleLists.clear(); }
    // The name is kept and the second argument dropped, so registering one name twice gives two
    // entries, and a single unregister removes both.
    void registerScriptMessageChannel(const std::string& n, const std::string&) override { channels.push_back(n); }
    void unregisterScriptMessageChannel(const std::string& n, const std::string&) override;
    void registerScriptMessageReplyChannel(const std::string& n, const std::string&) override {
        replyChannels.push_back(n);
    }
    void unregisterScriptMessageReplyChannel(const std::string& n, const std::string&) override {
        // Reply channels have their own list, so a plain channel of the same name is unaffected.
        std::erase(replyChannels, n);
    }
    void setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler) override { schemeHandler = std::move(handler); }
    std::vector<std::string> replyChannels;
    std::shared_ptr<URLSchemeHandler> schemeHandler;
    std::optional<std::vector<uint8_t>> interactionState() const override { return state; }
    bool restoreInteractionState(const std::vector<uint8_t>& s) override {
        // The bytes are kept for inspection even when acceptsState makes the restore report
        // failure. state is not changed, so interactionState() does not return what was restored.
        restoredState = s;
        return acceptsState;
    }
    // dataStore is null until makeWebView() sets it. A test that constructs a view directly must
    // assign one before this is called.
    WebsiteDataStore& websiteDataStore() override { return *dataStore; }
    void removeFromSuperview() override { removedFromSuperview = true; }
    // Downloads asked of the view wait here until the test hands over an engine download.
    void startDownload(const std::string& url, std::function<void(std::shared_ptr<WebDownload>)> completion) override {
        // The completion is stored unchecked and runs only when the test calls it, so a test can
        // also leave a download request hanging.
        downloadRequests.emplace_back(url, std::move(completion));
    }
    std::vector<std::pair<std::string, std::function<void(std::shared_ptr<WebDownload>)>>> downloadRequests;

    // Plays a successful load: start, url, title, finish.
    void finishLoad(const std::string& url, const std::string& title);
    // Plays what the engine does for a page's new window: asks the delegate for a view, and once that
    // view is about to be shown tells it the page's window features.
    WebView* playCreateWebView(const std::string& url);
    // Separate from playCreateWebView() so a test can look at the new view before it is shown.
    // Call it on the created view, since it informs this view's own delegate.
    void playReadyToShow(const WindowFeatures& features = {});

    // The configuration as passed at creation; later calls on the view do not update it.
    WebViewConfiguration configuration;
    WebViewDelegate* delegate = nullptr;
    std::optional<std::string> currentURL;
    std::optional<std::string> currentTitle;
    double progress = 0;
    bool back = false, forward = false, loading = false;
    ConnectionSecurity security = ConnectionSecurity::none;
    double zoom = 1.0;
    std::vector<Load> loads;
    std::string readAccess;
    int reloadCount = 0, reloadFromOriginCount = 0, stopCount = 0, backCount = 0, forwardCount = 0;
    std::vector<UserScript> userScripts;
    std::vector<std::string> ruleLists;
    std::vector<std::string> channels;
    std::optional<std::vector<uint8_t>> state;
    std::optional<std::vector<uint8_t>> restoredState;
    bool acceptsState = true;
    bool removedFromSuperview = false;
    // Scripts evaluated, and how a test answers them: pending completions wait until answered.
    std::vector<std::string> evaluatedScripts;
    std::vector<std::string> evaluatedWorlds;  // the world of each evaluated script ("" the page's)
    std::deque<std::function<void(const JavaScriptResult&)>> pendingScripts;
    // Shared, because related views and views given the same store must see the same records and
    // removals.
    std::shared_ptr<FakeWebsiteDataStore> dataStore;
    bool* destroyedFlag = nullptr;
};

class FakeWebViewFactory : public WebViewFactory {
public:
    ~FakeWebViewFactory() override;
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    // Every view made so far, still alive or not (null once destroyed).
    std::vector<FakeWebView*> views;
    // The slot of the newest view, which is null once that view is destroyed even if older ones
    // still live.
    FakeWebView* last() const { return views.empty() ? nullptr : views.back(); }
    int liveCount() const;
    // The store of views that ask for nothing else. It exists before any view, so a test can fill
    // its records first.
    std::shared_ptr<FakeWebsiteDataStore> persistentStore = std::make_shared<FakeWebsiteDataStore>(true);
};

}  // namespace ostrel::fakes
