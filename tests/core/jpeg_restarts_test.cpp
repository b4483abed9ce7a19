// JPEG tiles with a restart after every MCU: decoding only the MCUs that
// changed since the file before gives exactly the pixels of a whole decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/image_codec.h"
#include "platform/image_jpeg_restarts.h"

namespace {

using hv::platform::JpegArea;
using hv::platform::JpegChange;
using hv::platform::JpegRestarts;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // blue, green, red, fourth byte
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t(y) * width + x) * 4]; }
};

// The file the host writes for a tile: libjpeg's own with a restart after
// every MCU, or without restarts as older hosts wrote them.
std::vector<std::uint8_t> encode(const Image& image, bool restarts, int quality = 95) {
  std::vector<std::uint8_t> file;
  const bool encoded =
      (restarts ? hv::platform::encodeJpegRestarts : hv::platform::encodeJpeg)(image.pixels.data(), std::size_t(image.width) * 4,
                                                                               image.width, image.height, quality, file);
  EXPECT_TRUE(encoded);
  return file;
}

Image decodeWhole(const std::vector<std::uint8_t>& file, std::uint32_t width, std::uint32_t height) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const hv::platform::ImageHeader header{hv::platform::ImageKind::jpeg, width, height};
  EXPECT_TRUE(hv::platform::decodeJpegBands(file.data(), file.size(), header, image.pixels.data(), height, nullptr,
                                            nullptr));
  return image;
}

// Text on a light background in the left part, a photograph-like mix of
// gradients and noise in the right, so that both sharp edges and smooth
// colour reach the MCU borders.
Image content(std::uint32_t width, std::uint32_t height, unsigned seed) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.at(x, y);
      if (x < width / 2) {
        const bool ink = (random() % 5 == 0) && (y % 14 < 10) && (x % 8 < 6);
        p[0] = ink ? 30 : 245;
        p[1] = ink ? 40 : 240;
        p[2] = ink ? 20 : 235;
      } else {
        p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.02) + random() % 16);
        p[1] = std::uint8_t(128 + 90 * std::cos(y * 0.07) + random() % 16);
        p[2] = std::uint8_t((x * 3 + y * 2) % 256);
      }
      p[3] = 255;
    }
  return image;
}

// Paints MCU (column, row) in strong colours that change its chroma.
void paintMcu(Image& image, std::uint32_t column, std::uint32_t row, unsigned seed) {
  std::mt19937 random(seed);
  for (std::uint32_t y = row * 16; y < std::min(row * 16 + 16, image.height); ++y)
    for (std::uint32_t x = column * 16; x < std::min(column * 16 + 16, image.width); ++x) {
      std::uint8_t* p = image.at(x, y);
      const bool ink = random() % 3 == 0;
      p[0] = ink ? 240 : 20;
      p[1] = std::uint8_t(random() % 64);
      p[2] = ink ? 10 : 230;
    }
}

struct Mcu {
  int column, row;  // negative: counted from the last one (-1)
};

struct ChangeCase {
  const char* name;
  std::uint32_t width, height;
  std::vector<Mcu> changed;
  bool everything;
  JpegChange expected;
};

class JpegRestartsChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(JpegRestartsChanges, DecodeExactlyAsTheWholeFile) {
  const ChangeCase& c = GetParam();
  const std::uint32_t columns = (c.width + 15) / 16, rows = (c.height + 15) / 16;
  const Image first = content(c.width, c.height, 7);
  Image second = c.everything ? content(c.width, c.height, 8) : first;
  unsigned seed = 100;
  for (const Mcu& mcu : c.changed)
    paintMcu(second, mcu.column < 0 ? columns + mcu.column : mcu.column, mcu.row < 0 ? rows + mcu.row : mcu.row,
             seed++);
  const auto before = encode(first, true), now = encode(second, true);

  JpegRestarts beforeLayout, nowLayout;
  ASSERT_TRUE(hv::platform::readJpegRestarts(before.data(), before.size(), beforeLayout));
  ASSERT_TRUE(hv::platform::readJpegRestarts(now.data(), now.size(), nowLayout));
  EXPECT_EQ(nowLayout.columns, columns);
  EXPECT_EQ(nowLayout.rows, rows);

