// What the window shows around a picture that covers its element: the
// backgrounds beneath it skip what it hides, so whatever makes it stop
// covering must let them paint again, and the scroll bars over it are drawn
// again with every new picture.
#include <gtest/gtest.h>

#include <QBackingStore>
#include <QBuffer>
#include <QImage>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "ui_test_support.h"

using namespace ui;

namespace {

// The window's own pixels: repainted only where Qt was told to, so a part
// that nothing painted keeps what the last frame left there.
QImage onScreen(QWidget* top) {
  uitest::drain();
  QBackingStore* store = top->backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return {};
  return static_cast<QImage*>(device)->copy();
}

void fill(WriteableBitmap const& bitmap, uint32_t bgra) {
  Buffer const buffer = bitmap.PixelBuffer();
  for (uint32_t i = 0; i < buffer.Length(); i += 4) std::memcpy(buffer.data() + i, &bgra, 4);
  bitmap.Invalidate();
}

// Several pictures in a row, each shown, as a remote screen sends them.
void frames(QWidget* top, WriteableBitmap const& bitmap, uint32_t bgra, int count = 4) {
  for (int i = 0; i < count; ++i) {
    fill(bitmap, bgra);
    onScreen(top);
  }
}

// A picture of the same size whose pixels are all transparent, decoded
// from PNG bytes as a page's image would be.
BitmapImage transparentPicture(int width, int height) {
  QImage png(width, height, QImage::Format_ARGB32);
  png.fill(Qt::transparent);
  QByteArray data;
  QBuffer out(&data);
  out.open(QIODevice::WriteOnly);
  png.save(&out, "PNG");
  InMemoryRandomAccessStream stream;
  stream.Write(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(data.constData()), size_t(data.size())));
  stream.Seek(0);
  BitmapImage picture;
  auto const loading = picture.SetSourceAsync(stream);
  EXPECT_TRUE(uitest::pumpUntil([&] { return loading.Status() != AsyncStatus::Started; }));
  EXPECT_EQ(picture.PixelWidth(), width);
  return picture;
}

constexpr uint32_t kGreen = 0xFF00C000, kBlue = 0xFF0000FF;
constexpr QRgb kRed = 0xFFFF0000;

