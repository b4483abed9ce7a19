// Image and WriteableBitmap: stretch modes, decoding from bytes, and a
// 1080p bitmap updated in place a hundred times without allocating.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <cstring>

#include "ui_test_support.h"

// Counts large allocations of the whole process: a frame copy would be one.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
std::atomic<long> bigAllocations{0};
// 1 << 20 is 1,048,576 bytes: a 1920x1080 frame at 4 bytes a pixel is 8,294,400 bytes, well over
// it, while smaller allocations are not counted.
constexpr size_t kBig = 1 << 20;
}  // namespace
// Replaces malloc and realloc for the whole test binary; each forwards to the C library's own
// __libc_ entry point rather than to malloc, which would call this wrapper again.
extern "C" void* malloc(size_t n) {
  // Relaxed ordering is enough here: only the running total matters, and the test reads it before
  // and after its own loop.
  if (n >= kBig) bigAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
  if (n >= kBig) bigAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

using namespace ui;

namespace {

// Copies the 32-bit value into every 4-byte pixel in host byte order, then calls Invalidate, as
// the tests do after each write to the buffer.
WriteableBitmap solid(int w, int h, uint32_t bgra) {
  WriteableBitmap b(w, h);
  auto buf = b.PixelBuffer();
  for (uint32_t i = 0; i < buf.Length(); i += 4) std::memcpy(buf.data() + i, &bgra, 4);
  b.Invalidate();
  return b;
}

// With the 200x100 bitmap, Uniform scales by the smaller ratio of room to size: in 500x500 that is
// min(2.5, 5) = 2.5, giving 500x250; in 100x500 it is 0.5, giving 100x50; infinite room keeps the
// natural 200x100, and a set Width of 80 gives 80x40.
TEST(Image, StretchModesSizeTheElementAsWinUIDoes) {
  struct Case {
    Stretch stretch;
    double width, height;  // the element's own size, NaN for Auto
    Size room;
    Size expected;
  } cases[] = {
      {Stretch::None, kAuto, kAuto, {500, 500}, {200, 100}},
      {Stretch::Uniform, kAuto, kAuto, {500, 500}, {500, 250}},
      {Stretch::Uniform, kAuto, kAuto, {100, 500}, {100, 50}},
      {Stretch::Uniform, kAuto, kAuto, {kInfinity, kInfinity}, {200, 100}},
      {Stretch::Uniform, kAuto, kAuto, {kInfinity, 50}, {100, 50}},
      {Stretch::Fill, kAuto, kAuto, {300, 300}, {300, 300}},
      {Stretch::UniformToFill, kAuto, kAuto, {300, 300}, {300, 300}},
      {Stretch::Uniform, 80, kAuto, {500, 500}, {80, 40}},
      {Stretch::Fill, 80, 90, {500, 500}, {80, 90}},
  };
  auto bitmap = solid(200, 100, 0xFF102030);
  for (auto const& c : cases) {
    Image img;
    img.Source(bitmap);
    img.Stretch(c.stretch);
    img.Width(c.width);
    img.Height(c.height);
    img.HorizontalAlignment(HorizontalAlignment::Left);
    img.VerticalAlignment(VerticalAlignment::Top);
    img.Measure(c.room);
    // An infinite room cannot be an arrange rectangle, so that axis falls back to the measured
    // DesiredSize.
    img.Arrange({0, 0, std::isfinite(c.room.Width) ? c.room.Width : img.DesiredSize().Width,
                 std::isfinite(c.room.Height) ? c.room.Height : img.DesiredSize().Height});
    EXPECT_EQ(img.RenderSize(), c.expected) << "stretch " << int(c.stretch) << " room " << c.room.Width << "x" << c.room.Height;
  }
  // An Image with no Source wants no space, and a bitmap with a zero or negative side is refused
  // with an hresult_error.
  Image empty;
  empty.Measure({100, 100});
  EXPECT_EQ(empty.DesiredSize(), (Size{0, 0}));
  EXPECT_THROW(WriteableBitmap(0, 10), hresult_error);
  EXPECT_THROW(WriteableBitmap(10, -1), hresult_error);
}

TEST(Image, BitmapImageFromBytesAndFromGarbage) {
  QImage png(3, 2, QImage::Format_ARGB32);
  png.fill(Qt::red);
  QByteArray data;
  QBuffer out(&data);
  out.open(QIODevice::WriteOnly);
  png.save(&out, "PNG");
  // The Qt-encoded PNG bytes are written into an in-memory stream; the test expects the Completed
  // handler to have run by the next line, with the whole byte count stored.
  InMemoryRandomAccessStream stream;
  DataWriter writer(stream.GetOutputStreamAt(0));
  writer.WriteBytes(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(data.constData()), size_t(data.size())));
  bool stored = false;
  writer.StoreAsync().Completed([&](auto const& op, AsyncStatus) { stored = op.GetResults() == uint32_t(data.size()); });
  EXPECT_TRUE(stored);
  // Detaching lets the stream outlive the writer, and the seek puts the decoder back at the first
  // byte written.
  writer.DetachStream();
  stream.Seek(0);
  BitmapImage bmp;
  auto action = bmp.SetSourceAsync(stream);
  ASSERT_TRUE(uitest::pumpUntil([&] { return action.Status() != AsyncStatus::Started; }));
  EXPECT_EQ(action.Status(), AsyncStatus::Completed);
  EXPECT_EQ(bmp.PixelWidth(), 3);
  EXPECT_EQ(bmp.PixelHeight(), 2);

  // Five arbitrary bytes are no image: the action must end in Error, ImageFailed must fire, and
  // the earlier 3x2 picture must not stay, so PixelWidth drops to 0.
  InMemoryRandomAccessStream junk;
  uint8_t bytes[] = {1, 2, 3, 4, 5};
  junk.Write(bytes);
  junk.Seek(0);
  bool failed = false;
  bmp.ImageFailed([&](auto&&, auto&&) { failed = true; });
  auto bad = bmp.SetSourceAsync(junk);
  ASSERT_TRUE(uitest::pumpUntil([&] { return bad.Status() != AsyncStatus::Started; }));
  EXPECT_EQ(bad.Status(), AsyncStatus::Error);
  EXPECT_TRUE(failed);
  EXPECT_EQ(bmp.PixelWidth(), 0);
}

TEST(Image, FullHdBitmapUpdatedInPlaceAllocatesNothingAndShowsTheLastFrame) {
  WriteableBitmap bitmap(1920, 1080);
  Image img;
  img.Source(bitmap);
  img.Stretch(Stretch::Fill);
  auto w = uitest::showWindow(img, 960, 540);
  QWidget* top = uitest::topWidget(w);
  auto buffer = bitmap.PixelBuffer();
  // 1920 * 1080 * 4 = 8,294,400 bytes, written below as blue, green, red, alpha per pixel.
  ASSERT_EQ(buffer.Length(), 1920u * 1080u * 4u);
  uint8_t* pixels = buffer.data();
  // One round first: Qt's own caches for drawing a scaled picture.
  std::memset(pixels, 0x40, buffer.Length());
  bitmap.Invalidate();
  top->repaint();
  // Counting starts only after the warm-up round, so just the hundred updates below are checked.
  long before = bigAllocations.load();
  for (int frame = 0; frame < 100; ++frame) {
    auto buf = bitmap.PixelBuffer();
    ASSERT_EQ(buf.data(), pixels);  // the same memory every time
    uint8_t b = static_cast<uint8_t>(frame), g = static_cast<uint8_t>(255 - frame), r = 0x80;
    for (uint32_t i = 0; i < buf.Length(); i += 4) {
      buf.data()[i] = b;
      buf.data()[i + 1] = g;
      buf.data()[i + 2] = r;
      buf.data()[i + 3] = 0xFF;
    }
    bitmap.Invalidate();
    top->repaint();
    uitest::drain();
  }
  EXPECT_EQ(bigAllocations.load() - before, 0);
  QImage shot = top->grab().toImage();
  QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  // The last frame is 99, so blue is 99, green 255 - 99 = 156 and red 0x80; every pixel holds the
  // same value, so the centre of the grab shows them whatever the Fill scaling.
  EXPECT_EQ(c.blue(), 99);
  EXPECT_EQ(c.green(), 156);
  EXPECT_EQ(c.red(), 0x80);
  w.Close();
}

}  // namespace
