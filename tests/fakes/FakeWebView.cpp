/*
 * Views and factories find each other through a file-wide list: a factory enters it on its first
 * makeWebView() and leaves it when destroyed, and a dying view clears its slot in every listed
 * factory. The play functions act as the engine, updating the view's fields and calling the
 * delegate in turn. Script completions are queued, not run, so a test decides when and with what
 * they answer.
 */
#include "fakes/FakeWebView.h"

#include <algorithm>

namespace ostrel::fakes {

namespace {
// Going through this list rather than a back pointer lets a view outlive its factory: its
// destructor then finds no slot to clear.
std::vector<FakeWebViewFactory*> gFactories;
}

FakeWebView::FakeWebView(WebViewConfiguration config) : configuration(std::move(config)) {}

FakeWebView::~FakeWebView() {
    for (auto* f : gFactories) {
        // The reference to the pointer is needed so that the assignment changes the slot itself.
        for (auto*& v : f->views) {
            if (v == this) v = nullptr;
        }
    }
}

void FakeWebView::evaluateJavaScript(const std::string& script, std::function<void(const JavaScriptResult&)> completion,
                                     const std::string& world) {
    evaluatedScripts.push_back(script);
    evaluatedWorlds.push_back(world);
    // Scripts without a completion add nothing here, so indexes can differ: if the second of three
    // scripts has none, pendingScripts[1] belongs to evaluatedScripts[2].
    if (completion) pendingScripts.push_back(std::move(completion));
}

void FakeWebView::unregisterScriptMessageChannel(const std::string& n, const std::string&) {
    channels.erase(std::remove(channels.begin(), channels.end(), n), channels.end());
}

void FakeWebView::finishLoad(const std::string& u, const std::string& t) {
    if (delegate) delegate->webViewDidStartProvisionalNavigation();
    // Each field is set before its notification, so a delegate that reads it back sees the new
    // value. The delegate is tested anew at each step because a callback may have cleared it.
    currentURL = u;
    if (delegate) delegate->webViewURLChanged(u);
    currentTitle = t;
    if (delegate) delegate->webViewTitleChanged(t);
    progress = 1.0;
    if (delegate) delegate->webViewEstimatedProgressChanged(1.0);
    if (delegate) delegate->webViewDidFinishNavigation();
}

WebView* FakeWebView::playCreateWebView(const std::string& u) {
    if (!delegate) return nullptr;
    NavigationAction action;
    action.url = u;
    action.hasTargetFrame = false;
    action.targetIsMainFrame = false;
    return delegate->webViewCreateWebView(action);
}

void FakeWebView::playReadyToShow(const WindowFeatures& features) {
    if (delegate) delegate->webViewReadyToShow(features);
}

std::unique_ptr<WebView> FakeWebViewFactory::makeWebView(const WebViewConfiguration& configuration) {
    if (std::find(gFactories.begin(), gFactories.end(), this) == gFactories.end()) gFactories.push_back(this);
    auto view = std::make_unique<FakeWebView>(configuration);
    view->dataStore =
        configuration.usesNonPersistentDataStore ? std::make_shared<FakeWebsiteDataStore>(false) : persistentStore;
    // A related view, or one given a store, shares that store as the engine's views do.
    if (auto* related = dynamic_cast<FakeWebView*>(configuration.relatedTo)) {
        // A related view wins over both the non-persistent flag and a given store.
        view->dataStore = related->dataStore;
    } else if (auto* given = dynamic_cast<FakeWebsiteDataStore*>(configuration.dataStore)) {
        for (auto* other : views) {
            // The configuration has only a plain pointer, so the shared owner is looked up among
            // the living views. If none holds that store, the default chosen above remains.
            if (other && other->dataStore.get() == given) view->dataStore = other->dataStore;
        }
        if (given == persistentStore.get()) view->dataStore = persistentStore;
    }
    views.push_back(view.get());
    return view;
}

FakeWebViewFactory::~FakeWebViewFactory() {
    gFactories.erase(std::remove(gFactories.begin(), gFactories.end(), this), gFactories.end());
}

int FakeWebViewFactory::liveCount() const {
    return static_cast<int>(std::count_if(views.begin(), views.end(), [](FakeWebView* v) { return v != nullptr; }));
}

}  // namespace ostrel::fakes
