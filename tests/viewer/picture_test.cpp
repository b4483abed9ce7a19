// The remote picture: pulled into the bitmap, new bitmaps for new sizes,
// shapes that change between the two calls, sizes and the status line.
#include <cstring>

#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Viewer;

// The bitmap holds the fake core's current picture, row by row.
::testing::AssertionResult showsCorePicture(Viewer* session) {
  auto const buffer = session->bitmap.PixelBuffer();
  int32_t const w = session->bitmap.PixelWidth(), h = session->bitmap.PixelHeight();
  for (int32_t y : {0, h / 2, h - 1})
    for (int32_t x : {0, w / 3, w - 1}) {
      uint32_t pixel;
      std::memcpy(&pixel, buffer.data() + (size_t(y) * w + x) * 4, 4);
      if (pixel != ViewerTest::fakePixel(x, y))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    }
  return ::testing::AssertionSuccess();
}

TEST_F(ViewerTest, PicturesFillTheBitmapAndANewSizeMakesANewBitmap) {
  Viewer* session = connect();
  showPicture(session, 1920, 1080);
  ASSERT_TRUE(session->bitmap);
  EXPECT_EQ(session->bitmap.PixelWidth(), 1920);
  EXPECT_TRUE(showsCorePicture(session));
  EXPECT_EQ(session->statusText.Text(), u"Kontrol açık · 1920 × 1080");
  EXPECT_EQ(session->image.Width(), 1920);
  EXPECT_EQ(session->imageHost.Height(), 1080);
  auto const first = session->bitmap;
  // The same size again reuses the bitmap.
  showPicture(session, 1920, 1080);
  EXPECT_EQ(session->bitmap, first);
  showPicture(session, 1280, 1024);
  EXPECT_NE(session->bitmap, first);
  EXPECT_EQ(session->image.Source(), session->bitmap);
  EXPECT_EQ(session->bitmap.PixelHeight(), 1024);
  EXPECT_TRUE(showsCorePicture(session));
}

TEST_F(ViewerTest, APictureThatChangesShapeBetweenTheTwoCallsIsNotDrawn) {
  Viewer* session = connect();
  showPicture(session, 1920, 1080);
  auto const bitmap = session->bitmap;
  // The same number of bytes turned on its side fits the buffer.
  fake->reshapeAfterQuery(1080, 1920);
  session->frameReady = true;
  session->pullFrame();
  EXPECT_EQ(session->frameWidth, 1920);
  EXPECT_EQ(session->statusText.Text(), u"Kontrol açık · 1920 × 1080");
  // Raised again: the next pull makes the bitmap of the new shape.
  EXPECT_TRUE(session->frameReady);
  session->pullFrame();
  EXPECT_EQ(session->bitmap.PixelWidth(), 1080);
  EXPECT_EQ(session->bitmap.PixelHeight(), 1920);
  EXPECT_TRUE(showsCorePicture(session));
  // A smaller picture fits the old buffer as well.
  fake->reshapeAfterQuery(800, 600);
  session->frameReady = true;
  session->pullFrame();
  EXPECT_EQ(session->frameWidth, 1080);
  session->pullFrame();
  EXPECT_EQ(session->frameWidth, 800);
  EXPECT_TRUE(showsCorePicture(session));
}

TEST_F(ViewerTest, APictureThatGrowsBetweenTheCallsDrawsNothing) {
  Viewer* session = connect();
  showPicture(session, 640, 480);
  auto const sizeLine = session->statusText.Text();
  fake->reshapeAfterQuery(1280, 1024);
  session->frameReady = true;
  session->pullFrame();
  EXPECT_EQ(session->frameWidth, 640);
  EXPECT_EQ(session->statusText.Text(), sizeLine);
  EXPECT_EQ(session->image.Width(), 640);
}

TEST_F(ViewerTest, AViewOnlySessionSaysSoBeforeTheSize) {
  Viewer* session = connect(R"({"Kind":"welcome","Flag":false,"Number":0})");
  EXPECT_EQ(session->statusText.Text(), u"Yalnızca izleme · Uzak ekran bekleniyor…");
  showPicture(session, 1366, 768);
  EXPECT_EQ(session->statusText.Text(), u"Yalnızca izleme · 1366 × 768");
}

TEST_F(ViewerTest, FitScalesToTheScrollAreaAndUpward) {
  Viewer* session = connect();
  session->zoomBox.SelectedIndex(1);
  ASSERT_TRUE(session->fit);
  showPicture(session, 320, 200);
  double const w = session->scroller.ActualWidth(), h = session->scroller.ActualHeight();
  double const scale = std::min(w / 320, h / 200);
  ASSERT_GT(scale, 1);
  EXPECT_DOUBLE_EQ(session->image.Width(), 320 * scale);
  EXPECT_DOUBLE_EQ(session->image.Height(), 200 * scale);
  EXPECT_EQ(session->scroller.HorizontalScrollBarVisibility(), ui::ScrollBarVisibility::Disabled);
}

TEST_F(ViewerTest, NoFrameEventMeansNoPull) {
  Viewer* session = connect();
  showPicture(session, 320, 200);
  int const calls = fake->frameCalls();
  session->pullFrame();
  session->pullFrame();
  EXPECT_EQ(fake->frameCalls(), calls);
}

}  // namespace
}  // namespace viewertest
