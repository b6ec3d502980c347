/*
 * Checks a strict colour reader: six hex digits after at most one "#", with blanks allowed only
 * around the whole text, and no value for anything else.
 */
#include "ui/model/ExtensionColorHelper.h"

#include <gtest/gtest.h>

using namespace ostrel::ui;

TEST(ExtensionColorHelper, AcceptedSpellingsGiveOneColour) {
    const RGBColor expected{0x10 / 255.0, 0xB9 / 255.0, 0x81 / 255.0, 1.0};
    for (const char* text : {"#10B981", "#10b981", "10B981", "  #10B981\n", "\t10b981 "}) {
        auto c = ExtensionColorHelper::color(text);
        ASSERT_TRUE(c.has_value()) << text;
        EXPECT_EQ(*c, expected) << text;
    }
    auto white = ExtensionColorHelper::color("#ffffff");
    ASSERT_TRUE(white);
    // Each digit pair is divided by 255, so FF gives exactly 1.0 and 00 exactly 0.0.
    EXPECT_EQ(white->red, 1.0);
    EXPECT_EQ(ExtensionColorHelper::color("000000")->blue, 0.0);
}

TEST(ExtensionColorHelper, MalformedTextsGiveNone) {
    // "#10+981" has six characters after the "#", so checking the length alone would let it
    // through.
    for (const char* text : {"", "#", "##10B981", "#10B98", "#10B9811", "#FFF", "#10+981", "#10B98G", "# 10B981",
                             "0x10B981", "#10B9 81"}) {
        EXPECT_FALSE(ExtensionColorHelper::color(text).has_value()) << '"' << text << '"';
    }
}
