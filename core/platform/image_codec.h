#pragma once
// PNG and JPEG files in memory, and bicubic scaling, over 32-bit pixels in
// the order blue, green, red, fourth byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace hv::platform {

enum class ImageKind { png, jpeg };

struct ImageHeader {
  ImageKind kind;
  std::uint32_t width;
  std::uint32_t height;
};

// Reads the size from the file's header without decoding anything; nothing
// when the bytes are not a PNG or JPEG file this reader understands.
std::optional<ImageHeader> readImageHeader(const std::uint8_t* data, std::size_t size);

// Both replace out's contents with the whole file; false when the encoder fails.
bool encodePng(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out);

// The PNG file of one rectangle kept from one encoding to the next in bands
// of rows, each band deflated on its own: when only some rows changed, only
// their bands are prepared and compressed again and the others are reused.
// The file is one that any PNG reader takes, with the same pixels as
// encodePng's. Its kind (palette or red, green, blue) is chosen as
// encodePng chooses it whenever the whole rectangle is encoded, which
// happens at least every 64th time; in between, a palette may keep colours
// no longer used and an image of many colours stays one.
class PngBands {
 public:
  // Rows per band: fewer would cost each band's code tables more often.
  static constexpr std::uint32_t kRows = 64;

  PngBands();
  ~PngBands();
  PngBands(PngBands&&) noexcept;
  PngBands& operator=(PngBands&&) noexcept;

  // Replaces out with the whole file. changedRows holds a bit for each row
  // (row y is bit y % 64 of word y / 64), set where the pixels may differ
  // from the last encoding's; nullptr when that is not known, which encodes
  // everything anew, as does a new size. False when the encoder fails, and
  // then nothing is kept.
  bool encode(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
              const std::uint64_t* changedRows, std::vector<std::uint8_t>& out);
  // The next encoding starts afresh.
  void forget();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept;
};

bool encodeJpeg(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                int quality, std::vector<std::uint8_t>& out);

// encodeJpeg's file with a restart after every 16 x 16 block (one unit of
// its 4:2:0 sampling): the same pixels, a few bytes more, and each block's
// coded bytes independent of the others'.
bool encodeJpegRestarts(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                        int quality, std::vector<std::uint8_t>& out);

// The JPEG file of one rectangle kept from one encoding to the next a block
// at a time: only the blocks that changed are compressed again, and the
// others' coded bytes are taken from the last file. Every file is exactly
// the one encodeJpegRestarts makes of the whole rectangle.
class JpegBlocks {
 public:
  static constexpr std::uint32_t kSide = 16;
  // A changed-block mask has a word per row of blocks, bit c for column c,
  // so it covers rectangles up to this wide; wider ones are encoded whole.
  static constexpr std::uint32_t kMostWidth = 32 * kSide;

  JpegBlocks();
  ~JpegBlocks();
  JpegBlocks(JpegBlocks&&) noexcept;
  JpegBlocks& operator=(JpegBlocks&&) noexcept;

  // Replaces out with the whole file. changedBlocks, when known, marks the
  // blocks whose pixels may differ from the last encoding's (block row r is
  // word r); nullptr encodes everything anew, as does a new size or
  // quality. False when the encoder fails, and then nothing is kept.
  bool encode(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height, int quality,
              const std::uint32_t* changedBlocks, std::vector<std::uint8_t>& out);
  // The next encoding starts afresh.
  void forget();

 private:
  struct Kept;
  std::unique_ptr<Kept> kept;
};

// Decodes a file whose header announced header.width x header.height into
// out (width * height * 4 bytes, fourth byte 255). False on any decoding error.
// rows is the caller's room for a row or two of the file, kept from call to
// call so that a stream of tiles allocates nothing.
bool decodeImage(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
                 std::vector<std::uint8_t>& rows);

// Decodes a JPEG file whose header announced header.width x header.height
// a band of rows at a time, so that a tile needs no picture of its own: up
// to bandRows rows (width * 4 bytes each, fourth byte 255) go into band, and
// ready(context, first row, rows) is called with each band before the next
// one overwrites it; ready must not throw. False on any decoding error,
// possibly after some bands were handed over.
using BandReady = void (*)(void* context, std::uint32_t firstRow, std::uint32_t rows);
bool decodeJpegBands(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* band,
                     std::uint32_t bandRows, BandReady ready, void* context);

// Scales src (sw x sh) down into dst (dw x dh) with a bicubic filter.
void scaleBicubic(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
                  std::uint32_t dh);

}  // namespace hv::platform
