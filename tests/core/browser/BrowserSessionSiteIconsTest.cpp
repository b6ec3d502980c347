#include "BrowserSessionTestSupport.h"

#include "core/omnibox/SiteIconStore.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {

struct IconHarness : SessionHarness {
    IconHarness() : SessionHarness(false, false), store(http, decoder, std::nullopt, clock()) {
        BrowserSessionEnvironment env;
        env.settings = &settings;
        env.libraryStore = &library;
        env.webViewFactory = &factory;
        env.workspace = &workspace;
        env.scheduler = &clock();
        env.siteIconStore = &store;
        env.imageDecoder = &decoder;
        env.tabServices = &tabs.services;
        session.reset();
        session = std::make_unique<BrowserSession>(stateStore, monitor, extensions, false, env);
    }
    ~IconHarness() { session.reset(); }
    // Icons are decoded on a worker thread: run what is due, wait for the decodes, run their results.
    bool settle(const std::string& url) {
        for (int i = 0; i < 20 && !s().siteIcon(url); ++i) {
            clock().runPending();
            store.drainDiskQueue();
            BrowserSession::drainSiteIconDecoding();
            clock().runPending();
        }
        return s().siteIcon(url) != nullptr;
    }
    fakes::FakeHttpClient http{clock()};
    fakes::FakeImageDecoder decoder;
    SiteIconStore store;
};

}  // namespace

TEST(BrowserSessionSiteIcons, TwoTabsOnOneHostCauseOneFetchAndBothShowTheIcon) {
    IconHarness h;
    h.http.respond("https://a.example/favicon.ico", 200, "IMG 32x32", {{"Content-Type", "image/x-icon"}});
    auto one = h.s().createTab("https://a.example/one", false, false);
    auto two = h.s().createTab("https://a.example/two", false, false);
    h.s().refreshSiteIcons();
    ASSERT_TRUE(h.settle("https://a.example/"));
    EXPECT_EQ(h.http.requestCount("https://a.example/favicon.ico"), 1);
    EXPECT_EQ(h.s().siteIcon(*h.s().tab(one.id)), h.s().siteIcon(*h.s().tab(two.id)));
    // Once there, later requests (even with a declared icon) fetch nothing.
    size_t before = h.http.requestCount();
    h.s().requestSiteIcon("https://a.example/x", "https://a.example/declared.png");
    h.advance(1);
    EXPECT_EQ(h.http.requestCount(), static_cast<int>(before));
}

TEST(BrowserSessionSiteIcons, PrivateTabsAndTheStartPageShowAndAskNothing) {
    IconHarness h;
    auto priv = h.s().createTab("https://p.example/", true, false);
    h.s().refreshSiteIcon(priv.id, "https://p.example/icon.png");
    h.s().refreshSiteIcon(h.s().tabs.get()[0].id, "");
    h.advance(1);
    EXPECT_EQ(h.http.requestCount(), 0);
    EXPECT_EQ(h.s().siteIcon(*h.s().tab(priv.id)), nullptr);
}
