// The parts the session is made of, on their own.
#include "core/browser/SiteIconBook.h"
#include "core/omnibox/SiteIconStore.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;

TEST(SiteIconBook, ADeclaredIconArrivingDuringARequestIsTriedOnceThatRequestFindsNothing) {
    fakes::ManualScheduler clock;
    fakes::FakeHttpClient http{clock};
    fakes::FakeImageDecoder decoder;
    SiteIconStore store(http, decoder, std::nullopt, clock);
    SiteIconBook book(&store, &decoder, clock);
    // Just the declared address has an answer, so the first request, which names no icon, finds
    // nothing and the waiting one gets its turn.
    http.respond("https://d.example/declared.png", 200, "IMG 16x16", {{"Content-Type", "image/png"}});

    book.request("https://d.example/", "", false);
    book.request("https://d.example/page", "https://d.example/declared.png", false);  // waits its turn
    // Each pass moves the work one round further: answers from the client, the store's disk queue,
    // the decoding, then the decoded result back on the clock. The limit of 20 turns a lost icon
    // into a failed check instead of an endless loop.
    for (int i = 0; i < 20 && !book.icon("https://d.example/"); ++i) {
        clock.runPending();
        store.drainDiskQueue();
        SiteIconBook::drainDecoding();
        clock.runPending();
    }
    // A path never requested finds the icon, because icons are kept per host. That is also why two
    // requests leave one entry.
    ASSERT_NE(book.icon("https://d.example/x"), nullptr);
    EXPECT_EQ(http.requestCount("https://d.example/declared.png"), 1);
    EXPECT_EQ(book.icons.get().size(), 1u);
}

namespace {
// The hosts asked for anything, in the order of their first request.
std::vector<std::string> askedHosts(const fakes::FakeHttpClient& http) {
    std::vector<std::string> hosts;
    for (const auto& url : http.requestedURLs()) {
        std::string host = url.substr(8, url.find('/', 8) - 8);
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    return hosts;
}
}  // namespace

TEST(SiteIconBook, HostsInTurnAreAskedAFewAtATimeInTheirOrderAndOncePerHost) {
    fakes::ManualScheduler clock;
    fakes::FakeHttpClient http{clock};
    // Answers take a second, so before the clock advances only the lookups started together are
    // visible.
    http.setLatency(Scheduler::Duration(1));
    fakes::FakeImageDecoder decoder;
    SiteIconStore store(http, decoder, std::nullopt, clock);
    SiteIconBook book(&store, &decoder, clock);
    http.respond("https://h1.example/favicon.ico", 200, "IMG 16x16", {{"Content-Type", "image/x-icon"}});
    auto settle = [&] {
        clock.runPending();
        store.drainDiskQueue();
        SiteIconBook::drainDecoding();
        clock.runPending();
    };

    book.request("https://direct.example/", "", false);  // asked outside the turns, and not again
    book.requestInTurn({"https://h0.example/a", "https://direct.example/b", "https://h0.example/c", "not an address",
                        "https://h1.example/", "https://h2.example/", "https://h3.example/", "https://h4.example/",
                        "https://h5.example/"});
    settle();
    ASSERT_EQ(SiteIconBook::kLookupsInTurn, 4u);
    // Four turns plus the direct request make five hosts. The repeated h0, the already asked
    // direct.example and the text that is no address use up no turn.
    EXPECT_EQ(askedHosts(http),
              (std::vector<std::string>{"direct.example", "h0.example", "h1.example", "h2.example", "h3.example"}));
    for (int i = 0; i < 40 && askedHosts(http).size() < 7; ++i) {
        clock.advance(Scheduler::Duration(1));
        settle();
    }
    EXPECT_EQ(askedHosts(http), (std::vector<std::string>{"direct.example", "h0.example", "h1.example", "h2.example",
                                                          "h3.example", "h4.example", "h5.example"}));
    // More time after the last host was first asked, so that a repeated request would show in the
    // counts below.
    for (int i = 0; i < 40; ++i) {
        clock.advance(Scheduler::Duration(1));
        settle();
    }
    EXPECT_NE(book.icon("https://h1.example/x"), nullptr);
    // These hosts have no icon to give, and a lookup that found nothing must not be repeated. The
    // first two were also named twice.
    for (const char* host : {"direct", "h0", "h4", "h5"}) {
        EXPECT_EQ(http.requestCount(std::string("https://") + host + ".example/favicon.ico"), 1) << host;
    }
}

TEST(SiteIconBook, WithoutAStoreNothingIsAskedFor) {
    fakes::ManualScheduler clock;
    // With no store a request is dropped quietly, even one that declares an icon.
    SiteIconBook book(nullptr, nullptr, clock);
    book.request("https://a.example/", "https://a.example/i.png", false);
    clock.runPending();
    EXPECT_EQ(book.icon("https://a.example/"), nullptr);
}
