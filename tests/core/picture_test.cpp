// Capture sizes, image files and the monitor list, on a synthetic desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>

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

// A tile of the kinds a screen shows, painted into a picture wider than the
// tile so that the encoder reads it through the picture's stride; the fourth
// byte is noise, which no file may carry.
struct TileCase {
  const char* name;
  std::uint32_t width, height;
  std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)> colour;  // 0xRRGGBB
  int colourType;  // 3: palette, 2: red, green, blue
  int bitDepth;
};

std::uint32_t mix(std::uint32_t n) {
  n ^= n >> 16;
  n *= 0x7FEB352Du;
  n ^= n >> 15;
  n *= 0x846CA68Bu;
  return n ^ (n >> 16);
}

// The pixels as libpng's own simplified reader gives them, blue first and
// the fourth byte 255: a reader that shares nothing with the session's.
std::vector<std::uint8_t> readWithLibpng(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST(PngTiles, EveryKindOfTileDecodesToExactlyItsPixels) {
  const auto flat = [](std::uint32_t, std::uint32_t) { return 0x406080u; };
  const auto marked = [](std::uint32_t x, std::uint32_t y) {
    return x >= 8 && x < 40 && y >= 8 && y < 40 ? 0xFF0000u : 0x406080u;
  };
  const auto levels = [](std::uint32_t count) {
    return [count](std::uint32_t x, std::uint32_t y) { return (mix(x / 3 + 977 * (y / 2)) % count) * 0x010203u; };
  };
  // Dark strokes on a light window with a few shades of smoothing.
  const auto text = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t line = y % 16, glyph = (x / 7 + y / 16) % 5;
    if (line >= 12) return 0xF0F0F0u;
    const std::uint32_t ink = mix(x * 31 + y * 17 + glyph) % 6;
    return ink < 2 ? 0x202020u + ink * 0x303030u : 0xF0F0F0u;
  };
  const auto horizontal = [](std::uint32_t x, std::uint32_t y) { return ((x * 7) & 0xFF) << 16 | ((x + y) & 0xFF); };
  const auto vertical = [](std::uint32_t, std::uint32_t y) { return (y & 0xFF) * 0x010101u; };
  const auto noise = [](std::uint32_t x, std::uint32_t y) { return mix(x * 65537 + y) & 0xFFFFFF; };
  const std::vector<TileCase> cases = {
      {"flat", 512, 512, flat, 3, 1},
      {"flat with a marker", 512, 512, marked, 3, 1},
      {"three colours", 37, 11, levels(3), 3, 2},
      {"four colours", 512, 512, levels(4), 3, 2},
      {"five colours", 13, 5, levels(5), 3, 4},
      {"sixteen colours", 256, 64, levels(16), 3, 4},
      {"seventeen colours", 511, 7, levels(17), 3, 8},
      {"256 colours", 512, 512, levels(256), 3, 8},
      {"257 colours", 512, 512, levels(257), 2, 8},
      {"text-like", 384, 56, text, 3, 2},
      {"vertical gradient", 512, 512, vertical, 3, 8},
      {"horizontal gradient", 512, 512, horizontal, 2, 8},
      {"noise", 512, 512, noise, 2, 8},
      {"one pixel", 1, 1, flat, 3, 1},
      {"one odd row", 9, 1, levels(2), 3, 1},
      {"one column of noise", 1, 300, noise, 2, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t left = 3, top = 2;
    hv::Picture picture;
    picture.width = std::int32_t(c.width + left + 5);
    picture.height = std::int32_t(c.height + top + 1);
    picture.pixels.resize(std::size_t(picture.width) * picture.height * 4);
    for (std::uint32_t y = 0; y < std::uint32_t(picture.height); ++y)
      for (std::uint32_t x = 0; x < std::uint32_t(picture.width); ++x) {
        // Around the tile: a colour of its own, which must not leak in.
        const bool inside = x >= left && x < left + c.width && y >= top && y < top + c.height;
        const std::uint32_t value = (inside ? c.colour(x - left, y - top) : 0x00FF00u) | (mix(x ^ (y << 12)) << 24);
        std::memcpy(&picture.pixels[(std::size_t(y) * picture.width + x) * 4], &value, 4);
      }
    const auto file = hv::encodeImage(picture, left, top, c.width, c.height, true, 0);
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(int(file[24]), c.bitDepth);
    EXPECT_EQ(int(file[25]), c.colourType);

    std::vector<std::uint8_t> want(std::size_t(c.width) * c.height * 4);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t value = c.colour(x, y) | 0xFF000000u;
        std::memcpy(&want[(std::size_t(y) * c.width + x) * 4], &value, 4);
      }
    hv::Picture back;
    hv::decodeImage(file.data(), file.size(), 512, 512, back);
    ASSERT_EQ(back.width, int(c.width));
    ASSERT_EQ(back.height, int(c.height));
    EXPECT_TRUE(back.pixels == want);
    EXPECT_TRUE(readWithLibpng(file) == want);
  }
}

