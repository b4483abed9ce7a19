// Real size at a display scale of 150 %: one remote pixel on one physical
// pixel. This process runs Qt with a scale factor of 1.5.
#include <stdlib.h>

#include "viewer_fixture.h"

namespace viewertest {
namespace {

[[maybe_unused]] int const scaleSet = setenv("QT_SCALE_FACTOR", "1.5", 1);

TEST_F(ViewerTest, RealSizeGivesOnePhysicalPixelPerRemotePixel) {
  nativeui::Viewer* session = connect();
  ASSERT_EQ(session->pageRoot.XamlRoot().RasterizationScale(), 1.5);
  showPicture(session, 1920, 1080);
  EXPECT_DOUBLE_EQ(session->image.Width(), 1280);
  EXPECT_DOUBLE_EQ(session->image.Height(), 720);
  EXPECT_DOUBLE_EQ(session->imageHost.Width(), 1280);
}

}  // namespace
}  // namespace viewertest
