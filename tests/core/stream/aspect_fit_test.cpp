/*
 * Checks that a picture is scaled to the largest size that fits a rectangle, keeps its proportions
 * and is centred there, and that empty input returns the rectangle as it was.
 */
#include "core/stream/aspect_fit.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using namespace brindle::stream;

// The height limits: 500 * 1920 / 1080 is 888, and half of the remaining 112 is 56.
TEST(AspectFit, WidePictureIsLetterboxedLeftAndRight) {
    EXPECT_EQ(aspectFit({0, 0, 1000, 500}, 1920, 1080), (Rect{56, 0, 944, 500}));
}

TEST(AspectFit, SquarePictureIsCentredHorizontally) {
    EXPECT_EQ(aspectFit({0, 0, 1000, 500}, 100, 100), (Rect{250, 0, 750, 500}));
}

TEST(AspectFit, FlatPictureIsCentredVerticallyInsideAnOffsetRect) {
    EXPECT_EQ(aspectFit({10, 20, 110, 220}, 100, 50), (Rect{10, 95, 110, 145}));
}

TEST(AspectFit, NegativeOriginIsKept) {
    EXPECT_EQ(aspectFit({-100, -50, 100, 50}, 100, 100), (Rect{-50, -50, 50, 50}));
}

// The height is 3 / 2 = 1, and the top is (3 - 1) / 2 = 1.
TEST(AspectFit, DivisionsTruncate) {
    EXPECT_EQ(aspectFit({0, 0, 3, 3}, 2, 1), (Rect{0, 1, 3, 2}));
}

// The products reach 2 * 10^18, far beyond 32 bits.
TEST(AspectFit, LargeSizesDoNotOverflow) {
    EXPECT_EQ(aspectFit({0, 0, 2000000000, 1000000000}, 2000000000, 2000000000),
              (Rect{500000000, 0, 1500000000, 1000000000}));
}

TEST(AspectFit, EmptyRectOrPictureLeavesTheRectUnchanged) {
    const Rect zeroWide{5, 5, 5, 500};
    EXPECT_EQ(aspectFit(zeroWide, 1920, 1080), zeroWide);
    const Rect zeroHigh{0, 7, 1000, 7};
    EXPECT_EQ(aspectFit(zeroHigh, 1920, 1080), zeroHigh);
    const Rect inverted{100, 100, 0, 0};
    EXPECT_EQ(aspectFit(inverted, 1920, 1080), inverted);
    const Rect r{0, 0, 1000, 500};
    EXPECT_EQ(aspectFit(r, 0, 1080), r);
    EXPECT_EQ(aspectFit(r, 1920, 0), r);
    EXPECT_EQ(aspectFit(r, -1, 10), r);
}

}  // namespace
}  // namespace brindle