// A tile kept in bands, changed in random places from frame to frame as a
// screen is: scrolled text, windows painted flat, pictures with many
// colours, a few new colours at a time. Every file must decode, by the
// session's reader, by libpng and by zlib alone (the stream and its joined
// checksum), to exactly the pixels of that frame.
TEST(PngTiles, BandsKeptFromFrameToFrameDecodeToExactlyEachFrame) {
  std::mt19937 random(20261213);
  const auto below = [&](std::uint32_t n) { return std::uint32_t(random() % n); };
  std::uint32_t palettes = 0, trueColour = 0;
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{512, 512}, {384, 56}, {509, 301}, {1, 33}}) {
    const std::uint32_t width = size.first, height = size.second, left = 7, top = 3;
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    hv::Picture picture;
    picture.width = std::int32_t(width + left + 2);
    picture.height = std::int32_t(height + top + 4);
    picture.pixels.assign(std::size_t(picture.width) * picture.height * 4, 0x55);
    const std::size_t stride = std::size_t(picture.width) * 4;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
      return &picture.pixels[(std::size_t(top + y) * picture.width + left + x) * 4];
    };
    const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint32_t colour) {
      colour = (colour & 0xFFFFFF) | (mix(x * 7 + y) << 24);  // the fourth byte carries nothing
      std::memcpy(at(x, y), &colour, 4);
    };
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) put(x, y, (40 + y / 12) | (60 + x / 16) << 8 | 0x900000);
    hv::platform::PngBands bands;
    std::vector<std::uint64_t> changed((height + 63) / 64);
    std::vector<std::uint8_t> file, before(picture.pixels);
    for (int frame = 0; frame < 200; ++frame) {
      SCOPED_TRACE(frame);
      // The first half on a background of many colours, the second on a
      // flat one, with one patch of many colours in its middle.
      if (frame == 100)
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < width; ++x) put(x, y, 0xF0F0F0u);
      // One to three changes, each over some rows and columns.
      for (std::uint32_t n = 1 + below(3); n > 0; --n) {
        const std::uint32_t y0 = below(height), y1 = y0 + 1 + below(std::min<std::uint32_t>(height - y0, 80));
        const std::uint32_t x0 = below(width), x1 = x0 + 1 + below(width - x0);
        std::uint32_t kind = below(6);
        if (frame >= 100 && kind == 2 && frame != 150) kind = 3;
        const std::uint32_t flat = kind >= 4 ? 0xF0F0F0u : mix(frame * 3 + n) & 0xFFFFFF;
        if (kind == 0 && y1 - y0 > 1) {
          // Scrolled up by some rows inside the rectangle.
          const std::uint32_t step = 1 + below(y1 - y0 - 1);
          for (std::uint32_t y = y0; y + step < y1; ++y) std::memmove(at(x0, y), at(x0, y + step), (x1 - x0) * 4);
          continue;
        }
        for (std::uint32_t y = y0; y < y1; ++y)
          for (std::uint32_t x = x0; x < x1; ++x) {
            std::uint32_t colour = flat;
            if (kind == 1) colour = mix(x * 131 + y * 7 + std::uint32_t(frame)) % 5 == 0 ? 0x202020u : flat;
            if (kind == 2) colour = mix(x * 65537 + y + std::uint32_t(frame) * 999);  // many colours
            if (kind == 3) colour = 0x102030u * (mix(x + y * 3) % 3 + std::uint32_t(frame) % 7);
            put(x, y, colour);
          }
      }
      // The rows whose pixels differ, as the frame loop finds them, and now
      // and then a few more that did not, or nothing known at all.
      std::fill(changed.begin(), changed.end(), 0);
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t offset = std::size_t(top + y) * stride + std::size_t(left) * 4;
        if (std::memcmp(&picture.pixels[offset], &before[offset], std::size_t(width) * 4) != 0 || below(40) == 0)
          changed[y / 64] |= std::uint64_t(1) << (y % 64);
      }
      before = picture.pixels;
      const std::uint8_t* origin = at(0, 0);
      ASSERT_TRUE(bands.encode(origin, stride, width, height, below(50) == 0 ? nullptr : changed.data(), file));
      ASSERT_GT(file.size(), 33u);
      (file[25] == 3 ? palettes : trueColour) += 1;

      std::vector<std::uint8_t> want(std::size_t(width) * height * 4);
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          std::memcpy(&want[(std::size_t(y) * width + x) * 4], at(x, y), 4);
          want[(std::size_t(y) * width + x) * 4 + 3] = 0xFF;
        }
      hv::Picture back;
      hv::decodeImage(file.data(), file.size(), 512, 512, back);
      ASSERT_TRUE(back.pixels == want);
      ASSERT_TRUE(readWithLibpng(file) == want);
      // The image data alone, through zlib, which checks the joined adler-32.
      std::size_t chunk = 8;
      while (std::memcmp(&file[chunk + 4], "IDAT", 4) != 0)
        chunk += 12 + ((std::size_t(file[chunk]) << 24) | (std::size_t(file[chunk + 1]) << 16) |
                       (std::size_t(file[chunk + 2]) << 8) | file[chunk + 3]);
      const std::size_t length = (std::size_t(file[chunk]) << 24) | (std::size_t(file[chunk + 1]) << 16) |
                                 (std::size_t(file[chunk + 2]) << 8) | file[chunk + 3];
      std::vector<std::uint8_t> rows(std::size_t(width) * 3 * height + height + 1);
      uLongf rowsSize = uLongf(rows.size());
      ASSERT_EQ(uncompress(rows.data(), &rowsSize, &file[chunk + 8], uLong(length)), Z_OK);
    }
  }
  // Both kinds were kept and changed in bands.
  EXPECT_GT(palettes, 200u);
  EXPECT_GT(trueColour, 200u);
}

