#include <algorithm>
#include <cstring>

#include "platform/image_jpeg_restarts.h"

namespace hv::platform {
namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kBaselineFrame = 0xC0;
constexpr std::uint8_t kExtendedFrame = 0xC1;
constexpr std::uint8_t kRestartInterval = 0xDD;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kTables = 0xC4;
constexpr std::uint8_t kQuantisation = 0xDB;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kFirstApplication = 0xE0;
constexpr std::uint8_t kLastApplication = 0xEF;

// Pixels whose chroma is upsampled from a neighbouring MCU's lie in the MCUs
// next to a changed one, so those are drawn too; and they are right only when
// their own neighbours are decoded with them, not stood in for by the
// repeated edge of a smaller image.
constexpr std::uint32_t kDrawnMargin = 1;
constexpr std::uint32_t kDecodedMargin = 2;
// Above this share of the tile's MCUs (in tenths) the whole file is decoded:
// cutting and copying would save little.
constexpr std::uint64_t kLargestPartTenths = 7;

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

bool isFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers before the first MCU's data; false for anything but the one
// form whose MCUs can be cut apart.
bool readHeader(const std::uint8_t* data, std::size_t size, JpegRestarts& layout) {
  if (size < 4 || data[0] != kMarker || data[1] != kStartOfImage) return false;
  std::size_t at = 2;
  bool frame = false, interval = false;
  std::uint32_t components = 0, largestH = 0, largestV = 0;
  std::uint8_t ids[3] = {};
  for (;;) {
    if (size - at < 4 || data[at] != kMarker) return false;
    const std::uint8_t marker = data[at + 1];
    const std::size_t length = be16(data + at + 2);
    if (length < 2 || length > size - at - 2) return false;
    const std::uint8_t* body = data + at + 4;
    if (marker == kBaselineFrame || marker == kExtendedFrame) {
      if (frame || length < 8) return false;
      components = body[5];
      if (body[0] != 8 || components != 3 || length != 8 + 3 * components) return false;
      layout.height = be16(body + 1);
      layout.width = be16(body + 3);
      if (layout.width == 0 || layout.height == 0) return false;
      for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint32_t h = body[6 + 3 * c + 1] >> 4, v = body[6 + 3 * c + 1] & 15;
        if (h < 1 || h > 2 || v < 1 || v > 2) return false;
        ids[c] = body[6 + 3 * c];
        largestH = std::max(largestH, h);
        largestV = std::max(largestV, v);
      }
      layout.frameAt = at;
      frame = true;
    } else if (isFrameMarker(marker)) {
      return false;  // progressive, lossless, arithmetic: decoded whole
    } else if (marker == kRestartInterval) {
      if (length != 4 || be16(body) != 1) return false;
      interval = true;
    } else if (marker == kStartOfScan) {
      // One scan of every component, all of its coefficients at once.
      if (!frame || !interval || length < 3 || body[0] != components || length != 6 + 2 * components) return false;
      for (std::uint32_t c = 0; c < components; ++c)
        if (body[1 + 2 * c] != ids[c]) return false;
      const std::uint8_t* tail = body + 1 + 2 * components;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
      layout.headerSize = at + 2 + length;
      break;
    } else if (!(marker == kTables || marker == kQuantisation || marker == kComment ||
                 (marker >= kFirstApplication && marker <= kLastApplication))) {
      return false;  // anything a writer of such files does not put there
    }
    at += 2 + length;
  }
  layout.mcuWidth = 8 * largestH;
  layout.mcuHeight = 8 * largestV;
  layout.columns = (layout.width + layout.mcuWidth - 1) / layout.mcuWidth;
  layout.rows = (layout.height + layout.mcuHeight - 1) / layout.mcuHeight;
  return true;
}

std::uint32_t firstOf(std::uint32_t first, std::uint32_t margin) { return first > margin ? first - margin : 0; }
std::uint32_t lastOf(std::uint32_t last, std::uint32_t margin, std::uint32_t count) {
  return std::min(last + margin, count - 1);
}

}  // namespace

bool readJpegRestarts(const std::uint8_t* data, std::size_t size, JpegRestarts& layout) {
  layout.starts.clear();
  if (data == nullptr || size > UINT32_MAX || !readHeader(data, size, layout)) return false;
  const std::uint64_t mcus = std::uint64_t(layout.columns) * layout.rows;
  // Each MCU's data takes at least a byte and each marker two, so a count
  // the file cannot hold is refused before any room is taken for it.
  if (mcus > size) return false;
  layout.starts.reserve(std::size_t(mcus) + 1);
  layout.starts.push_back(std::uint32_t(layout.headerSize));
  std::size_t at = layout.headerSize;
  for (;;) {
    const void* found = std::memchr(data + at, kMarker, size - at);
    if (found == nullptr) return false;
    at = std::size_t(static_cast<const std::uint8_t*>(found) - data);
    if (size - at < 2) return false;
    const std::uint8_t next = data[at + 1];
    if (next == 0) {
      at += 2;  // a data byte of 0xFF
      continue;
    }
    if (layout.starts.size() > mcus) return false;
    if (next == kEndOfImage) {
      // The last MCU's data ends the file: anything after it is not expected.
      if (at + 2 != size || layout.starts.size() != mcus) return false;
      layout.starts.push_back(std::uint32_t(size));
      return true;
    }
    // Restarts numbered as a decoder expects them: with any other number it
    // would resynchronise in ways a part could not repeat.
    if (next != kFirstRestart + (layout.starts.size() - 1) % 8) return false;
    at += 2;
    layout.starts.push_back(std::uint32_t(at));
  }
}

