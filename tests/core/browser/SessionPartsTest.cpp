// The parts the session is made of, on their own.
#include "core/browser/OmniboxState.h"
#include "core/browser/SiteIconBook.h"
#include "core/omnibox/SiteIconStore.h"
#include "fakes/FakeHttpClient.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
OmniboxSuggestion row(const std::string& url) {
    OmniboxSuggestion s;
    s.url = url;
    s.title = url;
    return s;
}
}  // namespace

TEST(OmniboxState, RowsSelectionAndTheFollowedAddressStayConsistent) {
    OmniboxState state;
    state.showSuggestions({row("https://a.example/"), row("https://b.example/")});
    EXPECT_TRUE(state.isShowingSuggestions.get());
    EXPECT_EQ(state.selectedIndex.get(), -1);
    state.setSelectedIndex(1);
    EXPECT_EQ(state.visibleSuggestions().size(), 2u);

    // A new list starts with nothing highlighted; an empty one hides the panel.
    state.showSuggestions({row("https://c.example/")});
    EXPECT_EQ(state.selectedIndex.get(), -1);
    state.showSuggestions({});
    EXPECT_FALSE(state.isShowingSuggestions.get());

    // Hidden rows are never what a submission is judged against.
    state.showSuggestions({row("https://d.example/")});
    state.setShowingSuggestions(false);
    EXPECT_TRUE(state.visibleSuggestions().empty());
    state.dismissSuggestions();
    EXPECT_TRUE(state.suggestions.get().empty());

    // The field follows the page only while the user is not editing it.
    state.followPage("page.example/1");
    EXPECT_EQ(state.text.get(), "page.example/1");
    state.setFocused(true);
    state.setText("typed");
    state.followPage("page.example/2");
    EXPECT_EQ(state.text.get(), "typed");
    state.setSelectedIndex(-7);
    EXPECT_EQ(state.selectedIndex.get(), -1);
}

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
