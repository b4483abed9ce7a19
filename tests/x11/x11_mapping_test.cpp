// Absolute pointer coordinates back to pixels: the host turns a viewer's
// position into a pixel, that pixel into 0..65535 across the virtual screen,
// and the X11 desktop must arrive at the very same pixel.
#include <gtest/gtest.h>

#include "platform/x11/x11_input.h"

namespace {

using hv::platform::x11::pixelOfAbsolute;

class PixelRoundTrip : public testing::TestWithParam<std::int32_t> {};

TEST_P(PixelRoundTrip, EveryPixelComesBackExactly) {
  const std::int64_t extent = GetParam();
  std::int64_t wrong = 0;
  for (std::int64_t pixel = 0; pixel < extent; ++pixel) {
    const auto value = std::int32_t(pixel * 65535 / (extent - 1));  // as the session computes it
    wrong += pixelOfAbsolute(value, std::int32_t(extent)) != pixel;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pixelOfAbsolute(0, std::int32_t(extent)), 0);
  EXPECT_EQ(pixelOfAbsolute(65535, std::int32_t(extent)), extent - 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, PixelRoundTrip,
                         testing::Values(2, 3, 7, 640, 1023, 1366, 1920, 2560, 3840, 5120, 7680, 16384, 32767));

TEST(PixelOfAbsolute, ClampsAndDegenerateScreens) {
  EXPECT_EQ(pixelOfAbsolute(-5, 1920), 0);
  EXPECT_EQ(pixelOfAbsolute(70000, 1920), 1919);
  EXPECT_EQ(pixelOfAbsolute(40000, 1), 0);
  EXPECT_EQ(pixelOfAbsolute(40000, 0), 0);
}

}  // namespace
