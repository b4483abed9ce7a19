#pragma once
// Screen pictures: capture of a monitor into memory and compression of a
// rectangle of it into a PNG or JPEG file; the viewer's decoding of tiles.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/image_codec.h"
#include "session/tile_workers.h"

namespace hv {

// Rows top to bottom without gaps; blue, green, red and a fourth byte.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // Decoding's room for a row or two of the file, kept from tile to tile.
  std::vector<std::uint8_t> rows;
};

inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;

// Captures for one thread, keeping its display connection and buffers
// between pictures so a steady stream allocates nothing.
class Capturer {
 public:
  // Fills picture, reusing its buffer when the size is unchanged.
  void capture(std::int32_t targetWidth, bool paintPointer, const std::string& monitorId, Picture& picture);

  // Where the last capture came from on the virtual screen, and whether it
  // is the screen's pixels as they are (unscaled, no pointer painted in):
  // only such a picture can be brought up to date part by part.
  const platform::Rect& source() const { return from; }
  bool plain() const { return unchanged; }

  // Copies area of the virtual screen as it is (unscaled, without the
  // pointer) into out: rows of area.width() * 4 bytes. Only after a capture.
  void captureArea(const platform::Rect& area, std::uint8_t* out);

 private:
  std::unique_ptr<platform::ScreenGrabber> grabber;
  std::vector<std::uint8_t> unscaled;
  platform::Rect from;
  bool unchanged = false;
};

Picture captureMonitor(std::int32_t targetWidth, bool paintPointer, const std::string& monitorId);

// Replaces out with the file of the rectangle (PNG, or JPEG at quality).
void encodeImage(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                 bool png, int quality, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encodeImage(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height, bool png, int quality);

// One changed tile of a picture, compressed.
struct EncodedTile {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string text;  // Base64 of the PNG or JPEG file, as the "tile" message carries it
  std::exception_ptr failure;
  platform::PngBands* kept = nullptr;          // the tile's PNG file from before, when kept
  const std::uint64_t* changedRows = nullptr;  // the rows that may differ from it, when known
  platform::JpegBlocks* keptJpeg = nullptr;     // the tile's JPEG file from before, when kept
  const std::uint32_t* changedBlocks = nullptr;  // the blocks that may differ from it, when known
};

// Compresses the changed tiles of one picture at a time on threads kept for
// the encoder's whole life: a tile starts as soon as it is added, while the
// caller goes on comparing, and the caller's thread joins in when it waits.
class TileEncoder {
 public:
  explicit TileEncoder(unsigned threads = TileWorkers::usableThreads());

  // Starts a batch of at most capacity tiles of picture, which must stay
  // unchanged until finish returns.
  void begin(const Picture& picture, bool png, int quality, std::size_t capacity);
  // kept and keptJpeg, when given, are where this tile's PNG and JPEG files
  // are kept from picture to picture; changedRows (a bit per row of the
  // tile) and changedBlocks (a word per row of its 16 x 16 blocks), nullptr
  // when not known, tell which of its rows and blocks may differ from the
  // file kept there.
  void add(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
           platform::PngBands* kept = nullptr, const std::uint64_t* changedRows = nullptr,
           platform::JpegBlocks* keptJpeg = nullptr, const std::uint32_t* changedBlocks = nullptr);
  // Returns once every tile of the batch is done; raises the failure of the
  // first failed tile in the order they were added.
  void finish();

  std::size_t size() const { return count; }
  EncodedTile& operator[](std::size_t index) { return tiles[index]; }

 private:
  void encode(std::size_t index);

  const Picture* picture = nullptr;
  bool png = true;
  int quality = 0;
  // Sized by begin, never during a batch: the workers hold on to elements.
  std::vector<EncodedTile> tiles;
  std::size_t count = 0;
  TileWorkers workers;  // last: its threads end before the tiles go
};

// True when any pixel of the rectangle differs between two pictures of the
// same size; stops at the first differing row.
bool tileChanged(const Picture& now, const Picture& before, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height);

// Decodes a PNG or JPEG file into picture (fourth byte 255). The header is
// read first: an image wider than maxWidth or higher than maxHeight, or over
// the picture limit, is refused before anything is allocated.
void decodeImage(const std::uint8_t* data, std::size_t size, std::uint32_t maxWidth, std::uint32_t maxHeight,
                 Picture& picture);

}  // namespace hv
