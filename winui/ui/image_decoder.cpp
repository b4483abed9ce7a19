#include "ui/image_decoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>

namespace ui {
namespace {

uint32_t be32(uint8_t const* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(uint8_t const* p) { return uint32_t(p[0]) << 8 | p[1]; }

ImageHeader probePng(std::span<uint8_t const> b) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return {};
  uint32_t w = be32(b.data() + 16), h = be32(b.data() + 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {};
  return {ImageFormat::Png, int32_t(w), int32_t(h)};
}

ImageHeader probeJpeg(std::span<uint8_t const> b) {
  // Walks the marker segments up to the first start-of-frame.
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) return {};
    uint8_t marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return {};
    uint32_t length = be16(b.data() + i + 2);
    if (length < 2) return {};
    bool const frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size() || length < 7) return {};
      uint32_t h = be16(b.data() + i + 5), w = be16(b.data() + i + 7);
      if (w == 0 || h == 0) return {};
      return {ImageFormat::Jpeg, int32_t(w), int32_t(h)};
    }
    i += 2 + length;
  }
  return {};
}

}  // namespace

ImageHeader ProbeImage(std::span<uint8_t const> bytes) noexcept {
  static constexpr uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), png, 8) == 0) return probePng(bytes);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return probeJpeg(bytes);
  return {};
}

bool DecodeImageInto(std::span<uint8_t const> bytes, ImageHeader const& header, uint8_t* pixels,
                     std::size_t size) noexcept {
  try {
    if (header.format == ImageFormat::None || !pixels) return false;
    if (size != std::size_t(header.width) * std::size_t(header.height) * 4) return false;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<char const*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, header.format == ImageFormat::Png ? "png" : "jpeg");
    reader.setAutoTransform(false);
    if (reader.size() != QSize(header.width, header.height)) return false;
    // RGB32 is stored as blue, green, red, 0xFF on the little-endian hosts
    // the program runs on: the bitmap's own layout. A reader that fills an
    // image of the right size and format in place (the JPEG one does) writes
    // straight into the caller's buffer: a stream of video frames then costs
    // no allocation and no copy.
    std::size_t const row = std::size_t(header.width) * 4;
    QImage image(pixels, header.width, header.height, qsizetype(row), QImage::Format_RGB32);
    if (!reader.read(&image) || image.size() != QSize(header.width, header.height)) return false;
    if (image.constBits() == pixels && image.format() == QImage::Format_RGB32) return true;
    if (image.format() != QImage::Format_RGB32) image.convertTo(QImage::Format_RGB32);
    for (int y = 0; y < header.height; ++y) std::memcpy(pixels + row * std::size_t(y), image.constScanLine(y), row);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace ui
