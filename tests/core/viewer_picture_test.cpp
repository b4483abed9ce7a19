// The viewer's picture from the host's frame packets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <random>

#include "base/utilities.h"
#include "session/handle.h"
#include "session/identity.h"
#include "session/picture.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/viewer.h"
#include "session/wire.h"
#include "support/core_library.h"
#include "support/loopback.h"

namespace {

using nlohmann::json;
using testing::StrEq;
using testing::ThrowsMessage;

hv::Picture solid(int width, int height, std::uint8_t blue) {
  hv::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0), {}};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) picture.pixels[i] = blue;
  return picture;
}

std::string tileData(int width, int height, std::uint8_t blue) {
  const auto picture = solid(width, height, blue);
  return hv::base64Encode(hv::encodeImage(picture, 0, 0, std::uint32_t(width), std::uint32_t(height), true, 0));
}

// A tile that is slow to decode: noise in green and red, blue as given.
std::string noisyTileData(int width, int height, std::uint8_t blue, unsigned seed) {
  auto picture = solid(width, height, blue);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i + 1] = std::uint8_t(random());
    picture.pixels[i + 2] = std::uint8_t(random());
  }
  return hv::base64Encode(hv::encodeImage(picture, 0, 0, std::uint32_t(width), std::uint32_t(height), true, 0));
}

