#include "fakes/FakeWebView.h"

#include <algorithm>

namespace ostrel::fakes {

namespace {
std::vector<FakeWebViewFactory*> gFactories;
}

FakeWebView::FakeWebView(WebViewConfiguration config) : configuration(std::move(config)) {}

FakeWebView::~FakeWebView() {
    for (auto* f : gFactories) {
        for (auto*& v : f->views) {
            if (v == this) v = nullptr;
        }
    }
}

void FakeWebView::evaluateJavaScript(const std::string& script, std::function<void(const JavaScriptResult&)> completion,
                                     const std::string& world) {
    evaluatedScripts.push_back(script);
    evaluatedWorlds.push_back(world);
    if (completion) pendingScripts.push_back(std::move(completion));
}

void FakeWebView::unregisterScriptMessageChannel(const std::string& n, const std::string&) {
    channels.erase(std::remove(channels.begin(), channels.end(), n), channels.end());
}

void FakeWebView::finishLoad(const std::string& u, const std::string& t) {
    if (delegate) delegate->webViewDidStartProvisionalNavigation();
    currentURL = u;
    if (delegate) delegate->webViewURLChanged(u);
    currentTitle = t;
    if (delegate) delegate->webViewTitleChanged(t);
    progress = 1.0;
    if (delegate) delegate->webViewEstimatedProgressChanged(1.0);
    if (delegate) delegate->webViewDidFinishNavigation();
}

std::unique_ptr<WebView> FakeWebViewFactory::makeWebView(const WebViewConfiguration& configuration) {
    if (std::find(gFactories.begin(), gFactories.end(), this) == gFactories.end()) gFactories.push_back(this);
    auto view = std::make_unique<FakeWebView>(configuration);
    view->dataStore = configuration.usesNonPersistentDataStore ? std::make_shared<FakeWebsiteDataStore>(false)
                                                               : persistentStore;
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
