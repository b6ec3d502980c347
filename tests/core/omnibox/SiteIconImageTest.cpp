/*
 * Checks that icon bytes become an image no larger than a pixel bound, and that bad bytes or
 * bounds give no image, through a fake decoder that records its calls.
 */
#include "core/omnibox/SiteIconImage.h"

#include "fakes/FakeImageDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;
using namespace ostrel::fakes;

TEST(SiteIconImageTest, DecodesWithTheBoundsWholePixelsOnTheLongerSide) {
    FakeImageDecoder decoder;
    auto image = SiteIconImage::decode(FakeImageDecoder::image(512, 256), 128.9, decoder);
    ASSERT_TRUE(image);
    // 128.9 is cut to 128, and 512 by 256 shrinks by four on both sides to 128 by 64.
    EXPECT_EQ(decoder.lastMaximumPixelSize(), 128);
    EXPECT_EQ(image->width(), 128);
    EXPECT_EQ(image->height(), 64);
    // Smaller images are not enlarged.
    image = SiteIconImage::decode(FakeImageDecoder::image(16, 16), 128, decoder);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 16);
}

TEST(SiteIconImageTest, NoImageForBadBytesOrBounds) {
    FakeImageDecoder decoder;
    EXPECT_FALSE(SiteIconImage::decode("random bytes", 128, decoder));
    EXPECT_FALSE(SiteIconImage::decode("", 128, decoder));
    for (double bound : {0.0, 0.99, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(SiteIconImage::decode(FakeImageDecoder::image(16, 16), bound, decoder)) << bound;
    }
    EXPECT_EQ(decoder.decodeCount(), 1);  // bad bounds never reach the decoder
}

TEST(SiteIconImageTest, SharedDecoderIsUsedOnceInstalled) {
    ImageDecoder::setShared(nullptr);
    EXPECT_FALSE(SiteIconImage::decode(FakeImageDecoder::image(16, 16), 128));
    FakeImageDecoder decoder;
    ImageDecoder::setShared(&decoder);
    EXPECT_TRUE(SiteIconImage::decode(FakeImageDecoder::image(16, 16), 128));
    // The decoder is a local, so the shared pointer must be cleared before it goes out of scope.
    // The checks above are EXPECT, which lets a failed one still reach this line.
    ImageDecoder::setShared(nullptr);
}
