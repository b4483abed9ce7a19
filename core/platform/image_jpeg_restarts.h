#pragma once
// Baseline JPEG files with a restart marker after every MCU, as the host
// writes its tiles: each MCU's data then stands alone, so a tile can be
// compared with the file drawn before it at the same place and only the part
// that changed decoded again.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hv::platform {

// Where each MCU's data lies in one such file.
struct JpegRestarts {
  std::uint32_t width = 0, height = 0;        // pixels
  std::uint32_t mcuWidth = 0, mcuHeight = 0;  // pixels
  std::uint32_t columns = 0, rows = 0;        // MCUs
  std::size_t headerSize = 0;                 // everything before the first MCU's data
  std::size_t frameAt = 0;                    // the frame header's marker
  // columns * rows + 1 offsets: MCU i's data runs from starts[i] up to the
  // marker that ends it, at starts[i + 1] - 2.
  std::vector<std::uint32_t> starts;
};

// Fills layout from the file (reusing its room); false when the file is not
// a single-scan baseline file of three components with a restart after every
// MCU and one piece of data per MCU, which is then to be decoded whole.
bool readJpegRestarts(const std::uint8_t* data, std::size_t size, JpegRestarts& layout);

// A rectangle of a tile, in pixels.
struct JpegArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

enum class JpegChange {
  whole,  // decode the new file whole
  none,   // its pixels are the previous file's
  part,   // decode part and draw it
};

// Compares now with before, the previous file at the same place whose pixels
// the picture holds. For part, fills part with a JPEG file whose pixels are
// those of the area decoded of now, as a decoder with the same settings gives
// them when decoding now whole, at least within drawn (which lies within
// decoded); the rest of the tile is as before's. Both layouts must come from
// readJpegRestarts of those very bytes.
JpegChange cutJpegChanges(const std::uint8_t* before, const JpegRestarts& beforeLayout, const std::uint8_t* now,
                          const JpegRestarts& nowLayout, std::vector<std::uint8_t>& part, JpegArea& decoded,
                          JpegArea& drawn);

}  // namespace hv::platform
