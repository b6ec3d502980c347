/*
 * Checks the layout rules of a tab strip: the common tab width for a strip and tab count, what one
 * tab shows at a given width, which state icon it gets and which double clicks count. The first
 * three run from tables, where a row is one input with its expected answer. DoubleClickDebouncer
 * carries state from call to call, so the order of calls in the last test matters.
 */
#include "ui/model/TabStripLayout.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::ui;

TEST(TabStripLayout, CommonWidthTable) {
    struct Case {
        double strip;
        int tabs;
        double width;
    };
    // The strip loses 20, then 36, then 4 for each gap between tabs; the rest is shared out and
    // held between 52 and 240. Five tabs in 800 get (780 - 36 - 16) / 5 = 145.6. Fourteen would
    // get 692 / 14, about 49.4, so they are given 52.
    const Case cases[] = {
        {800, 1, 240},
        {800, 5, 145.6},
        {800, 13, (780.0 - 36 - 48) / 13},
        {800, 14, 52},
        {800, 300, 52},
        {800, 0, 240},
        {10, 3, 52},
        {-50, 1, 52},
        {56, 1, 52},
        {20 + 36 + 100, 1, 100},
        {20 + 36 + 300, 1, 240},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(compactTabWidthForStrip(c.strip, c.tabs), c.width, 1e-9) << c.strip << " px, " << c.tabs << " tabs";
    }
    EXPECT_NEAR(compactTabWidthForStrip(800, 13), 53.538, 1e-3);
    // The free function with odd bounds: max wins over min only when strictly greater.
    EXPECT_EQ(compactTabWidth(1000, 2, 300, 200, 4, 36), 200);
    EXPECT_EQ(compactTabWidth(1000, -1, 52, 240, 4, 36), 240);
}

TEST(TabStripLayout, WhatATabShowsByWidthActiveAndHover) {
    struct Case {
        double width;
        bool active, hovered;
        bool close, title;
        double padding;
    };
    // At 53 the close button of an active or hovered tab takes the title's place; at 60 an active
    // tab has room for both. Padding grows from 6 to 8 at 70, and an idle tab gets its close
    // button at 80.
    const Case cases[] = {
        {53, true, false, true, false, 6},  {53, false, false, false, true, 6}, {53, false, true, true, false, 6},
        {60, true, false, true, true, 6},   {60, false, false, false, true, 6}, {69.9, false, false, false, true, 6},
        {70, false, false, false, true, 8}, {79, false, false, false, true, 8}, {80, false, false, true, true, 8},
        {240, false, false, true, true, 8},
    };
    for (const auto& c : cases) {
        auto l = tabItemLayout(c.width, c.active, c.hovered);
        EXPECT_EQ(l.showsCloseButton, c.close) << c.width << c.active << c.hovered;
        EXPECT_EQ(l.showsTitle, c.title) << c.width << c.active << c.hovered;
        EXPECT_EQ(l.horizontalPadding, c.padding) << c.width;
    }
}

TEST(TabStripLayout, StateIconFirstMatchWins) {
    auto tab = [](bool loading, bool hibernated, bool stale, bool isPrivate) {
        BrowserTab t;
        t.isLoading = loading;
        t.isHibernated = hibernated;
        t.isSnapshotStale = stale;
        t.isPrivate = isPrivate;
        return t;
    };
    struct Case {
        BrowserTab tab;
        bool icon;
        TabStateIcon expected;
        const char* help;
    };
    // Rows run from the strongest state down: loading, hibernated, stale, private, site icon,
    // globe. The first row sets all four flags and still expects the spinner.
    const Case cases[] = {
        {tab(true, true, true, true), true, TabStateIcon::spinner, ""},
        {tab(false, true, true, false), true, TabStateIcon::hibernatedThumbnail, kHibernatedTabHelp},
        {tab(false, true, false, true), false, TabStateIcon::hibernatedSymbol, kHibernatedTabHelp},
        {tab(false, false, true, false), true, TabStateIcon::staleThumbnail, kStaleSnapshotTabHelp},
        {tab(false, false, true, false), false, TabStateIcon::staleSymbol, kStaleSnapshotTabHelp},
        {tab(false, false, false, true), false, TabStateIcon::privateSymbol, ""},
        {tab(false, false, false, false), true, TabStateIcon::siteIcon, ""},
        {tab(false, false, false, false), false, TabStateIcon::globe, ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        auto choice = tabStateIcon(c.tab, c.icon);
        EXPECT_EQ(choice.icon, c.expected) << "row " << row;
        EXPECT_EQ(choice.help, c.help) << "row " << row;
        ++row;
    }
}

TEST(TabStripLayout, DoubleClicksAreDebounced) {
    DoubleClickDebouncer d;
    EXPECT_FALSE(d.accept(1, 10.0));
    EXPECT_TRUE(d.accept(2, 10.0));
    EXPECT_FALSE(d.accept(3, 10.1));   // the triple click's third click
    EXPECT_FALSE(d.accept(2, 10.2));   // 0.2 s after the last: one tab
    EXPECT_FALSE(d.accept(2, 10.25));  // exactly the interval is not more than it
    // A refused click does not move the reference time: the last accepted one was at 10.0, so 10.3
    // is 0.3 s later and counts.
    EXPECT_TRUE(d.accept(2, 10.3));
    EXPECT_TRUE(d.accept(2, 10.6));
    // The first double click counts even right after the clock's start.
    DoubleClickDebouncer early;
    EXPECT_TRUE(early.accept(2, 0.1));
}
