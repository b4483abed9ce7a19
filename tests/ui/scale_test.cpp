// Window sizes at a display scale of 150 %: this process runs Qt with a
// scale factor of 1.5, set before the application starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common.h"
#include "ui_test_support.h"

namespace {

[[maybe_unused]] int const scaleSet = setenv("QT_SCALE_FACTOR", "1.5", 1);

TEST(Scale, MainWindowSizeIsScaledToPhysicalPixels) {
  ui::Window w;
  EXPECT_EQ(w.Dpi(), 144u);
  nativeui::setupWindow(w, 1584, 992, u"Halvio");
  EXPECT_EQ(w.AppWindow().Size(), (ui::SizeInt32{2376, 1488}));
  // Layout works in device-independent pixels: the content gets 1584 x 992.
  ui::Grid root;
  bool loaded = false;
  root.Loaded([&](auto&&, auto&&) { loaded = true; });
  w.Content(root);
  w.Activate();
  ASSERT_TRUE(uitest::pumpUntil([&] { return loaded; }));
  EXPECT_EQ(root.ActualWidth(), 1584);
  EXPECT_EQ(root.ActualHeight(), 992);
  EXPECT_EQ(root.XamlRoot().RasterizationScale(), 1.5);
  w.Close();
}

TEST(Scale, OddSizesAreTruncatedToWholePixels) {
  ui::Window w;
  nativeui::setupWindow(w, 101, 67, u"Halvio");
  // 101 * 144 / 96 = 151.5 and 67 * 144 / 96 = 100.5, truncated.
  ui::SizeInt32 s = w.AppWindow().Size();
  EXPECT_NEAR(s.Width, 151, 1);
  EXPECT_NEAR(s.Height, 100, 1);
}

}  // namespace
