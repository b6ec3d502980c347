/*
 * Checks when the session asks for site icons, how often, and for which tabs, using a fake HTTP
 * client and image decoder. The harness replaces the session it inherits with one wired to its own
 * icon store; requests then pass through the clock's pending tasks, the store's disk queue and the
 * decoding work, so a test has to drive these in turn before an icon appears.
 */
#include "BrowserSessionTestSupport.h"

#include "core/omnibox/SiteIconStore.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace ostrel;
using testsupport::SessionHarness;

namespace {

struct IconHarness : SessionHarness {
    // With saved tabs, the session starts by restoring them.
    explicit IconHarness(const std::vector<PersistedTabState>& saved = {})
        : SessionHarness(!saved.empty(), false), store(http, decoder, std::nullopt, clock()) {
        if (!saved.empty()) stateStore.saveTabSession(saved, true);
        BrowserSessionEnvironment env;
        env.settings = &settings;
        env.libraryStore = &library;
        env.webViewFactory = &factory;
        env.workspace = &workspace;
        env.scheduler = &clock();
        env.siteIconStore = &store;
        env.imageDecoder = &decoder;
        env.tabServices = &tabs.services;
        // The inherited session is destroyed before its successor is built, so two sessions are
        // never attached to the same stores at once.
        session.reset();
        session = std::make_unique<BrowserSession>(stateStore, monitor, extensions, !saved.empty(), env);
    }
    // The members below are destroyed before those of the base class. The session holds pointers
    // to the store and the decoder, so it has to go first.
    ~IconHarness() { session.reset(); }
    // Icons are decoded on a worker thread: run what is due, wait for the decodes, run their results.
    bool settle(const std::string& url) {
        // One round may only get a request as far as the next stage, so the stages are repeated
        // until the icon is there. The limit of 20 makes a missing icon a failed check and not an
        // endless loop.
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
    // Built from http and decoder, so it has to be declared after them.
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
    // Equal pointers show that both tabs share one decoded image.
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
    // Even an icon the page itself declares must not be fetched for a private tab, since the
    // request would leave a trace of the visit.
    h.s().refreshSiteIcon(priv.id, "https://p.example/icon.png");
    h.s().refreshSiteIcon(h.s().tabs.get()[0].id, "");
    h.advance(1);
    EXPECT_EQ(h.http.requestCount(), 0);
    EXPECT_EQ(h.s().siteIcon(*h.s().tab(priv.id)), nullptr);
}

TEST(BrowserSessionSiteIcons, RestoredTabsAskForIconsOnlyOnceThePageInFrontHasLoadedOrAfterAWhile) {
    const std::vector<PersistedTabState> saved = {
        {"A", "https://a.example/", "A", false, 100},
        {"B", "https://b.example/", "B", true, 200},
        {"C", "https://c.example/", "C", false, 300},
    };
    struct Case {
        bool frontLoads;
        double quietFor;  // seconds after which nothing has been asked yet
        double askedBy;   // seconds by which every host has been asked
    };
    // Each case brackets a delay: with the front page loaded, requests start between 0.2 and 0.3 s
    // later; if it never loads, they start between 2.9 and 3.1 s.
    for (const auto& c : {Case{true, 0.2, 0.3}, Case{false, 2.9, 3.1}}) {
        SCOPED_TRACE(c.frontLoads ? "the front page loads" : "the front page never loads");
        IconHarness h(saved);
        ASSERT_EQ(h.activeID(), "B");
        if (c.frontLoads) h.viewOf("B")->finishLoad("https://b.example/", "B");
        h.advance(c.quietFor);
        EXPECT_EQ(h.http.requestCount(), 0);
        h.advance(c.askedBy - c.quietFor);
        // What has come due may still sit in the disk queue or among the pending tasks, so both
        // are run before the requests are read.
        h.store.drainDiskQueue();
        h.clock().runPending();
        auto urls = h.http.requestedURLs();
        ASSERT_FALSE(urls.empty());
        EXPECT_EQ(urls.front().rfind("https://b.example/", 0), 0u) << urls.front();  // the front tab's first
        for (const char* host : {"https://a.example/", "https://c.example/"}) {
            // Only the host is compared, because the path asked for first is not the point here.
            EXPECT_TRUE(std::any_of(urls.begin(), urls.end(), [&](const auto& u) { return u.rfind(host, 0) == 0; }))
                << host;
        }
    }
}
