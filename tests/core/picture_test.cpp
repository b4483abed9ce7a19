// Capture sizes, image files and the monitor list, on a synthetic desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/image_codec.h"
#include "session/monitors.h"
#include "session/picture.h"
#include "support/synthetic_desktop.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

class Pictures : public testing::Test {
 protected:
  void SetUp() override { hv::platform::useDesktop(desktop); }
  void TearDown() override { hv::platform::useDesktop(nullptr); }
  void screen(int width, int height) {
    desktop->setMonitors({{"ONLY", {0, 0, width, height}, true}}, {0, 0, width, height});
  }
  std::shared_ptr<hv::test::SyntheticDesktop> desktop = std::make_shared<hv::test::SyntheticDesktop>(1920, 1080);
};

struct SizeCase {
  int sourceWidth, sourceHeight, target, width, height;
};

TEST_F(Pictures, CaptureScalesDownOnlyAndKeepsTheAspect) {
  for (const auto& c : {SizeCase{1920, 1080, 0, 1920, 1080}, SizeCase{1920, 1080, -5, 1920, 1080},
                        SizeCase{1920, 1080, 4000, 1920, 1080}, SizeCase{1920, 1080, 1000, 1000, 562},
                        SizeCase{3000, 1, 800, 800, 1}}) {
    screen(c.sourceWidth, c.sourceHeight);
    const auto picture = hv::captureMonitor(c.target, false, "");
    EXPECT_EQ(picture.width, c.width) << c.target;
    EXPECT_EQ(picture.height, c.height) << c.target;
    EXPECT_EQ(picture.pixels.size(), std::size_t(c.width) * c.height * 4);
  }
}

TEST_F(Pictures, UnscaledCaptureIsTheScreenAndScaledKeepsTheFourthByteZero) {
  screen(640, 480);
  const auto full = hv::captureMonitor(0, false, "ONLY");
  for (int y : {0, 200, 479})
    for (int x : {0, 333, 639}) {
      std::uint32_t pixel;
      std::memcpy(&pixel, &full.pixels[(std::size_t(y) * 640 + x) * 4], 4);
      EXPECT_EQ(pixel, desktop->pixel(x, y));
    }
  screen(1920, 1080);
  const auto scaled = hv::captureMonitor(800, false, "");
  for (std::size_t i = 3; i < scaled.pixels.size(); i += 4) ASSERT_EQ(scaled.pixels[i], 0) << i;
}

TEST_F(Pictures, OversizedOrEmptyScreenIsRefused) {
  screen(10000, 10001);
  EXPECT_THAT([] { hv::captureMonitor(0, false, ""); },
              ThrowsMessage<std::runtime_error>(StrEq("Ekran boyutu desteklenmiyor.")));
  desktop->setMonitors({}, {});
  EXPECT_THAT([] { hv::captureMonitor(0, false, ""); },
              ThrowsMessage<std::runtime_error>(StrEq("Ekran boyutu desteklenmiyor.")));
}

TEST_F(Pictures, PngRoundTripsExactlyAndJpegQualityMatters) {
  const auto picture = hv::captureMonitor(0, false, "");
  for (auto [x, y, w, h] : {std::array<std::uint32_t, 4>{0, 0, 512, 512}, {1536, 1024, 384, 56}, {7, 9, 1, 1}}) {
    const auto file = hv::encodeImage(picture, x, y, w, h, true, 1);
    EXPECT_EQ(file, hv::encodeImage(picture, x, y, w, h, true, 100));  // quality does not touch PNG
    hv::Picture back;
    hv::decodeImage(file.data(), file.size(), 512, 512, back);
    ASSERT_EQ(back.width, int(w));
    ASSERT_EQ(back.height, int(h));
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t column = 0; column < w; ++column) {
        const auto* got = &back.pixels[(row * w + column) * 4];
        const std::uint32_t want = desktop->pixel(int(x + column), int(y + row));
        ASSERT_EQ(got[0] | (got[1] << 8) | (got[2] << 16), want) << column << "," << row;
        ASSERT_EQ(got[3], 255);
      }
  }
  const auto low = hv::encodeImage(picture, 0, 0, 512, 512, false, 1);
  const auto high = hv::encodeImage(picture, 0, 0, 512, 512, false, 100);
  EXPECT_LT(low.size() * 4, high.size());
  hv::Picture decoded;
  hv::decodeImage(high.data(), high.size(), 512, 512, decoded);
  EXPECT_EQ(decoded.width, 512);
}

TEST_F(Pictures, DecoderReadsTheHeaderBeforeAllocating) {
  const auto picture = hv::captureMonitor(0, false, "");
  auto file = hv::encodeImage(picture, 0, 0, 64, 64, true, 0);
  // Claim 100000 x 100000 in the PNG header: refused from the header alone.
  file[16] = 0, file[17] = 0x01, file[18] = 0x86, file[19] = 0xA0;
  file[20] = 0, file[21] = 0x01, file[22] = 0x86, file[23] = 0xA0;
  hv::Picture out;
  EXPECT_THAT([&] { hv::decodeImage(file.data(), file.size(), UINT32_MAX, UINT32_MAX, out); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüntü geçersiz.")));
  EXPECT_TRUE(out.pixels.empty());
  const auto jpeg = hv::encodeImage(picture, 0, 0, 64, 64, false, 80);
  EXPECT_THAT([&] { hv::decodeImage(jpeg.data(), jpeg.size(), 63, 64, out); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüntü geçersiz.")));
  const std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
  EXPECT_THROW(hv::decodeImage(truncated.data(), truncated.size(), 64, 64, out), std::runtime_error);
  const std::vector<std::uint8_t> noise = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_THAT([&] { hv::decodeImage(noise.data(), noise.size(), 64, 64, out); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüntü geçersiz.")));
}

TEST_F(Pictures, MonitorsListPrimaryFirstAndIdsAreExact) {
  desktop->setMonitors({{"B", {1920, 0, 3200, 1024}, false}, {"A", {0, 0, 1920, 1080}, true},
                        {"C", {-800, 0, 0, 600}, false}},
                       {-800, 0, 3200, 1080});
  const auto entries = hv::monitorsJson();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], nlohmann::json::parse(R"({"Height":1080,"Id":"A","Number":1,"Primary":true,"Width":1920})"));
  EXPECT_EQ(entries[1]["Id"], "B");
  EXPECT_EQ(entries[2]["Id"], "C");
  EXPECT_EQ(hv::findMonitor("C"), (hv::platform::Rect{-800, 0, 0, 600}));
  EXPECT_EQ(hv::findMonitor(""), (hv::platform::Rect{-800, 0, 3200, 1080}));
  EXPECT_THAT([] { hv::findMonitor("a"); }, ThrowsMessage<std::runtime_error>(StrEq("Seçili ekran artık bağlı değil.")));
  desktop->setMonitors({}, {-10, -10, 10, 10});
  EXPECT_EQ(hv::monitorsJson(), nlohmann::json::array());
  EXPECT_EQ(hv::findMonitor(""), (hv::platform::Rect{-10, -10, 10, 10}));
}

}  // namespace