  // The picture holds the file before; the new one is drawn over it.
  Image picture = decodeWhole(before, c.width, c.height);
  const Image expected = decodeWhole(now, c.width, c.height);
  std::vector<std::uint8_t> part;
  JpegArea decoded, drawn;
  const JpegChange change =
      hv::platform::cutJpegChanges(before.data(), beforeLayout, now.data(), nowLayout, part, decoded, drawn);
  ASSERT_EQ(change, c.expected);
  if (change == JpegChange::whole) picture = decodeWhole(now, c.width, c.height);
  if (change == JpegChange::part) {
    ASSERT_LE(decoded.x + decoded.width, c.width);
    ASSERT_LE(decoded.y + decoded.height, c.height);
    ASSERT_LE(drawn.x + drawn.width, decoded.width);
    ASSERT_LE(drawn.y + drawn.height, decoded.height);
    Image piece = decodeWhole(part, decoded.width, decoded.height);
    for (std::uint32_t y = 0; y < drawn.height; ++y)
      std::memcpy(picture.at(decoded.x + drawn.x, decoded.y + drawn.y + y), piece.at(drawn.x, drawn.y + y),
                  std::size_t(drawn.width) * 4);
    // The change reaches beyond its own MCUs, so drawing only those would
    // not do: what is checked below is more than a copy of them.
    if (c.changed.size() == 1) {
      int outside = 0;
      const Image old = decodeWhole(before, c.width, c.height);
      const std::uint32_t column = c.changed[0].column < 0 ? columns + c.changed[0].column : c.changed[0].column;
      const std::uint32_t row = c.changed[0].row < 0 ? rows + c.changed[0].row : c.changed[0].row;
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
          if ((x / 16 != column || y / 16 != row) &&
              std::memcmp(&old.pixels[(std::size_t(y) * c.width + x) * 4],
                          &expected.pixels[(std::size_t(y) * c.width + x) * 4], 4) != 0)
            ++outside;
      EXPECT_GT(outside, 0);
    }
  }
  ASSERT_EQ(picture.pixels.size(), expected.pixels.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) wrong += picture.pixels[i] != expected.pixels[i];
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegRestartsChanges,
    testing::Values(
        ChangeCase{"OneMcu", 512, 512, {{13, 9}}, false, JpegChange::part},
        ChangeCase{"TopLeftCorner", 512, 512, {{0, 0}}, false, JpegChange::part},
        ChangeCase{"BottomRightCorner", 512, 512, {{-1, -1}}, false, JpegChange::part},
        ChangeCase{"RightEdge", 512, 512, {{-1, 17}}, false, JpegChange::part},
        ChangeCase{"TopEdge", 512, 512, {{20, 0}}, false, JpegChange::part},
        ChangeCase{"Band", 512, 512, {{0, 12}, {31, 14}, {9, 13}}, false, JpegChange::part},
        ChangeCase{"ScatteredNearby", 512, 512, {{4, 4}, {9, 6}, {6, 11}, {12, 8}}, false, JpegChange::part},
        ChangeCase{"ScatteredFarApart", 512, 512, {{1, 1}, {30, 30}}, false, JpegChange::whole},
        ChangeCase{"Nothing", 512, 512, {}, false, JpegChange::none},
        ChangeCase{"Everything", 512, 512, {}, true, JpegChange::whole},
        ChangeCase{"PartialColumnCorner", 342, 512, {{-1, -1}}, false, JpegChange::part},
        ChangeCase{"PartialColumnEdge", 342, 512, {{-1, 10}}, false, JpegChange::part},
        ChangeCase{"BeforePartialColumn", 342, 512, {{-2, 3}}, false, JpegChange::part},
        ChangeCase{"PartialColumnTop", 342, 512, {{5, 0}}, false, JpegChange::part},
        ChangeCase{"ShortTileLeft", 384, 56, {{0, 1}}, false, JpegChange::part},
        ChangeCase{"ShortTilePartialRow", 384, 56, {{11, -1}}, false, JpegChange::part},
        ChangeCase{"ShortTileRightCorner", 384, 56, {{-1, -1}}, false, JpegChange::part},
        ChangeCase{"ShortTileEverything", 384, 56, {}, true, JpegChange::whole},
        ChangeCase{"PartialRowsAndColumns", 200, 300, {{-1, -1}, {-2, -2}}, false, JpegChange::part},
        ChangeCase{"SmallerThanAnMcu", 10, 7, {{0, 0}}, false, JpegChange::whole}),
    [](const auto& info) { return info.param.name; });