TEST(PicturePaint, WhatStopsAPictureCoveringLetsTheBackgroundPaintAgain) {
  struct Case {
    std::string name;
    Stretch stretch;
    double width;  // the picture is 200 x 100, the element this wide and 100 high
    std::function<void(Image const&, WriteableBitmap&)> change;
    QPoint bare;  // a point of the image the picture no longer covers (image coordinates)
  } const cases[] = {
      {"a smaller picture", Stretch::None, 200, [](Image const& image, WriteableBitmap& bitmap) {
         bitmap = WriteableBitmap(100, 50);
         image.Source(bitmap);
         fill(bitmap, kBlue);
       }, {150, 75}},
      {"a picture with transparent pixels", Stretch::Uniform, 200,
       [](Image const& image, WriteableBitmap&) { image.Source(transparentPicture(200, 100)); }, {100, 50}},
      {"the image hidden", Stretch::Uniform, 200,
       [](Image const& image, WriteableBitmap&) { image.Visibility(Visibility::Collapsed); }, {100, 50}},
      // A camera switched off: the tile's picture goes, the last frame with it.
      {"the picture taken away", Stretch::Uniform, 200,
       [](Image const& image, WriteableBitmap&) { image.Source(nullptr); }, {100, 50}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Grid root;
    root.Background(SolidColorBrush(Color{0xFF, 0xFF, 0, 0}));
    WriteableBitmap bitmap(200, 100);
    Image image;
    image.Source(bitmap);
    image.Stretch(c.stretch);
    image.Width(c.width);
    image.Height(100);
    image.HorizontalAlignment(HorizontalAlignment::Left);
    image.VerticalAlignment(VerticalAlignment::Top);
    image.Margin(ThicknessHelper::FromUniformLength(20));
    root.Children().Append(image);
    auto window = uitest::showWindow(root, 400, 300);
    QWidget* top = uitest::topWidget(window);
    frames(top, bitmap, kGreen);
    QPoint const origin(20, 20);
    ASSERT_EQ(onScreen(top).pixel(origin + c.bare), 0xFF00C000u);
    c.change(image, bitmap);
    frames(top, bitmap, bitmap.PixelWidth() == 200 ? kGreen : kBlue, 2);
    QImage const shot = onScreen(top);
    EXPECT_EQ(shot.pixel(origin + c.bare), kRed) << std::hex << shot.pixel(origin + c.bare);
    EXPECT_EQ(shot.pixel(380, 280), kRed);
    window.Close();
    uitest::drain();
  }
}

TEST(PicturePaint, ATranslucentPictureShowsTheBackgroundThroughEveryFrame) {
  Grid root;
  root.Background(SolidColorBrush(Color{0xFF, 0xFF, 0, 0}));
  WriteableBitmap bitmap(200, 100);
  Image image;
  image.Source(bitmap);
  image.Stretch(Stretch::Fill);
  image.Width(200);
  image.Height(100);
  root.Children().Append(image);
  auto window = uitest::showWindow(root, 400, 300);
  QWidget* top = uitest::topWidget(window);
  frames(top, bitmap, kGreen);
  image.Opacity(0.5);
  // Each frame blended over the last one would soon leave no red at all.
  frames(top, bitmap, kGreen, 8);
  QColor const centre = onScreen(top).pixelColor(200, 150);
  EXPECT_NEAR(centre.red(), 128, 8);
  EXPECT_NEAR(centre.green(), 96, 8);
  EXPECT_EQ(centre.blue(), 0);
  window.Close();
  uitest::drain();
}

// As the session page shows a remote screen at its real size: a picture
// larger than its scroll viewer, the thin bars lying over it.
TEST(PicturePaint, ScrollBarsOverAPictureAreDrawnAgainOverEachNewPicture) {
  Grid root;
  root.Background(SolidColorBrush(Color{0xFF, 0xFF, 0, 0}));
  WriteableBitmap bitmap(800, 600);
  Image image;
  image.Source(bitmap);
  image.Width(800);
  image.Height(600);
  ScrollViewer scroller;
  scroller.HorizontalScrollBarVisibility(ScrollBarVisibility::Auto);
  scroller.VerticalScrollBarVisibility(ScrollBarVisibility::Auto);
  scroller.Width(400);
  scroller.Height(300);
  scroller.HorizontalAlignment(HorizontalAlignment::Left);
  scroller.VerticalAlignment(VerticalAlignment::Top);
  scroller.Content(image);
  root.Children().Append(scroller);
  auto window = uitest::showWindow(root, 500, 400);
  QWidget* top = uitest::topWidget(window);
  // The vertical bar: 10 pixels at the right, its handle (half the track:
  // 300 of 600 shown) inset by 2 with translucent white.
  auto expectBarOver = [&](QColor under) {
    QImage const shot = onScreen(top);
    QColor const handle = shot.pixelColor(395, 60), track = shot.pixelColor(395, 250);
    QColor const picture = shot.pixelColor(200, 150), corner = shot.pixelColor(398, 60);
    auto over = [](int c) { return 90 + c * (255 - 90) / 255; };
    EXPECT_EQ(picture, under);
    EXPECT_EQ(track, under);
    EXPECT_EQ(corner, under);
    EXPECT_NEAR(handle.red(), over(under.red()), 2);
    EXPECT_NEAR(handle.green(), over(under.green()), 2);
    EXPECT_NEAR(handle.blue(), over(under.blue()), 2);
    EXPECT_EQ(shot.pixel(450, 350), kRed);
  };
  frames(top, bitmap, kGreen);
  expectBarOver(QColor(0, 0xC0, 0));
  frames(top, bitmap, kBlue);
  expectBarOver(QColor(0, 0, 0xFF));
  // At the end of the picture the handle lies at the bottom of the track.
  scroller.ChangeView(std::nullopt, 300.0, std::nullopt, true);
  frames(top, bitmap, kGreen);
  QImage const shot = onScreen(top);
  EXPECT_EQ(shot.pixelColor(395, 60), QColor(0, 0xC0, 0));
  EXPECT_NE(shot.pixelColor(395, 250), QColor(0, 0xC0, 0));
  window.Close();
  uitest::drain();
}

}  // namespace