// A JPEG tile kept from frame to frame and compressed again only where
// blocks changed is, byte for byte, the file of the whole tile compressed
// afresh: on whole tiles and on tiles whose sizes cut blocks at their edges,
// with changes in one block, in edge and corner blocks, in bands and
// everywhere, with masks that mark more than changed, and after a change of
// quality.
TEST(JpegTiles, BlocksKeptFromFrameToFrameMakeExactlyTheWholeTilesFile) {
  std::mt19937 random(20261214);
  const auto below = [&](std::uint32_t n) { return std::uint32_t(random() % n); };
  constexpr std::uint32_t side = hv::platform::JpegBlocks::kSide;
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{512, 512}, {384, 56}, {342, 512}, {16, 16}, {17, 33}}) {
    const std::uint32_t width = size.first, height = size.second, left = 5, top = 2;
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const std::uint32_t columns = (width + side - 1) / side, rows = (height + side - 1) / side;
    const std::size_t stride = std::size_t(width + left + 3) * 4;
    std::vector<std::uint8_t> pixels(stride * (height + top + 1));
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return &pixels[std::size_t(top + y) * stride + (left + x) * 4]; };
    // Half like a photograph, half like text on a page.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t colour = x < width / 2 ? mix(x / 2 + y * 1000) : (mix(x * 7 + y * 13) % 4 ? 0xFFFFFF : 0x101010);
        std::memcpy(at(x, y), &colour, 4);
      }
    hv::platform::JpegBlocks blocks;
    std::vector<std::uint32_t> mask(rows);
    std::vector<std::uint8_t> file, want;
    int quality = 95;
    for (int frame = 0; frame < 60; ++frame) {
      SCOPED_TRACE(frame);
      std::fill(mask.begin(), mask.end(), 0);
      const auto change = [&](std::uint32_t column, std::uint32_t row) {
        const std::uint32_t x0 = column * side + below(side), y0 = row * side + below(side);
        for (std::uint32_t y = y0; y < std::min({height, (row + 1) * side, y0 + 1 + below(side)}); ++y)
          for (std::uint32_t x = x0; x < std::min({width, (column + 1) * side, x0 + 1 + below(side)}); ++x) {
            const std::uint32_t colour = mix(x + y * 3 + std::uint32_t(frame) * 77);
            std::memcpy(at(x, y), &colour, 4);
          }
        mask[row] |= 1u << column;
      };
      switch (frame % 6) {
        case 0: change(below(columns), below(rows)); break;                     // one block
        case 1: change(columns - 1, below(rows)); change(0, rows - 1); break;  // edges and a corner
        case 2:                                                                // a band of rows
          for (std::uint32_t row = below(rows), n = 1 + below(3); n > 0 && row < rows; --n, ++row)
            for (std::uint32_t column = 0; column < columns; ++column) change(column, row);
          break;
        case 3:  // scattered, and marks where nothing changed
          for (std::uint32_t n = 1 + below(8); n > 0; --n) change(below(columns), below(rows));
          mask[below(rows)] |= 1u << below(columns);
          break;
        case 4: break;  // nothing
        case 5:
          if (frame == 35) quality = 80;
          for (std::uint32_t row = 0; row < rows; ++row)
            for (std::uint32_t column = 0; column < columns; ++column)
              if (below(4) == 0) change(column, row);
      }
      ASSERT_TRUE(blocks.encode(at(0, 0), stride, width, height, quality, frame == 20 ? nullptr : mask.data(), file));
      ASSERT_TRUE(hv::platform::encodeJpegRestarts(at(0, 0), stride, width, height, quality, want));
      ASSERT_TRUE(file == want);
    }
  }
}

