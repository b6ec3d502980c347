// The parts the session is made of, on their own.
#include "core/browser/SiteIconBook.h"
#include "core/omnibox/SiteIconStore.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(SiteIconBook, ADeclaredIconArrivingDuringARequestIsTriedOnceThatRequestFindsNothing) {
    fakes::ManualScheduler clock;
    fakes::FakeHttpClient http{clock};
    fakes::FakeImageDecoder decoder;
    SiteIconStore store(http, decoder, std::nullopt, clock);
    SiteIconBook book(&store, &decoder, clock);
    http.respond("https://d.example/declared.png", 200, "IMG 16x16", {{"Content-Type", "image/png"}});

    book.request("https://d.example/", "", false);
    book.request("https://d.example/page", "https://d.example/declared.png", false);  // waits its turn
    for (int i = 0; i < 20 && !book.icon("https://d.example/"); ++i) {
        clock.runPending();
        store.drainDiskQueue();
        SiteIconBook::drainDecoding();
        clock.runPending();
    }
    ASSERT_NE(book.icon("https://d.example/x"), nullptr);
    EXPECT_EQ(http.requestCount("https://d.example/declared.png"), 1);
    EXPECT_EQ(book.icons.get().size(), 1u);
}

TEST(SiteIconBook, WithoutAStoreNothingIsAskedFor) {
    fakes::ManualScheduler clock;
    SiteIconBook book(nullptr, nullptr, clock);
    book.request("https://a.example/", "https://a.example/i.png", false);
    clock.runPending();
    EXPECT_EQ(book.icon("https://a.example/"), nullptr);
}
