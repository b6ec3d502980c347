#include "ui/model/BookmarkColor.h"

#include <gtest/gtest.h>

using namespace ostrel::ui;

TEST(BookmarkColor, ReadsTheNumberAtTheStartOfTheText) {
    auto rgb = [](int r, int g, int b) { return RGBColor{r / 255.0, g / 255.0, b / 255.0, 1.0}; };
    const RGBColor blue = rgb(0x25, 0x63, 0xEB);
    struct Case {
        const char* text;
        std::optional<RGBColor> color;
    } cases[] = {
        {"#2563EB", blue},
        {"2563eb", blue},
        {"  #2563EB\n", blue},
        {" 2563EBzz", blue},  // reading stops at the first non-digit
        {"0x2563EB", blue},
        {"#0X2563eb", blue},
        {"##25#63EB", blue},           // every "#" goes, wherever it stands
        {"# 2563EB", blue},            // blanks before the number are skipped
        {"FF2563EB", blue},            // only the lowest 24 bits count
        {"#FFF", rgb(0, 0x0F, 0xFF)},  // a number, not a short form
        {"7", rgb(0, 0, 7)},
        {"0xZZ", rgb(0, 0, 0)},                           // the "0" is read, "xZZ" is not
        {"12345678901234567890", rgb(0xFF, 0xFF, 0xFF)},  // too long: the largest number
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"#", std::nullopt},
        {"zz2563EB", std::nullopt},
        {"-2563EB", std::nullopt},
        {"+2563EB", std::nullopt},
        {"蓝色", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bookmarkColor(c.text), c.color) << '"' << c.text << '"';
}