JpegChange cutJpegChanges(const std::uint8_t* before, const JpegRestarts& beforeLayout, const std::uint8_t* now,
                          const JpegRestarts& nowLayout, std::vector<std::uint8_t>& part, JpegArea& decoded,
                          JpegArea& drawn) {
  const std::size_t header = nowLayout.headerSize;
  const std::uint64_t mcus = std::uint64_t(nowLayout.columns) * nowLayout.rows;
  // The same tables and size, byte for byte, make the same MCU data decode to
  // the same coefficients.
  if (header == 0 || beforeLayout.headerSize != header || std::memcmp(before, now, header) != 0 ||
      beforeLayout.starts.size() != mcus + 1 || nowLayout.starts.size() != mcus + 1)
    return JpegChange::whole;
  std::uint32_t left = nowLayout.columns, right = 0, top = nowLayout.rows, bottom = 0;
  for (std::uint32_t row = 0; row < nowLayout.rows; ++row)
    for (std::uint32_t column = 0; column < nowLayout.columns; ++column) {
      const std::size_t i = std::size_t(row) * nowLayout.columns + column;
      const std::size_t length = nowLayout.starts[i + 1] - nowLayout.starts[i];
      if (beforeLayout.starts[i + 1] - beforeLayout.starts[i] == length &&
          std::memcmp(before + beforeLayout.starts[i], now + nowLayout.starts[i], length - 2) == 0)
        continue;
      left = std::min(left, column);
      right = std::max(right, column);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  if (left > right) return JpegChange::none;

  const std::uint32_t first = firstOf(left, kDecodedMargin), last = lastOf(right, kDecodedMargin, nowLayout.columns);
  const std::uint32_t firstRow = firstOf(top, kDecodedMargin), lastRow = lastOf(bottom, kDecodedMargin, nowLayout.rows);
  const std::uint64_t partMcus = std::uint64_t(last - first + 1) * (lastRow - firstRow + 1);
  if (partMcus * 10 > mcus * kLargestPartTenths) return JpegChange::whole;

  const auto area = [&](std::uint32_t from, std::uint32_t to, std::uint32_t fromRow, std::uint32_t toRow) {
    JpegArea a;
    a.x = from * nowLayout.mcuWidth;
    a.y = fromRow * nowLayout.mcuHeight;
    // The last column and row keep whatever part of an MCU the tile has.
    a.width = std::min((to + 1) * nowLayout.mcuWidth, nowLayout.width) - a.x;
    a.height = std::min((toRow + 1) * nowLayout.mcuHeight, nowLayout.height) - a.y;
    return a;
  };
  decoded = area(first, last, firstRow, lastRow);
  drawn = area(firstOf(left, kDrawnMargin), lastOf(right, kDrawnMargin, nowLayout.columns), firstOf(top, kDrawnMargin),
               lastOf(bottom, kDrawnMargin, nowLayout.rows));
  drawn.x -= decoded.x;
  drawn.y -= decoded.y;

  // The same header with the part's size, then its MCUs in order with the
  // restarts numbered afresh, as a file of that size has them.
  part.assign(now, now + header);
  const std::size_t frame = nowLayout.frameAt;
  part[frame + 5] = std::uint8_t(decoded.height >> 8);
  part[frame + 6] = std::uint8_t(decoded.height);
  part[frame + 7] = std::uint8_t(decoded.width >> 8);
  part[frame + 8] = std::uint8_t(decoded.width);
  std::uint32_t count = 0;
  for (std::uint32_t row = firstRow; row <= lastRow; ++row)
    for (std::uint32_t column = first; column <= last; ++column) {
      const std::size_t i = std::size_t(row) * nowLayout.columns + column;
      if (count > 0) {
        part.push_back(kMarker);
        part.push_back(std::uint8_t(kFirstRestart + (count - 1) % 8));
      }
      part.insert(part.end(), now + nowLayout.starts[i], now + nowLayout.starts[i + 1] - 2);
      ++count;
    }
  part.push_back(kMarker);
  part.push_back(kEndOfImage);
  return JpegChange::part;
}

}  // namespace hv::platform