// A PNG whose header is sound but whose image data is not.
std::string brokenTileData() {
  auto file = hv::base64Decode(noisyTileData(64, 64, 1, 5));
  for (std::size_t i = 60; i < 120; ++i) file[i] ^= 0x5A;
  return hv::base64Encode(file);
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

// The tile kinds a host sends: PNG, and JPEG (the program's default), which
// goes into the picture a band of rows at a time.
class ViewerTileOrder : public ViewerPicture, public testing::WithParamInterface<bool> {
 protected:
  std::string file(const hv::Picture& picture) {
    return hv::base64Encode(
        hv::encodeImage(picture, 0, 0, std::uint32_t(picture.width), std::uint32_t(picture.height), GetParam(), 95));
  }
  // Whether the picture's square at (x, y) holds that of the tile drawn at
  // the top left, as the tile's file decodes on its own.
  bool shows(const std::string& data, int x, int y, int side) {
    const auto bytes = hv::base64Decode(data);
    hv::Picture tile;
    hv::decodeImage(bytes.data(), bytes.size(), 512, 512, tile);
    for (int row = y; row < y + side; ++row)
      if (std::memcmp(&handle.picturePixels[(std::size_t(row) * handle.pictureWidth + x) * 4],
                      &tile.pixels[(std::size_t(row) * tile.width + x) * 4], std::size_t(side) * 4) != 0)
        return false;
    return true;
  }
};

TEST_P(ViewerTileOrder, TilesAreDrawnInTheOrderTheyCameWhateverTheirDecodingTime) {
  // A large noisy tile decodes far slower than a small flat one after it at
  // the same place: the small one must still end up on top. More tiles than
  // decoding slots make the reader wait for room as well.
  auto noisy = [&](std::uint8_t blue, unsigned seed) {
    auto picture = solid(512, 512, blue);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
      picture.pixels[i + 1] = std::uint8_t(random());
      picture.pixels[i + 2] = std::uint8_t(random());
    }
    return file(picture);
  };
  const std::string slow[2] = {noisy(10, 1), noisy(200, 2)};
  const std::string fast[2] = {file(solid(16, 16, 80)), file(solid(16, 16, 140))};
  packet({{"Kind", "frame-start"}, {"X", 512}, {"Y", 512}, {"Monitor", ""}});
  for (int frame = 0; frame < 4; ++frame) {
    const int tiles = frame == 0 ? 24 : 2 + frame;
    for (int i = 0; i < tiles; ++i) {
      const int which = (frame + i / 2) % 2;
      packet({{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", i % 2 == 0 ? slow[which] : fast[which]}});
    }
    packet({{"Kind", "frame-end"}});
    ASSERT_EQ(events.size(), std::size_t(frame + 1));
    // The last tile sent is at the top left, the last large one elsewhere.
    const int last = tiles - 1, lastLarge = tiles % 2 == 0 ? tiles - 2 : tiles - 1;
    const int lastWhich = (frame + last / 2) % 2, largeWhich = (frame + lastLarge / 2) % 2;
    EXPECT_TRUE(shows(last % 2 == 0 ? slow[largeWhich] : fast[lastWhich], 0, 0, 16)) << frame;
    EXPECT_TRUE(shows(slow[largeWhich], 16, 16, 496)) << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewerTileOrder, testing::Bool(),
                         [](const auto& info) { return info.param ? "Png" : "Jpeg"; });

// The tiles a host writes: JPEG with a restart after every MCU, so that the
// viewer decodes only the MCUs that changed since the place's last file.
class ViewerRestartTiles : public ViewerPicture {
 protected:
  // Text on the left, a photograph-like mix on the right.
  static hv::Picture content(int width, int height) {
    hv::Picture picture = solid(width, height, 0);
    std::mt19937 random(std::uint32_t(width * 1000 + height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &picture.pixels[(std::size_t(y) * width + x) * 4];
        const bool ink = x < width / 2 && random() % 5 == 0 && y % 14 < 10;
        p[0] = x < width / 2 ? (ink ? 30 : 245) : std::uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.02));
        p[1] = x < width / 2 ? (ink ? 40 : 240) : std::uint8_t(random() % 32 + y % 200);
        p[2] = x < width / 2 ? (ink ? 20 : 235) : std::uint8_t((x * 3 + y * 2) % 256);
      }
    return picture;
  }
  // Paints a 16 x 16 square (one MCU) at (column, row) in strong colours.
  static void paint(hv::Picture& picture, int column, int row, std::uint8_t red) {
    for (int y = row * 16; y < std::min(row * 16 + 16, picture.height); ++y)
      for (int x = column * 16; x < std::min(column * 16 + 16, picture.width); ++x) {
        std::uint8_t* p = &picture.pixels[(std::size_t(y) * picture.width + x) * 4];
        p[0] = std::uint8_t((x * y) % 2 ? 240 : 10);
        p[2] = red;
      }
  }
  static std::vector<std::uint8_t> restartFile(const hv::Picture& picture) {
    std::vector<std::uint8_t> file;
    EXPECT_TRUE(hv::platform::encodeJpegRestarts(picture.pixels.data(), std::size_t(picture.width) * 4,
                                                 std::uint32_t(picture.width), std::uint32_t(picture.height), 95, file));
    return file;
  }

  // Sends the tile and remembers what its place must show: the file's
  // pixels as a whole decode gives them.
  void tile(int x, int y, const hv::Picture& picture, bool png = false) {
    const auto file = png ? hv::encodeImage(picture, 0, 0, std::uint32_t(picture.width),
                                            std::uint32_t(picture.height), true, 0)
                          : restartFile(picture);
    hv::Picture decoded;
    hv::decodeImage(file.data(), file.size(), 512, 512, decoded);
    shown.push_back({x, y, decoded});
    packet({{"Kind", "tile"}, {"X", x}, {"Y", y}, {"Data", hv::base64Encode(file)}});
  }
  // Pixels of the picture that differ from the tiles sent, each over those
  // before it.
  std::size_t wrongPixels() {
    std::vector<std::uint8_t> expected(handle.picturePixels.size(), 0);
    for (const auto& [x, y, picture] : shown)
      for (int row = 0; row < picture.height; ++row)
        std::memcpy(&expected[(std::size_t(y + row) * handle.pictureWidth + x) * 4],
                    &picture.pixels[std::size_t(row) * picture.width * 4], std::size_t(picture.width) * 4);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); i += 4)
      wrong += std::memcmp(&expected[i], &handle.picturePixels[i], 3) != 0;
    return wrong;
  }
  void start(int width, int height, const char* monitor = "M1") {
    if (width != handle.pictureWidth || height != handle.pictureHeight) shown.clear();  // cleared
    packet({{"Kind", "frame-start"}, {"X", width}, {"Y", height}, {"Monitor", monitor}});
  }

  struct Shown {
    int x, y;
    hv::Picture picture;
  };
  std::vector<Shown> shown;
};

TEST_F(ViewerRestartTiles, EachPlaceShowsExactlyItsLastFileWhateverWasDrawnBetween) {
  // Four places: a whole tile, and three cut by the picture's edges.
  hv::Picture places[4] = {content(512, 512), content(488, 512), content(512, 88), content(488, 88)};
  const int at[4][2] = {{0, 0}, {512, 0}, {0, 512}, {512, 512}};
  start(1000, 600);
  for (int i = 0; i < 4; ++i) tile(at[i][0], at[i][1], places[i]);
  packet({{"Kind", "frame-end"}});
  EXPECT_EQ(wrongPixels(), 0u);

  // Changes in one MCU, at an edge, in the partial column and row, and none;
  // the same place twice in one frame.
  const auto step = [&](const char* what, auto change) {
    change();
    packet({{"Kind", "frame-end"}});
    EXPECT_EQ(wrongPixels(), 0u) << what;
  };
  step("changes", [&] {
    paint(places[0], 10, 10, 200);
    tile(0, 0, places[0]);
    paint(places[1], 30, 5, 90);  // the last, partial column
    tile(512, 0, places[1]);
    tile(0, 512, places[2]);  // nothing changed
    paint(places[3], 3, 5, 60);  // the last, partial row
    tile(512, 512, places[3]);
    paint(places[0], 11, 10, 20);
    tile(0, 0, places[0]);
  });
  // Another kind of tile at the place, then a JPEG file that differs from the
  // last JPEG file there in one MCU only: what the other tile drew must go.
  step("a PNG tile between", [&] {
    tile(0, 0, solid(512, 512, 77), true);
    paint(places[0], 2, 2, 0);
    tile(0, 0, places[0]);
  });
  // A tile off the grid over part of two places.
  step("a tile off the grid between", [&] {
    tile(480, 100, solid(64, 64, 33));
    paint(places[0], 3, 3, 255);
    tile(0, 0, places[0]);
    paint(places[1], 20, 20, 255);
    tile(512, 0, places[1]);
  });
  // The picture cleared by a new size.
  start(1000, 601);
  start(1000, 600);
  step("a new size between", [&] {
    paint(places[0], 4, 4, 1);
    tile(0, 0, places[0]);
  });
  // A whole picture of the same size replaces every place.
  packet({{"Kind", "frame"}, {"Data", hv::base64Encode(hv::encodeImage(solid(1000, 600, 5), 0, 0, 1000, 600, true, 0))}});
  shown = {{0, 0, solid(1000, 600, 5)}};
  step("a whole picture between", [&] {
    paint(places[3], 6, 2, 7);
    tile(512, 512, places[3]);
  });
  // Another monitor of the same size, its first tiles as such tiles go.
  start(1000, 600, "M2");
  step("another monitor", [&] {
    paint(places[2], 1, 1, 70);
    tile(0, 512, places[2]);
  });
}

TEST_F(ViewerPicture, ATileThatCannotBeDecodedEndsTheFrameWithoutAnEvent) {
  packet({{"Kind", "frame-start"}, {"X", 1024}, {"Y", 512}, {"Monitor", ""}});
  packet({{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", noisyTileData(512, 512, 3, 4)}});
  // Its header is sound, so it is refused only once decoded, off the reader.
  packet({{"Kind", "tile"}, {"X", 512}, {"Y", 0}, {"Data", brokenTileData()}});
  EXPECT_THAT([&] { packet({{"Kind", "frame-end"}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüntü çözülemedi.")));
  EXPECT_TRUE(events.empty());
  EXPECT_THAT([&] { packet({{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", tileData(8, 8, 1)}}); },
              ThrowsMessage<std::runtime_error>(StrEq("Görüntü çözülemedi.")));
}

// The viewer's side of a real connection on 127.0.0.1, the host's side
// played by the test.
class ViewerConnection : public testing::Test {
 protected:
  void SetUp() override {
    hv::test::LoopbackListener listener(1);
    auto accepted = std::async(std::launch::async, [&] {
      return std::make_shared<hv::Tls>(std::make_shared<hv::TcpRaw>(listener.accept()), &identity, "");
    });
    auto viewerSide =
        std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", listener.port(), 2500), nullptr, identity.fingerprint);
    host = hv::Wire::create(accepted.get());
    handle.onEvent = [](void* context, const char16_t* text) {
      auto* self = static_cast<ViewerConnection*>(context);
      std::lock_guard guard(self->lock);
      self->events.push_back(json::parse(hv::test::utf8(text)));
      self->arrived.notify_all();
    };
    handle.context = this;
    handle.wire = hv::Wire::create(viewerSide);
    handle.wire->onPacket = [this](const json& p) { hv::onViewerPacket(handle, p); };
    handle.wire->onClosed = [this] { hv::onViewerClosed(handle); };
    handle.wire->start();
    host->start();
  }
  void TearDown() override {
    handle.close();
    host->close();
    host->joinReader();
  }

  std::optional<json> next(const std::string& kind) {
    std::unique_lock guard(lock);
    std::optional<json> found;
    arrived.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& event : events)
        if (event.value("Kind", "") == kind) found = event;
      return found.has_value();
    });
    return found;
  }

  hv::Identity identity;
  std::shared_ptr<hv::Wire> host;
  hv::Handle handle;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<json> events;
};

TEST_F(ViewerConnection, ATileThatCannotBeDecodedClosesTheConnectionWithItsText) {
  host->send({{"Kind", "frame-start"}, {"X", 1024}, {"Y", 512}, {"Monitor", ""}});
  host->send({{"Kind", "tile"}, {"X", 0}, {"Y", 0}, {"Data", tileData(512, 512, 7)}});
  host->send({{"Kind", "tile"}, {"X", 512}, {"Y", 0}, {"Data", brokenTileData()}});
  // No "frame-end": the connection must not wait for one to end.
  const auto closed = next("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["Text"], "Görüntü çözülemedi.");
  std::lock_guard guard(lock);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const json& e) { return e["Kind"] == "frame"; }), 0);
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
        // Numbers whose product, sum or conversion would overflow.
        BadPacket{"SidesWhoseProductOverflows", nullptr,
                  {{"Kind", "frame-start"}, {"X", std::int64_t(1) << 40}, {"Y", std::int64_t(1) << 40}},
                  "Ekran boyutu geçersiz."},
        BadPacket{"SideBeyondAnyInteger", nullptr, {{"Kind", "frame-start"}, {"X", 1e300}, {"Y", 10}},
                  "Ekran boyutu geçersiz."},
        BadPacket{"SideNotANumber", nullptr, {{"Kind", "frame-start"}, {"X", "100"}, {"Y", 10}},
                  "Ekran boyutu geçersiz."},
        BadPacket{"PositionAtTheLargestInteger", kStart,
                  {{"Kind", "tile"}, {"X", 0}, {"Y", INT64_MAX}, {"Data", tileData(8, 8, 1)}}, "Ekran parçası geçersiz."},
        BadPacket{"PositionBeyondAnyInteger", kStart,
                  {{"Kind", "tile"}, {"X", -1e300}, {"Y", 0}, {"Data", tileData(8, 8, 1)}}, "Ekran parçası geçersiz."},
        BadPacket{"PositionBeyondSigned", kStart,
                  {{"Kind", "tile"}, {"X", UINT64_MAX}, {"Y", 0}, {"Data", tileData(8, 8, 1)}}, "Ekran parçası geçersiz."},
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