// Files this side's hosts never write, from other encoders, still decode
// through the library's general path: grey, grey with alpha, colour with alpha.
TEST(PngTiles, OtherKindsOfPngDecodeToTheirColours) {
  const std::uint32_t width = 21, height = 9;
  for (const png_uint_32 format : {png_uint_32(PNG_FORMAT_GRAY), png_uint_32(PNG_FORMAT_GA), png_uint_32(PNG_FORMAT_RGBA)}) {
    SCOPED_TRACE(format);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    std::vector<std::uint8_t> source(PNG_IMAGE_SIZE(image));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(mix(std::uint32_t(i)));
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, source.data(), 0, nullptr));
    std::vector<std::uint8_t> file(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, source.data(), 0, nullptr));
    file.resize(size);
    const auto want = readWithLibpng(file);
    ASSERT_EQ(want.size(), std::size_t(width) * height * 4);
    hv::Picture back;
    hv::decodeImage(file.data(), file.size(), 512, 512, back);
    ASSERT_EQ(back.pixels.size(), want.size());
    // The colours as libpng reads them; the picture has no alpha channel.
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(back.pixels[i], i % 4 == 3 ? 255 : want[i]) << i;
  }
}

// A PNG file from libpng's own writer: red, green, blue or a 16-colour
// palette, every row with the given filter, the image data in chunks of at
// most chunkSize bytes.
std::vector<std::uint8_t> writeWithLibpng(bool palette, int filter, std::size_t chunkSize, std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<std::uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, palette ? 4 : 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i)
    colours[i] = {png_byte(mix(std::uint32_t(i))), png_byte(mix(std::uint32_t(i) + 99)), png_byte(i * 16)};
  if (palette) png_set_PLTE(png, info, colours, 16);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  png_set_compression_buffer_size(png, chunkSize);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Smooth runs with steps, and rows of noise, so that every filter has
      // something to predict and meets every case of its predictor.
      const std::uint32_t value = (y % 2 == 0 ? mix(x * 131 + y) : x / 5 * 17 + y * 3) & 0xFF;
      if (palette)
        row[x / 2] = std::uint8_t(x % 2 == 0 ? (value % 16) << 4 : row[x / 2] | (value % 16));
      else
        row[3 * x] = std::uint8_t(value), row[3 * x + 1] = std::uint8_t(value * 3 + y), row[3 * x + 2] = std::uint8_t(x);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Hosts write only some filters and one data chunk; files from any other
