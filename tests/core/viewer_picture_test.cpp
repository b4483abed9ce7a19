// The viewer's picture from the host's frame packets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utilities.h"
#include "session/handle.h"
#include "session/picture.h"
#include "session/viewer.h"
#include "support/core_library.h"

namespace {

using nlohmann::json;
using testing::StrEq;
using testing::ThrowsMessage;

hv::Picture solid(int width, int height, std::uint8_t blue) {
  hv::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i] = blue;
  return picture;
}

std::string tileData(int width, int height, std::uint8_t blue) {
  const auto picture = solid(width, height, blue);
  return hv::base64Encode(hv::encodeImage(picture, 0, 0, std::uint32_t(width), std::uint32_t(height), true, 0));
}

class ViewerPicture : public testing::Test {
 protected:
  void SetUp() override {
    handle.onEvent = [](void* context, const char16_t* text) {
      static_cast<std::vector<json>*>(context)->push_back(json::parse(hv::test::utf8(text)));
    };
    handle.context = &events;
  }
  void packet(const json& p) { hv::onViewerPacket(handle, p); }
  std::uint8_t blueAt(int x, int y) { return handle.picturePixels[(std::size_t(y) * handle.pictureWidth + x) * 4]; }

  hv::Handle handle;
  std::vector<json> events;
};

TEST_F(ViewerPicture, TilesOfOneFrameRaiseOneEventAtTheEnd) {
  packet({{"Kind", "frame-start"}, {"X", 1000}, {"Y", 600}, {"Monitor", "M1"}});
  packet({{"Kind", "tile"}, {"X", 512}, {"Y", 512}, {"Data", tileData(488, 88, 9)}});  // right and bottom edge exactly
  EXPECT_TRUE(events.empty());
  packet({{"Kind", "frame-end"}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json::parse(R"({"Kind":"frame","Monitor":"M1"})"));
  EXPECT_EQ(blueAt(999, 599), 9);
  EXPECT_EQ(blueAt(511, 511), 0);
  EXPECT_EQ(handle.picturePixels[3], 0);  // never drawn yet
  // Same size: what was drawn stays; another size starts blank.
  packet({{"Kind", "frame-start"}, {"X", 1000}, {"Y", 600}, {"Monitor", "M1"}});
  EXPECT_EQ(blueAt(999, 599), 9);
  packet({{"Kind", "frame-start"}, {"X", 1001}, {"Y", 600}, {"Monitor", "M2"}});
  EXPECT_EQ(blueAt(999, 599), 0);
}

struct BadPacket {
  const char* name;
  json setup;  // a frame-start, or null
  json packet;
  std::string error;
};

class ViewerRefuses : public ViewerPicture, public testing::WithParamInterface<BadPacket> {};

TEST_P(ViewerRefuses, WithTheUserText) {
  if (!GetParam().setup.is_null()) packet(GetParam().setup);
  EXPECT_THAT([&] { packet(GetParam().packet); }, ThrowsMessage<std::runtime_error>(StrEq(GetParam().error)));
}

const json kStart = {{"Kind", "frame-start"}, {"X", 1000}, {"Y", 600}, {"Monitor", ""}};

INSTANTIATE_TEST_SUITE_P(
    Packets, ViewerRefuses,
    testing::Values(
        BadPacket{"PictureTooLarge", nullptr, {{"Kind", "frame-start"}, {"X", 10001}, {"Y", 10000}},
                  "Ekran boyutu geçersiz."},
        BadPacket{"ZeroWidth", nullptr, {{"Kind", "frame-start"}, {"X", 0}, {"Y", 10}}, "Ekran boyutu geçersiz."},
        BadPacket{"TileBeforeAnyFrame", nullptr, {{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", tileData(8, 8, 1)}},
                  "Ekran parçası geçersiz."},
        BadPacket{"TileOnePixelPastTheRightEdge", kStart,
                  {{"Kind", "tile"}, {"X", 513}, {"Y", 0}, {"Data", tileData(488, 8, 1)}}, "Ekran parçası geçersiz."},
        BadPacket{"NegativePosition", kStart, {{"Kind", "tile"}, {"X", -1}, {"Y", 0}, {"Data", tileData(8, 8, 1)}},
                  "Ekran parçası geçersiz."},
        BadPacket{"TileLargerThanATile", {{"Kind", "frame-start"}, {"X", 2000}, {"Y", 2000}},
                  {{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", tileData(513, 8, 1)}}, "Ekran parçası geçersiz."},
        BadPacket{"NotAnImage", kStart, {{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", "AAAAAAAA"}},
                  "Görüntü geçersiz."},
        BadPacket{"NotBase64", kStart, {{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", "!!"}},
                  "Base64 kodu geçersiz."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ViewerPicture, WholeFramesAndOtherKinds) {
  const auto picture = solid(40, 30, 200);
  packet({{"Kind", "frame"}, {"Data", hv::base64Encode(hv::encodeImage(picture, 0, 0, 40, 30, false, 90))}});
  EXPECT_EQ(handle.pictureWidth, 40);
  EXPECT_EQ(handle.pictureHeight, 30);
  EXPECT_NEAR(blueAt(20, 15), 200, 3);
  packet({{"Kind", "media-invite"}, {"Room", "0123456789abcdef01234567"}});
  packet({{"Kind", "media-invite"}, {"Room", "0123456789ABCDEF01234567"}});  // dropped
  packet({{"Kind", "media-invite"}, {"Room", "0123456789abcdef"}});          // dropped
  packet({{"Kind", "audio-error"}, {"Source", "microphone"}, {"Text", "x"}});
  packet({{"Kind", "something-new"}});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["Kind"], "frame");
  EXPECT_EQ(events[1]["Room"], "0123456789abcdef01234567");
  EXPECT_EQ(events[2], json::parse(R"({"Kind":"audio-error","Local":false,"Source":"microphone","Text":"x"})"));
}

}  // namespace