// Files a decoder reads whole and this reader refuses to cut apart, the
// damaged ones included; none of them is read beyond its end.
TEST(JpegRestarts, FilesOfAnyOtherFormAreLeftToTheWholeDecoder) {
  const Image image = content(96, 64, 3);
  const auto file = encode(image, true);
  JpegRestarts layout;
  ASSERT_TRUE(hv::platform::readJpegRestarts(file.data(), file.size(), layout));
  EXPECT_EQ(layout.starts.size(), 6u * 4 + 1);

  EXPECT_FALSE(hv::platform::readJpegRestarts(encode(image, false).data(), encode(image, false).size(), layout));
  const auto findMarker = [&](std::uint8_t marker, std::size_t from) {
    for (std::size_t i = from; i + 1 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == marker) return i;
    return file.size();
  };
  const std::size_t scan = findMarker(0xDA, 2);
  ASSERT_LT(scan, file.size());
  struct Damage {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Damage> damages;
  auto renumbered = file;
  renumbered[findMarker(0xD3, scan) + 1] = 0xD5;
  damages.push_back({"RestartOutOfTurn", renumbered});
  auto fill = file;
  fill.insert(fill.begin() + std::ptrdiff_t(findMarker(0xD2, scan)), 0xFF);
  damages.push_back({"FillByteBeforeARestart", fill});
  auto dropped = file;
  const std::size_t second = findMarker(0xD1, scan);
  dropped.erase(dropped.begin() + std::ptrdiff_t(second), dropped.begin() + std::ptrdiff_t(second + 2));
  damages.push_back({"ARestartMissing", dropped});
  auto trailing = file;
  trailing.push_back(0);
  damages.push_back({"BytesAfterTheEnd", trailing});
  auto interval = file;
  interval[findMarker(0xDD, 2) + 5] = 2;
  damages.push_back({"RestartsEveryOtherMcu", interval});
  auto progressive = file;
  progressive[findMarker(0xC0, 2) + 1] = 0xC2;
  damages.push_back({"ProgressiveFrame", progressive});
  auto huge = file;
  huge[findMarker(0xC0, 2) + 5] = 0xFF;  // 65 thousand rows that the file does not hold
  damages.push_back({"FrameLargerThanTheData", huge});
  for (std::size_t length = 0; length < file.size(); length += 7)
    damages.push_back({"Truncated", std::vector<std::uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(length))});
  for (const auto& damage : damages) {
    // Each is copied to its own allocation so that a read beyond it shows
    // under the sanitizers.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[damage.bytes.size()]);
    std::copy(damage.bytes.begin(), damage.bytes.end(), bytes.get());
    EXPECT_FALSE(hv::platform::readJpegRestarts(bytes.get(), damage.bytes.size(), layout)) << damage.name;
  }
  // A file of another size or other tables is never cut against this one.
  const auto other = encode(image, true, 80);
  JpegRestarts otherLayout;
  ASSERT_TRUE(hv::platform::readJpegRestarts(other.data(), other.size(), otherLayout));
  ASSERT_TRUE(hv::platform::readJpegRestarts(file.data(), file.size(), layout));
  std::vector<std::uint8_t> part;
  JpegArea decoded, drawn;
  EXPECT_EQ(hv::platform::cutJpegChanges(file.data(), layout, other.data(), otherLayout, part, decoded, drawn),
            JpegChange::whole);
  const auto smaller = encode(content(80, 64, 3), true);
  ASSERT_TRUE(hv::platform::readJpegRestarts(smaller.data(), smaller.size(), otherLayout));
  EXPECT_EQ(hv::platform::cutJpegChanges(file.data(), layout, smaller.data(), otherLayout, part, decoded, drawn),
            JpegChange::whole);
}

}  // namespace