// writer decode to what libpng's own reader gives, whatever their filters
// and however their data is split.
TEST(PngTiles, FilesFromOtherWritersDecodeWhateverTheirFiltersAndChunks) {
  const std::uint32_t width = 211, height = 97;
  for (const bool palette : {false, true})
    for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                             PNG_ALL_FILTERS})
      for (const std::size_t chunkSize : {std::size_t(8192), std::size_t(64)}) {
        SCOPED_TRACE(testing::Message() << "palette " << palette << ", filter " << filter << ", chunks of "
                                        << chunkSize);
        const auto file = writeWithLibpng(palette, filter, chunkSize, width, height);
        ASSERT_FALSE(file.empty());
        const auto want = readWithLibpng(file);
        ASSERT_EQ(want.size(), std::size_t(width) * height * 4);
        hv::Picture back;
        hv::decodeImage(file.data(), file.size(), 512, 512, back);
        EXPECT_TRUE(back.pixels == want);
      }
}

// A damaged file is refused, never shown half right: the checksums of its
// chunks and of its image data are read, and so are the filter numbers.
TEST(PngTiles, DamagedFilesAreRefused) {
  hv::Picture picture;
  picture.width = 300;
  picture.height = 40;
  picture.pixels.resize(std::size_t(picture.width) * picture.height * 4);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = std::uint8_t(mix(std::uint32_t(i)) % 7 * 36);
  const auto good = hv::encodeImage(picture, 0, 0, 300, 40, true, 0);
  ASSERT_EQ(int(good[25]), 2);  // red, green, blue
  const std::size_t data = 8 + 25 + 8;  // the image data, after the header chunk
  const auto chunkCrc = [](std::vector<std::uint8_t>& file, std::size_t start, std::size_t length) {
    const uLong crc = crc32(0, file.data() + start + 4, uInt(length + 4));
    for (int i = 0; i < 4; ++i) file[start + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
  };
  const std::size_t dataLength = (std::size_t(good[data - 8]) << 24) | (std::size_t(good[data - 7]) << 16) |
                                 (std::size_t(good[data - 6]) << 8) | good[data - 5];
  struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const std::vector<Damage> cases = {
      {"a data byte changed, its chunk's checksum left", [&](auto& f) { f[data + dataLength / 2] ^= 0x10; }},
      {"the image data's own checksum wrong",
       [&](auto& f) {
         f[data + dataLength - 1] ^= 0x01;
         chunkCrc(f, data - 8, dataLength);
       }},
      {"a filter number past the five there are",
       [&](auto& f) {
         // The image data made again, one row with filter number 9.
         std::vector<std::uint8_t> rows;
         for (std::uint32_t y = 0; y < 40; ++y) {
           rows.push_back(y == 7 ? 9 : 0);
           for (std::uint32_t x = 0; x < 300; ++x) rows.insert(rows.end(), {1, 2, 3});
         }
         uLongf size = compressBound(uLong(rows.size()));
         std::vector<std::uint8_t> deflated(size);
         ASSERT_EQ(compress2(deflated.data(), &size, rows.data(), uLong(rows.size()), 0), Z_OK);
         std::vector<std::uint8_t> rebuilt(f.begin(), f.begin() + std::ptrdiff_t(data - 8));
         const std::size_t start = rebuilt.size();
         rebuilt.insert(rebuilt.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                        std::uint8_t(size), 'I', 'D', 'A', 'T'});
         rebuilt.insert(rebuilt.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(size));
         rebuilt.insert(rebuilt.end(), 4, 0);
         chunkCrc(rebuilt, start, size);
         rebuilt.insert(rebuilt.end(), f.end() - 12, f.end());  // the end chunk
         f = rebuilt;
       }},
      {"cut short inside the image data", [&](auto& f) { f.resize(data + dataLength / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = good;
    c.apply(file);
    hv::Picture out;
    EXPECT_THAT([&] { hv::decodeImage(file.data(), file.size(), 512, 512, out); },
                ThrowsMessage<std::runtime_error>(StrEq("Görüntü çözülemedi.")));
  }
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
  // Sizes whose product overflows a signed 64-bit number are refused the same way.
  file[16] = 0xFE, file[17] = 0xFF, file[18] = 0xFF, file[19] = 0xF7;
  file[20] = 0xBB, file[21] = 0x00, file[22] = 0x00, file[23] = 0x1E;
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
